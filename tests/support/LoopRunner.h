#ifndef VANTRELL_TESTS_LOOPRUNNER_H
#define VANTRELL_TESTS_LOOPRUNNER_H

// Plays the host's communication thread against a ScriptedPlc:
//   ComCommunication() -> plc.answer(frame) -> DataCom(reply, received)
// The host waits for replyLength bytes or its time-out, so `received` is the
// number of reply bytes up to replyLength (0 when the PLC stays silent or no
// reply is expected). Works on a driver object (LoopRunner::on) or on the
// exported functions of a loaded library (the function-pointer constructor).

#include "ScriptedPlc.h"
#include "vantrell.h"

#include <functional>
#include <vector>

namespace vtest {

// One turn of the loop.
struct Exchange {
    bool sent = false;      // ComCommunication returned a request
    QByteArray frame;       // the request frame, as transmitted
    qint32 replyLength = 0; // what the request expected
    QByteArray reply;       // what the PLC answered (may be longer than received)
    qint32 received = 0;    // what was handed to DataCom
    qint32 status = -1;     // ResultVar.status after DataCom (-1 when nothing was sent)
    VarInfo result{};       // ResultVar after DataCom
};

class LoopRunner {
public:
    using ComFunction = ComRequest *(*)();
    using DataFunction = VarInfo *(*)(QByteArray *, qint32);

    LoopRunner(ComFunction com, DataFunction data, ScriptedPlc &plc);
    LoopRunner(std::function<ComRequest *()> com,
               std::function<VarInfo *(QByteArray *, qint32)> data, ScriptedPlc &plc);

    // A runner on a driver object (anything with ComCommunication/DataCom).
    template <typename Driver> static LoopRunner on(Driver &driver, ScriptedPlc &plc)
    {
        return LoopRunner([&driver] { return driver.ComCommunication(); },
                          [&driver](QByteArray *reply, qint32 received) {
                              return driver.DataCom(reply, received);
                          },
                          plc);
    }

    // One turn. A turn in which ComCommunication returns null calls no DataCom.
    const Exchange &step();
    // n turns; returns the number of turns that sent a request.
    int run(int turns);
    // Turns until done() holds after a turn, at most maxTurns; true if it held.
    bool runUntil(const std::function<bool()> &done, int maxTurns);

    // Recording every exchange is on by default; long runs may switch it off
    // (last() still holds the latest turn).
    void setRecording(bool on) { recording = on; }
    const std::vector<Exchange> &exchanges() const { return log; }
    const Exchange &last() const { return latest; }
    void clear() { log.clear(); }

private:
    std::function<ComRequest *()> com;
    std::function<VarInfo *(QByteArray *, qint32)> data;
    ScriptedPlc &plc;
    bool recording = true;
    std::vector<Exchange> log;
    Exchange latest;
};

} // namespace vtest

#endif
