#ifndef VANTRELL_DRIVER_VANTRELL_H
#define VANTRELL_DRIVER_VANTRELL_H

#include "vantrell.h"

#include "driver/HostRecord.h"
#include "driver/RequestQueue.h"
#include "image/BlockCache.h"
#include "image/ImageStore.h"
#include "image/RegisterImage.h"
#include "varlist/CyclicList.h"
#include "varlist/ListSettings.h"
#include "varlist/WriteQueue.h"

#include <QtCore/QList>
#include <QtCore/QMutex>

#include <atomic>

// Which list the pending request was taken from.
enum RequestSource {
    SourceRead = 0,     // ReadVarList (cyclic read)
    SourceWrite = 1,    // WriteVarList
    SourceOnceRead = 2, // OnceReadVarList
    SourceNone = 100    // nothing built since the driver was made
};

// The driver: all state of one loaded library. The library keeps one instance
// (the singleton behind the exported functions); tests make their own.
//
// Locks (docs/ARCHITECTURE.md): ListMutex guards the three variable lists,
// request building, the scheduler's counters and the filling of ResultVar;
// RegisterMutex guards the image and the block cache. Where both are held
// ListMutex is taken first; nothing takes ListMutex while holding
// RegisterMutex. RequestList belongs to the communication thread
// (ComCommunication and DataCom, which the host never runs at the same time).
class Vantrell {
public:
    VANTRELL_API Vantrell();
    ~Vantrell();

    Vantrell(const Vantrell &) = delete;
    Vantrell &operator=(const Vantrell &) = delete;

    // Set-up calls (driver/Setup.cpp).
    void SetComInfo(ComInfo *info);
    void FlashLocalRegister(qint32 a, qint32 b, qint32 c);
    void RegistCallBackFuncIntf(StatusFunction fn, qint32 arg);
    qint32 QueryFinishFlag() const;

    // Communication cycle (driver/Scheduler.cpp, driver/ReplyHandling.cpp).
    ComRequest *ComCommunication();
    VarInfo *DataCom(const QByteArray *reply, qint32 received);

    // Variable lists (driver/VariableLists.cpp, built by varlist/).
    qint32 ReCreatReadVarList(const QList<HostVar *> *hostVars);
    qint32 AddListReadVar(const VarInfo *var);
    qint32 AddListWriteVar(const VarInfo *var, qint32 mode);
    qint32 AddListOnceReadVar(VarInfo *var, qint32 mode);

    // Host register access (driver/RegisterAccess.cpp, fetching through
    // image/HostAccess.cpp).
    qint32 GetRegisterData(qint32 area, const QString *addressText, qint32 station, QByteArray *out,
                           qint32 count);
    qint32 SetRegisterData(const QString *label, qint32 area, const QString *addressText,
                           qint32 station, const QByteArray *data, qint32 count, qint32 callerTag,
                           qint32 callerTag2);

    // Request frames (driver/RequestBuilding.cpp, encoded by frames/). Each
    // builds at most one ComRequest and appends it to RequestList.
    void BuildModbusWrite(const VarInfo &var);
    void BuildModbusRead(const VarInfo &var);
    void BuildModbusCoilWrite(const VarInfo &var);
    void BuildModbusRegisterWrite(const VarInfo &var);
    void BuildModbusBitRead(const VarInfo &var);
    void BuildModbusWordRead(const VarInfo &var);
    void BuildDescriptorRead(const VarInfo &var);
    void BuildDescriptorWrite(const VarInfo &var);

    // Register image (driver/RegisterAccess.cpp, storing through
    // image/ReplyDecoding.cpp and image/WriteThrough.cpp). DecodeReply runs
    // with RegisterMutex held by its caller; WriteThrough takes it itself.
    // DecodeReply stores the reply to the first pending request, if there is
    // one and a host record; the reply handling, which has checked both,
    // goes to DecodeReplyData with the request itself.
    void DecodeReply(const QByteArray &reply)
    {
        if (!RequestList.isEmpty() && hasComInfo())
            DecodeReplyData(imageStore(), RequestList.first(), reply);
    }
    void WriteThrough(const VarInfo &var);

    // Access to the host's record. Callers check hasComInfo() first.
    bool hasComInfo() const { return comInfo.load(std::memory_order_acquire) != nullptr; }
    qint32 setting(ComInfo::Word word) const
    {
        return HostRecord::Load(comInfo.load(std::memory_order_acquire), word);
    }
    void setSetting(ComInfo::Word word, qint32 value)
    {
        HostRecord::Store(comInfo.load(std::memory_order_acquire), word, value);
    }
    // The image in the storage form the host's record names at this moment.
    ImageStore imageStore() { return imageStore(comInfo.load(std::memory_order_acquire)); }
    ImageStore imageStore(const ComInfo *info)
    {
        return ImageStore::forSetting(registerImage, blockCache,
                                      HostRecord::Load(info, ComInfo::multiStation) != 0);
    }
    // The settings the variable lists are built with, read now.
    ListSettings listSettings() const;
    // ComInfo.maxWords, read as at least 1: a host that leaves it at 0 gets
    // one-word requests instead of a division by zero.
    qint32 requestLimit() const { return qMax<qint32>(1, setting(ComInfo::maxWords)); }

    // Members, in the order of the driver's state, each with what guards it.
    //
    // The host's record: the pointer is atomic (SetComInfo may come from any
    // thread); the words are the host's memory, each read or written as one
    // relaxed atomic access (driver/HostRecord.h), under no lock.
    std::atomic<ComInfo *> comInfo;
    CyclicList ReadVarList;         // ListMutex
    WriteQueue WriteVarList;        // ListMutex
    QList<VarInfo> OnceReadVarList; // ListMutex
    // The communication thread's alone (ComCommunication appends, under
    // ListMutex; DataCom reads and retires, without it): the host never runs
    // the two at once.
    RequestQueue RequestList;
    BlockCache blockCache;                      // RegisterMutex
    std::atomic<StatusFunction> StatusCallback; // atomic; called with ListMutex held
    qint32 callbackArg;                         // stored, never read
    QMutex ListMutex;                           // non-recursive; taken first
    QMutex RegisterMutex;                       // non-recursive; taken second
    // The communication thread's (DataCom); filled with its final status
    // under ListMutex.
    VarInfo ResultVar;
    qint32 currentSource; // ListMutex
    qint32 writeBurst;    // ListMutex
    qint32 onceReadBurst; // ListMutex
    qint32 cycleCount;    // ListMutex
    // Atomic: written by the communication thread, read by host threads
    // (SetRegisterData).
    std::atomic<quint8> commError;
    RegisterImage registerImage; // RegisterMutex
    qint32 flashArgs[3];         // stored, never read
};

#endif
