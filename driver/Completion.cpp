#include "driver/Completion.h"

#include "varlist/RecordCopy.h"

namespace {

// What QByteArray::clear() leaves: the null array.
const QByteArray NullData;

// The result copy of a VarInfo: every field but data, which becomes null.
void ResultCopy(VarInfo &target, const VarInfo &source)
{
    CopyNumbers(target, source);
    AssignShared(target.label, source.label);
    AssignShared(target.addressText, source.addressText);
    AssignShared(target.data, NullData);
}

} // namespace

bool RetireHead(Vantrell &driver, qint32 outcome, bool report)
{
    switch (driver.currentSource) {
    case SourceWrite:
        if (driver.WriteVarList.isEmpty())
            return false;
        if (report)
            ResultCopy(driver.ResultVar, driver.WriteVarList.at(0));
        driver.WriteVarList.removeFirst();
        return true;
    case SourceOnceRead:
        if (driver.OnceReadVarList.isEmpty())
            return false;
        if (IsOwn(driver, driver.OnceReadVarList.at(0)))
            NotifyOnceReadDone(driver, outcome);
        if (report)
            ResultCopy(driver.ResultVar, driver.OnceReadVarList.at(0));
        driver.OnceReadVarList.removeFirst();
        return true;
    case SourceRead:
        if (driver.ReadVarList.isEmpty())
            return false;
        if (report)
            ResultCopy(driver.ResultVar, driver.ReadVarList.at(0));
        driver.ReadVarList.move(0, driver.ReadVarList.size() - 1);
        return true;
    default:
        return false;
    }
}

void NotifyOnceReadDone(Vantrell &driver, qint32 outcome)
{
    const QList<VarInfo> &onceReads = driver.OnceReadVarList;
    const VarInfo &head = onceReads.at(0);
    for (int i = 1; i < onceReads.size(); ++i) {
        const VarInfo &other = onceReads.at(i);
        if (other.callerTag == head.callerTag && other.callerTag2 == head.callerTag2)
            return;
    }
    const StatusFunction callback = driver.StatusCallback.load(std::memory_order_acquire);
    if (callback)
        callback(driver.setting(ComInfo::callbackTag), head.callerTag, head.callerTag2, outcome);
}
