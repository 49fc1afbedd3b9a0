/*
 * Runs request and reply exchanges one at a time between the two driver functions and the scripted
 * PLC. Both loops go through step(), which leaves its outcome in latest.
 */
#include "LoopRunner.h"

namespace vtest {

LoopRunner::LoopRunner(ComFunction comFunction, DataFunction dataFunction, ScriptedPlc &target)
    : com(comFunction), data(dataFunction), plc(target)
{
}

LoopRunner::LoopRunner(std::function<ComRequest *()> comFunction,
                       std::function<VarInfo *(QByteArray *, qint32)> dataFunction,
                       ScriptedPlc &target)
    : com(std::move(comFunction)), data(std::move(dataFunction)), plc(target)
{
}

const Exchange &LoopRunner::step()
{
    latest = Exchange();
    if (const ComRequest *request = com()) {
        latest.sent = true;
        // The frame is cut to frameLength, so spare bytes at the end of the request never reach
        // the PLC.
        latest.frame = request->frame.left(request->frameLength);
        latest.replyLength = request->replyLength;
        latest.reply = plc.answer(latest.frame);
        // With replyLength 8, a 10-byte reply hands over 8 and a 5-byte reply 5.
        latest.received = qMax(0, qMin(latest.reply.size(), latest.replyLength));
        const VarInfo *result = data(&latest.reply, latest.received);
        latest.status = result->status;
        latest.result = *result;
    }
    if (recording)
        log.push_back(latest);
    // This refers to latest, which the next step overwrites.
    return latest;
}

int LoopRunner::run(int turns)
{
    int sent = 0;
    for (int i = 0; i < turns; ++i)
        sent += step().sent ? 1 : 0;
    return sent;
}

bool LoopRunner::runUntil(const std::function<bool()> &done, int maxTurns)
{
    for (int i = 0; i < maxTurns; ++i) {
        step();
        if (done())
            return true;
    }
    return false;
}

} // namespace vtest
