#ifndef VANTRELL_TESTS_CYCLEFIXTURE_H
#define VANTRELL_TESTS_CYCLEFIXTURE_H

// A fresh driver on a host record, a scripted PLC behind it and a loop runner
// between the two. Entries are put into the driver's lists directly, so the
// tests control exactly what the scheduler finds.

#include "driver/Vantrell.h"

#include "LoopRunner.h"
#include "ScriptedPlc.h"

#include <gtest/gtest.h>

#include <vector>

namespace cycletest {

enum : qint32 { OwnLink = 1, OtherLink = 2, CallbackTag = 77 };

// What the host's status function was called with.
struct Callback {
    qint32 callbackTag, callerTag, callerTag2, outcome;
    bool listMutexHeld;     // the call came with ListMutex held
    bool registerMutexFree; // ... and without RegisterMutex
};

inline std::vector<Callback> &Callbacks()
{
    static std::vector<Callback> calls;
    return calls;
}

inline Vantrell *&CallbackDriver()
{
    static Vantrell *driver = nullptr;
    return driver;
}

inline void RecordCallback(qint32 callbackTag, qint32 callerTag, qint32 callerTag2, qint32 outcome)
{
    Vantrell *driver = CallbackDriver();
    const bool listFree = driver->ListMutex.tryLock();
    if (listFree)
        driver->ListMutex.unlock();
    const bool registerFree = driver->RegisterMutex.tryLock();
    if (registerFree)
        driver->RegisterMutex.unlock();
    Callbacks().push_back({callbackTag, callerTag, callerTag2, outcome, !listFree, registerFree});
}

inline bool operator==(const Callback &a, const Callback &b)
{
    return a.callbackTag == b.callbackTag && a.callerTag == b.callerTag &&
           a.callerTag2 == b.callerTag2 && a.outcome == b.outcome &&
           a.listMutexHeld == b.listMutexHeld && a.registerMutexFree == b.registerMutexFree;
}

inline std::ostream &operator<<(std::ostream &os, const Callback &c)
{
    return os << "{" << c.callbackTag << ", " << c.callerTag << ", " << c.callerTag2 << ", "
              << c.outcome << (c.listMutexHeld ? ", list held" : ", list FREE")
              << (c.registerMutexFree ? "" : ", register HELD") << "}";
}

// A callback as the driver must make it: list lock held, register lock free.
inline Callback ExpectedCallback(qint32 callerTag, qint32 callerTag2, qint32 outcome)
{
    return {CallbackTag, callerTag, callerTag2, outcome, true, true};
}

// A read entry (cyclic or one-shot) as the list producers make them.
inline VarInfo ReadEntry(qint32 area, qint32 address, qint32 count, qint32 station = 1,
                         qint32 callerTag = 0, qint32 callerTag2 = -1)
{
    VarInfo var{};
    var.callerTag = callerTag;
    var.callerTag2 = callerTag2;
    var.requestKind = 0;
    var.linkId = OwnLink;
    var.area = area;
    var.address = address;
    var.station = station;
    var.count = count;
    var.label = QString::fromLatin1("var");
    var.addressText = QString::number(address);
    return var;
}

inline VarInfo WriteEntry(qint32 area, qint32 address, qint32 count, const QByteArray &data,
                          qint32 station = 1, qint32 callerTag = 0)
{
    VarInfo var = ReadEntry(area, address, count, station, callerTag, 0);
    var.requestKind = 1;
    var.data = data;
    return var;
}

class CycleTest : public ::testing::Test {
protected:
    CycleTest() : runner(vtest::LoopRunner::on(driver, plc))
    {
        word(ComInfo::maxWords) = 10;
        word(ComInfo::defaultStation) = 1;
        word(ComInfo::retryLimit) = 0;
        word(ComInfo::linkId) = OwnLink;
        word(ComInfo::runMode) = 2;
        word(ComInfo::callbackTag) = CallbackTag;
        driver.SetComInfo(&info);
        driver.RegistCallBackFuncIntf(&RecordCallback, 5);
        Callbacks().clear();
        CallbackDriver() = &driver;
        plc.station(1);
    }

    qint32 &word(ComInfo::Word w) { return info.words[w]; }

    // The image as the host's screens see it.
    QByteArray fetch(qint32 area, const char *address, qint32 count, qint32 station = 1)
    {
        QByteArray out;
        const QString text = QString::fromLatin1(address);
        driver.GetRegisterData(area, &text, station, &out, count);
        return out;
    }

    // The good reply to the pending request, straight from the PLC.
    QByteArray plcReply()
    {
        const ComRequest *request = driver.ComCommunication();
        return request ? plc.answer(request->frame) : QByteArray();
    }

    ComInfo info{};
    Vantrell driver;
    vtest::ScriptedPlc plc;
    vtest::LoopRunner runner;
};

template <typename List> std::vector<qint32> Addresses(const List &list)
{
    std::vector<qint32> out;
    for (const VarInfo &var : list)
        out.push_back(var.address);
    return out;
}

template <typename List> std::vector<qint32> Stations(const List &list)
{
    std::vector<qint32> out;
    for (const VarInfo &var : list)
        out.push_back(var.station);
    return out;
}

} // namespace cycletest

#endif
