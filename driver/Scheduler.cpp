// The request scheduler: which list the next request comes from.
//
// Writes come first, then one-shot reads, then one entry of the cyclic list.
// A burst counter per queue lets at most five requests of one kind through in
// a row before the cyclic list gets its turn, so a busy queue never stalls
// polling. The counters count built requests: a retry does not count, a turn
// whose entry could not be turned into a frame does.
#include "driver/Completion.h"
#include "driver/Vantrell.h"

#include <QtCore/QMutexLocker>

namespace {

// Five requests of one kind in a row: the burst counter must not exceed 4
// when the turn starts.
const qint32 BurstLimit = 4;

// The frame family is the host's setting at the moment of building.
void BuildRead(Vantrell &driver, bool descriptors, const VarInfo &head)
{
    if (descriptors)
        driver.BuildDescriptorRead(head);
    else
        driver.BuildModbusRead(head);
}

void BuildWrite(Vantrell &driver, bool descriptors, const VarInfo &head)
{
    if (descriptors)
        driver.BuildDescriptorWrite(head);
    else
        driver.BuildModbusWrite(head);
}

// Builds the request of the head of the list whose turn it is, and notes the
// list in currentSource. False when no queue may send and the cyclic list is
// empty. Runs with ListMutex held.
bool ServeNextEntry(Vantrell &driver)
{
    const bool descriptors = driver.setting(ComInfo::descriptorFrames) != 0;
    if (!driver.WriteVarList.isEmpty() && driver.writeBurst <= BurstLimit) {
        driver.currentSource = SourceWrite;
        BuildWrite(driver, descriptors, driver.WriteVarList.at(0));
        ++driver.writeBurst;
    } else if (!driver.OnceReadVarList.isEmpty() && driver.onceReadBurst <= BurstLimit) {
        driver.currentSource = SourceOnceRead;
        BuildRead(driver, descriptors, driver.OnceReadVarList.at(0));
        ++driver.onceReadBurst;
    } else if (!driver.ReadVarList.isEmpty()) {
        driver.currentSource = SourceRead;
        BuildRead(driver, descriptors, driver.ReadVarList.first());
        driver.writeBurst = 0;
        driver.onceReadBurst = 0;
    } else {
        return false;
    }
    return true;
}

} // namespace

ComRequest *Vantrell::ComCommunication()
{
    if (!hasComInfo())
        return nullptr;

    // A request still pending is a retry: hand it out again as it is. Only
    // this thread changes RequestList, so no lock is needed.
    if (!RequestList.isEmpty())
        return &RequestList.first();

    QMutexLocker lock(&ListMutex);
    if (!ServeNextEntry(*this)) {
        // No queue may send and there is no cyclic list: the bursts start
        // again, and with nothing to poll the poll cycle counts as complete.
        writeBurst = 0;
        onceReadBurst = 0;
        setSetting(ComInfo::cycleDone, 1);
        return nullptr;
    }

    // The builder produced no frame for the head of the list just served (an
    // area code outside 0..5, a write to an input area, a register write with
    // a negative count, a start before the area). Left in place it would be
    // offered again on every turn and block its list for good; at the head of
    // the cyclic list it would stop all polling. So it leaves its queue now,
    // or goes to the back of the cyclic list; the host hears of a one-shot
    // read of its link as failed.
    if (RequestList.isEmpty()) {
        RetireHead(*this, OutcomeFailure, false);
        return nullptr;
    }
    return &RequestList.first();
}
