/*
 * Vantrell PLC communication driver: the host interface.
 *
 * This is the one header an HMI runtime needs. It declares the records that
 * cross the interface and the exported functions, all with C linkage and
 * undecorated names. The records are plain structs of 32-bit integers and Qt
 * value types; a QString or QByteArray is one pointer wide, so the 32-bit
 * layouts below are fixed (and checked at compile time in 32-bit builds),
 * while a 64-bit host gets the natural layout of the same declarations.
 *
 * The host owns the link and its timing. Its communication thread repeats:
 *   ComCommunication() -> transmit frame -> wait for replyLength bytes or its
 *   own time-out -> DataCom(received bytes, count)
 * and never calls those two at the same time. Any other thread may read and
 * write PLC data with GetRegisterData / SetRegisterData and queue one-shot
 * reads with AddListOnceReadVar.
 *
 * docs/INTEGRATION.md (installed in share/doc/libvantrell-dev) is the guide
 * to this interface: the life cycle, every ComInfo word, each function's
 * thread, lock and result, pointer lifetimes, the status function's contract,
 * the status codes and the line discipline the host owns.
 */
#ifndef VANTRELL_H
#define VANTRELL_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/qglobal.h>

/*
 * The version of this interface, which is the library's version: the major
 * number is the SONAME's (a change of a record layout or of an exported
 * function changes it), a new minor number adds to the interface. The build
 * takes the project's version from these three lines. QueryDriverVersion()
 * tells the version of the library a host has loaded.
 */
#define VANTRELL_VERSION_MAJOR 0
#define VANTRELL_VERSION_MINOR 2
#define VANTRELL_VERSION_PATCH 0
#define VANTRELL_VERSION_CHECK(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define VANTRELL_VERSION                                                                           \
    VANTRELL_VERSION_CHECK(VANTRELL_VERSION_MAJOR, VANTRELL_VERSION_MINOR, VANTRELL_VERSION_PATCH)
#define VANTRELL_STRINGIFY_(x) #x
#define VANTRELL_STRINGIFY(x) VANTRELL_STRINGIFY_(x)
#define VANTRELL_VERSION_STRING                                                                    \
    VANTRELL_STRINGIFY(VANTRELL_VERSION_MAJOR)                                                     \
    "." VANTRELL_STRINGIFY(VANTRELL_VERSION_MINOR) "." VANTRELL_STRINGIFY(VANTRELL_VERSION_PATCH)

#if defined(VANTRELL_BUILD_LIBRARY)
#define VANTRELL_API Q_DECL_EXPORT
#else
#define VANTRELL_API Q_DECL_IMPORT
#endif

/*
 * The host's settings-and-status record, a sequence of 32-bit words laid out
 * by the host. The driver keeps a pointer to it (SetComInfo), reads settings
 * at the moment of use and writes the status words. Words 0-3 and 5 belong to
 * the host and are never touched, nor any word beyond 18.
 */
struct ComInfo {
    enum Word {
        maxWords = 4,          // largest request: words in a word area, bytes in a bit area
        defaultStation = 6,    // station of every request while multiStation is 0
        retryLimit = 7,        // see retryCount
        retryCount = 8,        // failures so far: each failed exchange adds 1; while the sum
                               // is <= retryLimit the request is sent again (StatusRetry),
                               // beyond it the request is given up and the count falls
                               // back to 0. A success does not reset it, so failures of
                               // different requests add up; retryLimit <= 0: every failure
                               // is final
        multiStation = 9,      // non-zero: variables carry their own stations
        attachClearA = 10,     // cleared by SetComInfo
        replyParts = 11,       // replies that complete the current exchange
        replyPartsDone = 12,   // replies received for the current exchange
        attachClearB = 13,     // cleared by SetComInfo
        descriptorFrames = 14, // 0: Modbus RTU frames, other: packed-descriptor frames
        linkId = 15,           // current link, copied into the entries the driver makes
        runMode = 16,          // 2: online (writes go to the PLC), other: offline
        cycleDone = 17,        // 1 when a whole poll cycle has completed; the driver counts
                               // only while it is 0, so the host lowers it to see the next
        callbackTag = 18       // first argument of every status callback
    };
    enum { wordCount = 19 };

    qint32 words[wordCount];
};

/*
 * The record is shared: the driver reads and writes its words on the
 * communication thread (and ReCreatReadVarList on whichever thread calls it)
 * while host threads read and write them too. Every access of either side
 * must be one atomic 32-bit load or store, or the program has a data race
 * (undefined behaviour, and a ThreadSanitizer report) even where a plain int
 * access happens to work. C++17 has no std::atomic_ref, so these two do it
 * for GCC, clang and MSVC; they are inline, not exported. The driver makes
 * every access of its own this way.
 *   if (LoadComInfoWord(&info, ComInfo::cycleDone) == 1) {
 *       StoreComInfoWord(&info, ComInfo::cycleDone, 0);
 *       ...
 */
inline qint32 LoadComInfoWord(const ComInfo *info, ComInfo::Word word)
{
#if defined(__GNUC__) || defined(__clang__)
    return __atomic_load_n(&info->words[word], __ATOMIC_RELAXED);
#else
    // MSVC: an aligned 32-bit volatile access is atomic on all its targets.
    return *static_cast<const volatile qint32 *>(&info->words[word]);
#endif
}

inline void StoreComInfoWord(ComInfo *info, ComInfo::Word word, qint32 value)
{
#if defined(__GNUC__) || defined(__clang__)
    __atomic_store_n(&info->words[word], value, __ATOMIC_RELAXED);
#else
    *static_cast<volatile qint32 *>(&info->words[word]) = value;
#endif
}

/* Area codes of the PLC memory. Bit areas count bit numbers (byte * 8 + bit),
 * word areas byte offsets (two per 16-bit word). */
enum VantrellArea { AreaIX = 0, AreaQX = 1, AreaMX = 2, AreaIW = 3, AreaQW = 4, AreaMW = 5 };

/* One PLC variable, one queued request, or one result (ResultVar). */
struct VarInfo {
    qint32 callerTag;   // host's tag: callback argument, added to failure codes when 0..11
    qint32 callerTag2;  // host's second tag; with callerTag it names a one-shot read
    qint32 requestKind; // 0 read, 1 write
    qint32 linkMode;    // ComInfo.descriptorFrames when the entry was made
    qint32 linkId;      // ComInfo.linkId when the entry was made
    qint32 status;      // result code of the exchange (in ResultVar)
    QString label;
    QString addressText;
    qint32 area;    // 0..5
    qint32 address; // bit number (bit areas) or byte offset (word areas)
    qint32 station; // 0 broadcasts and expects no reply
    qint32 count;   // words; bit areas: bytes for reads, bits for writes
    qint32 auxA;
    qint32 auxB;
    QByteArray data; // bytes to write, host order
};

/* One built request waiting for its reply. */
struct ComRequest {
    QByteArray frame;
    qint32 frameLength;
    qint32 replyLength; // 0: no reply expected (station 0)
    qint32 replyDataOffset;
    qint32 replyDataLength;
    VarInfo var; // full copy of the entry the request was built from
};

/* The host's variable record, as ReCreatReadVarList reads it. Bytes the
 * driver does not read belong to the host. */
struct HostVar {
    quint8 hostByte0;
    quint8 area;    // area code 0..5
    quint8 station; // read in multi-station mode only
    quint8 hostBytes3[5];
    QString addressText;
    QString label;
    qint32 count; // bits for bit areas, words for word areas
};

/* Status codes left in ResultVar.status by DataCom. A failure code carries the
 * item's callerTag added when that lies in 0..11. Every code but 0, 1 and 100
 * is a final failure. Either the request was given up after its retries, and
 * the queued writes and one-shot reads (in multi-station mode those of its
 * station) were dropped; or the PLC refused it with a Modbus exception reply
 * (StatusBadLength + tag, never retried): then ResultVar.data holds one byte,
 * the exception code, and every queue is kept. After every other exchange
 * ResultVar.data is empty. A reply that names another station or function
 * than its request is a bad reply (StatusBadReply), retried, never stored. */
enum VantrellStatus {
    StatusRetry = 0,
    StatusOk = 1,
    StatusBadReply = 11,
    StatusNoReply = 41,
    StatusBadLength = 71,
    StatusOkForeign = 100,
    StatusForeignBadReply = 111,
    StatusForeignNoReply = 141,
    StatusForeignBadLength = 171
};

extern "C" {

/* The host's status function: callbackTag, callerTag, callerTag2, outcome
 * (1 success, 2 failure). It is called only for one-shot reads of the current
 * link, once per callerTag/callerTag2 pair, when the last queued entry of the
 * pair is finished (not for reads dropped after another request was given
 * up). It runs on the communication thread, inside DataCom or
 * ComCommunication, while the driver holds its non-recursive list lock: it
 * must not call ComCommunication, DataCom, ReCreatReadVarList,
 * AddListReadVar, AddListWriteVar, AddListOnceReadVar, or SetRegisterData
 * online (runMode 2, which queues writes), nor wait for a thread that does;
 * it must return quickly and must not throw. */
typedef void (*StatusFunction)(qint32 callbackTag, qint32 callerTag, qint32 callerTag2,
                               qint32 outcome);

/* The two queries a host makes first, before any export that takes a Qt
 * object: they take and give plain integers, so they are safe to call
 * whatever Qt the library was built against.
 * QueryDriverVersion: the loaded library's VANTRELL_VERSION (0x000200 for
 * 0.2.0). QueryQtVersion: QT_VERSION of the Qt Core the library was built
 * against (0x040807 for Qt 4.8.7, 0x050F08 for Qt 5.15.8). A host of
 * another Qt major version (QT_VERSION >> 16) must unload the library without
 * calling anything else: the QString, QByteArray and QList it would pass are
 * another Qt's objects, and the first call crashes or corrupts memory. */
VANTRELL_API qint32 QueryDriverVersion();
VANTRELL_API qint32 QueryQtVersion();

VANTRELL_API void SetComInfo(ComInfo *info);
VANTRELL_API void FlashLocalRegister(qint32 a, qint32 b, qint32 c);
VANTRELL_API void RegistCallBackFuncIntf(StatusFunction fn, qint32 arg);
VANTRELL_API qint32 QueryFinishFlag();

/* Communication thread only, one after the other. The request is valid until
 * the next DataCom; the result is the driver's one ResultVar, overwritten by
 * every DataCom. received 0: nothing arrived before the host's time-out. */
VANTRELL_API ComRequest *ComCommunication();
VANTRELL_API VarInfo *DataCom(QByteArray *reply, qint32 received);

VANTRELL_API qint32 PLCAddressChangeIntef(quint32 area, QString *addressText);
VANTRELL_API qint32 ReCreatReadVarList(QList<HostVar *> *hostVars);
VANTRELL_API qint32 AddListReadVar(VarInfo *var);
VANTRELL_API qint32 AddListWriteVar(VarInfo *var, qint32 mode);
VANTRELL_API qint32 AddListOnceReadVar(VarInfo *var, qint32 mode);

VANTRELL_API qint32 GetRegisterData(qint32 unused, qint32 area, QString *addressText,
                                    qint32 station, QByteArray *out, qint32 count);
VANTRELL_API qint32 SetRegisterData(QString *label, qint32 area, QString *addressText,
                                    qint32 station, QByteArray *data, qint32 count,
                                    qint32 callerTag, qint32 callerTag2);

} // extern "C"

#endif // VANTRELL_H
