#ifndef VANTRELL_HOST_TESTS_FAKEDRIVER_H
#define VANTRELL_HOST_TESTS_FAKEDRIVER_H

// A driver double behind the same function table as the loaded library: it
// hands out scripted requests, returns scripted results from DataCom, and
// records what the host passed in. One at a time (FakeDriver::current).

#include "runtime/DriverApi.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace hosttest {

struct FakeDriver {
    FakeDriver();
    ~FakeDriver();
    host::DriverApi api() const;

    // Scripted: the pending requests (the first stays pending until DataCom
    // returns anything but a retry) and DataCom's results in order.
    QList<ComRequest> requests;
    QList<VarInfo> results;
    std::function<void()> duringDataCom; // runs inside DataCom (status function, cycleDone)
    std::function<void(const VarInfo &)> duringSetRegisterData; // runs inside SetRegisterData
    qint32 blocks = 0;
    qint32 setRegisterResult = 1;
    qint32 onceReadResult = 1;
    QByteArray image; // what GetRegisterData hands out

    // Recorded.
    ComInfo *info = nullptr;
    StatusFunction status = nullptr;
    QList<HostVar> hostVars;
    QList<QByteArray> replies; // the first `received` bytes of each DataCom
    QList<VarInfo> writes;     // SetRegisterData calls, as VarInfo
    QList<VarInfo> onceReads;

    ComRequest pending;
    VarInfo resultVar{};

    static FakeDriver *current;
};

ComRequest MakeRequest(const QByteArray &frame, qint32 replyLength);
VarInfo MakeResult(qint32 status, qint32 area, qint32 address, qint32 count, qint32 kind = 0,
                   qint32 callerTag2 = -1, qint32 station = 1);

} // namespace hosttest

#endif
