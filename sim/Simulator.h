// The simulated PLC's event loop.
//
// One thread runs an event loop over the line (or the TCP clients), the
// control channel on stdin and the timers (frame gap, delayed reply parts,
// idle clients, changing inputs). Replies are queued as timed chunks, so a
// late or paused reply does not stop the simulator from reading the line or
// answering control commands. Each TCP client has its own framing and its own
// queue, so one that is idle or slow holds up no other; a client with more
// than OutputLimit bytes of replies waiting (it sends and does not read) or
// silent for the idle time-out is dropped, and the log says why.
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
#include <memory>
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

    // Bytes of replies a TCP client may leave unread before it is dropped.
    static constexpr std::size_t OutputLimit = 64 * 1024;

private:
    struct Chunk {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    // The serial line, or one TCP client.
    struct Peer {
        Peer(int descriptor, std::string text, Framing framing)
            : fd(descriptor), name(std::move(text)), reader(framing)
        {
        }
        int fd;           // -1 once dropped
        std::string name; // "127.0.0.1:PORT" of a client
        FrameReader reader;
        std::vector<Frame> frames;
        std::deque<Chunk> output;
        std::size_t queued = 0; // bytes in output
        bool blocked = false;   // the last write did not take all
        Clock::time_point lastReceived;
    };

    void waitAndServe();
    Clock::time_point nextDeadline(Clock::time_point now) const;
    void acceptClient();
    void readFrom(Peer &peer);
    void handleFrames(Peer &peer);
    void handleFrame(Peer &peer, const Frame &frame);
    bool requestOf(const Frame &frame, Request &request) const;
    void schedule(Peer &peer, std::vector<std::uint8_t> reply, const FaultPlan &plan);
    bool flushOutput(Peer &peer, Clock::time_point now);
    void servePeers(Clock::time_point now);
    void drop(Peer &peer, const std::string &why);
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
    Clock::duration gap_;
    Clock::duration idle_;                     // zero: no idle time-out
    std::vector<std::unique_ptr<Peer>> peers_; // the line, or the TCP clients
    Clock::time_point nextTick_;
    std::uint64_t tickNumber_ = 0;
    std::string controlBuffer_;
    bool quit_ = false;
    bool failed_ = false;
    std::uint64_t requests_ = 0, replies_ = 0, bad_ = 0, ignored_ = 0;
};

} // namespace plcsim

#endif
