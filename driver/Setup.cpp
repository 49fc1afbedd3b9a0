/*
 * Starts the driver detached and takes the host's set-up calls; until SetComInfo supplies a
 * record, ComCommunication builds nothing.
 */
#include "driver/Vantrell.h"

Vantrell::Vantrell()
    : comInfo(nullptr), StatusCallback(nullptr), callbackArg(0), ResultVar(),
      currentSource(SourceNone), writeBurst(0), onceReadBurst(0), cycleCount(0),
      commError(0), flashArgs{0, 0, 0}
{
}

Vantrell::~Vantrell() = default;

void Vantrell::SetComInfo(ComInfo *info)
{
    // Pairs with the acquire loads: a thread that sees the pointer also sees what was written to
    // the record before.
    comInfo.store(info, std::memory_order_release);
    if (info) {
        HostRecord::Store(info, ComInfo::attachClearB, 0);
        HostRecord::Store(info, ComInfo::attachClearA, 0);
    }
}

void Vantrell::FlashLocalRegister(qint32 a, qint32 b, qint32 c)
{
    flashArgs[0] = a;
    flashArgs[1] = b;
    flashArgs[2] = c;
}

void Vantrell::RegistCallBackFuncIntf(StatusFunction fn, qint32 arg)
{
    StatusCallback.store(fn, std::memory_order_release);
    callbackArg = arg;
}

qint32 Vantrell::QueryFinishFlag() const
{
    // Constant, whatever is still queued.
    return 1;
}
