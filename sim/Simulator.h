// The simulated PLC's event loop.
//
// One thread runs an event loop over the line, the control channel on stdin
// and the timers (frame gap, delayed reply parts, changing inputs). Replies
// are queued as timed chunks, so a late or paused reply does not stop the
// simulator from reading the line or answering control commands.
#ifndef PLCSIM_SIMULATOR_H
#define PLCSIM_SIMULATOR_H

#include "Faults.h"
#include "FrameReader.h"
#include "Link.h"
#include "Options.h"
#include "Plc.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace plcsim {

class Simulator {
public:
    using Clock = std::chrono::steady_clock;

    // `stop` is set by the stop signals, which are unblocked only while the
    // loop waits.
    Simulator(const Options &options, const volatile std::sig_atomic_t &stop);
    // Serves the line until stopped; the exit status.
    int run();

private:
    struct Chunk {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    void waitAndServe();
    Clock::time_point nextDeadline(Clock::time_point now) const;
    void readLine();
    void handleFrames();
    void handleFrame(const Frame &frame);
    bool requestOf(const Frame &frame, Request &request) const;
    void schedule(std::vector<std::uint8_t> reply, const FaultPlan &plan);
    bool flushOutput(Clock::time_point now);
    void readControl();
    std::string command(const std::string &line);
    std::string tableCommand(const std::vector<std::string> &words, int station);
    std::string stats() const;
    void trace(const char *what, const std::vector<std::uint8_t> &bytes) const;

    const Options &options_;
    const volatile std::sig_atomic_t &stop_;
    Link link_;
    Plc plc_;
    Faults faults_;
    FrameReader reader_;
    Clock::duration gap_;
    std::vector<Frame> frames_;
    std::deque<Chunk> output_;
    bool outputBlocked_ = false;
    Clock::time_point lastReceived_;
    Clock::time_point nextTick_;
    std::uint64_t tickNumber_ = 0;
    std::string controlBuffer_;
    bool quit_ = false;
    bool failed_ = false;
    std::uint64_t requests_ = 0, replies_ = 0, bad_ = 0, ignored_ = 0;
};

} // namespace plcsim

#endif
