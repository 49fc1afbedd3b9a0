/*
 * Implements the driver's function table with free functions that reach their scripted data
 * through one static pointer, since the table has no room for an object. Constructing a FakeDriver
 * sets that pointer, and api() hands out the functions. ComCommunication offers the first scripted
 * request; DataCom takes the reply, returns the next scripted result and decides whether the
 * request stays in the list. What the host passes in is kept on the object for the test to
 * inspect.
 */
#include "FakeDriver.h"

#include <QStringList>

namespace hosttest {

FakeDriver *FakeDriver::current = nullptr;

namespace {

// Does not check the pointer, so a FakeDriver must be alive whenever the host calls one of the
// functions that use it.
FakeDriver &Fake()
{
    return *FakeDriver::current;
}

void SetComInfo(ComInfo *info)
{
    // Keeps the host's own pointer. ComCommunication writes cycleDone through it, so this call
    // must come before a poll with no requests.
    Fake().info = info;
}

void FlashLocalRegister(qint32, qint32, qint32) {}

void RegistCallBack(StatusFunction fn, qint32)
{
    Fake().status = fn;
}

qint32 QueryFinishFlag()
{
    return 1;
}

ComRequest *ComCommunication()
{
    // Like the driver: nothing to poll completes a cycle at once.
    if (Fake().requests.isEmpty()) {
        Fake().info->words[ComInfo::cycleDone] = 1;
        return nullptr;
    }
    // The copy keeps the returned pointer valid after DataCom has removed the request from the
    // list.
    Fake().pending = Fake().requests.first();
    return &Fake().pending;
}

VarInfo *DataCom(QByteArray *reply, qint32 received)
{
    FakeDriver &driver = Fake();
    driver.replies.append(reply->left(received));
    // An empty script means status 1, which finishes the request. The result is held in a member
    // because its address is returned; the next call overwrites it.
    driver.resultVar =
        driver.results.isEmpty() ? MakeResult(1, 0, 0, 0) : driver.results.takeFirst();
    // Runs with the result already set and the request still listed, so the hook can see or change
    // both.
    if (driver.duringDataCom)
        driver.duringDataCom();
    // Status 0 asks for a retry and keeps the request. With results 0 then 1, the same frame is
    // offered twice and then dropped.
    if (driver.resultVar.status != 0 && !driver.requests.isEmpty())
        driver.requests.removeFirst();
    return &driver.resultVar;
}

qint32 AddressChange(quint32 area, QString *text)
{
    // Areas up to 2 take byte.bit, so "2.5" gives 21 and text without a dot gives -1. For other
    // areas the number is returned unchanged, and text that is no number gives 0.
    if (area <= 2) {
        const QStringList parts = text->split(QLatin1Char('.'));
        return parts.size() < 2 ? -1 : parts[0].toInt() * 8 + parts[1].toInt();
    }
    return text->toInt();
}

qint32 ReCreatReadVarList(QList<HostVar *> *vars)
{
    // Holds only the latest list, copied by value so that it can be read after the host's
    // variables are gone.
    Fake().hostVars.clear();
    for (const HostVar *var : *vars)
        Fake().hostVars.append(*var);
    return Fake().blocks;
}

qint32 AddListReadVar(VarInfo *)
{
    return 0;
}

qint32 AddListWriteVar(VarInfo *, qint32)
{
    return 0;
}

qint32 AddListOnceReadVar(VarInfo *var, qint32)
{
    // Recorded before the scripted result is returned, so refused reads appear in the list too.
    Fake().onceReads.append(*var);
    return Fake().onceReadResult;
}

qint32 GetRegisterData(qint32, qint32, QString *, qint32, QByteArray *out, qint32)
{
    *out = Fake().image;
    return 1;
}

qint32 SetRegisterData(QString *label, qint32 area, QString *address, qint32 station,
                       QByteArray *data, qint32 count, qint32 tag, qint32 tag2)
{
    VarInfo var{};
    var.label = *label;
    var.area = area;
    var.addressText = *address;
    var.station = station;
    var.data = *data;
    var.count = count;
    var.callerTag = tag;
    var.callerTag2 = tag2;
    var.requestKind = 1;
    // The call is recorded before the hook runs, and the hook before the return, so the hook
    // already finds this write in the list.
    Fake().writes.append(var);
    if (Fake().duringSetRegisterData)
        Fake().duringSetRegisterData(var);
    return Fake().setRegisterResult;
}

} // namespace

FakeDriver::FakeDriver()
{
    current = this;
}

// Whatever still uses the table must have stopped by now, as its functions would follow a null
// pointer.
FakeDriver::~FakeDriver()
{
    current = nullptr;
}

host::DriverApi FakeDriver::api() const
{
    host::DriverApi api;
    api.SetComInfo = SetComInfo;
    api.FlashLocalRegister = FlashLocalRegister;
    api.RegistCallBackFuncIntf = RegistCallBack;
    api.QueryFinishFlag = QueryFinishFlag;
    api.ComCommunication = ComCommunication;
    api.DataCom = DataCom;
    api.PLCAddressChangeIntef = AddressChange;
    api.ReCreatReadVarList = ReCreatReadVarList;
    api.AddListReadVar = AddListReadVar;
    api.AddListWriteVar = AddListWriteVar;
    api.AddListOnceReadVar = AddListOnceReadVar;
    api.GetRegisterData = GetRegisterData;
    api.SetRegisterData = SetRegisterData;
    return api;
}

ComRequest MakeRequest(const QByteArray &frame, qint32 replyLength)
{
    // Value initialisation zeroes the numeric fields that are not set here. The frame length comes
    // from the frame, so the two cannot disagree.
    ComRequest request{};
    request.frame = frame;
    request.frameLength = frame.size();
    request.replyLength = replyLength;
    return request;
}

VarInfo MakeResult(qint32 status, qint32 area, qint32 address, qint32 count, qint32 kind,
                   qint32 callerTag2, qint32 station)
{
    VarInfo result{};
    result.status = status;
    result.area = area;
    result.address = address;
    result.count = count;
    result.requestKind = kind;
    result.callerTag2 = callerTag2;
    result.station = station;
    return result;
}

} // namespace hosttest
