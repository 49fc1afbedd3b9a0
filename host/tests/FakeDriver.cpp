#include "FakeDriver.h"

#include <QStringList>

namespace hosttest {

FakeDriver *FakeDriver::current = nullptr;

namespace {

FakeDriver &fake()
{
    return *FakeDriver::current;
}

void setComInfo(ComInfo *info)
{
    fake().info = info;
}

void flashLocalRegister(qint32, qint32, qint32) {}

void registCallBack(StatusFunction fn, qint32)
{
    fake().status = fn;
}

qint32 queryFinishFlag()
{
    return 1;
}

ComRequest *comCommunication()
{
    // Like the driver: nothing to poll completes a cycle at once.
    if (fake().requests.isEmpty()) {
        fake().info->words[ComInfo::cycleDone] = 1;
        return nullptr;
    }
    fake().pending = fake().requests.first();
    return &fake().pending;
}

VarInfo *dataCom(QByteArray *reply, qint32 received)
{
    FakeDriver &driver = fake();
    driver.replies.append(reply->left(received));
    driver.resultVar =
        driver.results.isEmpty() ? makeResult(1, 0, 0, 0) : driver.results.takeFirst();
    if (driver.duringDataCom)
        driver.duringDataCom();
    if (driver.resultVar.status != 0 && !driver.requests.isEmpty())
        driver.requests.removeFirst();
    return &driver.resultVar;
}

qint32 addressChange(quint32 area, QString *text)
{
    if (area <= 2) {
        const QStringList parts = text->split(QLatin1Char('.'));
        return parts.size() < 2 ? -1 : parts[0].toInt() * 8 + parts[1].toInt();
    }
    return text->toInt();
}

qint32 reCreatReadVarList(QList<HostVar *> *vars)
{
    fake().hostVars.clear();
    for (const HostVar *var : *vars)
        fake().hostVars.append(*var);
    return fake().blocks;
}

qint32 addListReadVar(VarInfo *)
{
    return 0;
}

qint32 addListWriteVar(VarInfo *, qint32)
{
    return 0;
}

qint32 addListOnceReadVar(VarInfo *var, qint32)
{
    fake().onceReads.append(*var);
    return fake().onceReadResult;
}

qint32 getRegisterData(qint32, qint32, QString *, qint32, QByteArray *out, qint32)
{
    *out = fake().image;
    return 1;
}

qint32 setRegisterData(QString *label, qint32 area, QString *address, qint32 station,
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
    fake().writes.append(var);
    if (fake().duringSetRegisterData)
        fake().duringSetRegisterData(var);
    return fake().setRegisterResult;
}

} // namespace

FakeDriver::FakeDriver()
{
    current = this;
}

FakeDriver::~FakeDriver()
{
    current = nullptr;
}

host::DriverApi FakeDriver::api() const
{
    host::DriverApi api;
    api.SetComInfo = setComInfo;
    api.FlashLocalRegister = flashLocalRegister;
    api.RegistCallBackFuncIntf = registCallBack;
    api.QueryFinishFlag = queryFinishFlag;
    api.ComCommunication = comCommunication;
    api.DataCom = dataCom;
    api.PLCAddressChangeIntef = addressChange;
    api.ReCreatReadVarList = reCreatReadVarList;
    api.AddListReadVar = addListReadVar;
    api.AddListWriteVar = addListWriteVar;
    api.AddListOnceReadVar = addListOnceReadVar;
    api.GetRegisterData = getRegisterData;
    api.SetRegisterData = setRegisterData;
    return api;
}

ComRequest makeRequest(const QByteArray &frame, qint32 replyLength)
{
    ComRequest request{};
    request.frame = frame;
    request.frameLength = frame.size();
    request.replyLength = replyLength;
    return request;
}

VarInfo makeResult(qint32 status, qint32 area, qint32 address, qint32 count, qint32 kind,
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
