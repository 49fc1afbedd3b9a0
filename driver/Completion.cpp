/*
 * Takes a settled write or one-shot read off the head of its queue, optionally keeping a result
 * copy, and reports a one-shot read to the host once its last entry is done.
 */
#include "driver/Completion.h"

const QByteArray NullData;

bool RetireQueuedHead(Vantrell &driver, qint32 outcome, bool report)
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
        // Must precede removeFirst(), since the notification reads its tags from the entry at
        // index 0.
        if (IsOwn(driver, driver.OnceReadVarList.at(0)))
            NotifyOnceReadDone(driver, outcome);
        if (report)
            ResultCopy(driver.ResultVar, driver.OnceReadVarList.at(0));
        driver.OnceReadVarList.removeFirst();
        return true;
    default:
        return false;
    }
}

void NotifyOnceReadDone(Vantrell &driver, qint32 outcome)
{
    const QList<VarInfo> &onceReads = driver.OnceReadVarList;
    const VarInfo &head = onceReads.at(0);
    // With tags (7,1), (8,1), (7,1) queued, the head stays silent because index 2 matches it.
    for (int i = 1; i < onceReads.size(); ++i) {
        const VarInfo &other = onceReads.at(i);
        if (other.callerTag == head.callerTag && other.callerTag2 == head.callerTag2)
            return;
    }
    // Loaded once, so the pointer tested is the one called.
    const StatusFunction callback = driver.StatusCallback.load(std::memory_order_acquire);
    if (callback)
        callback(driver.setting(ComInfo::callbackTag), head.callerTag, head.callerTag2, outcome);
}
