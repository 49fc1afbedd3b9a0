/*
 * Turns bytes from the line or from TCP clients into Modbus requests, has plc_ answer them, and
 * sends the answers back through a queue held by the peer they came from. One turn of run() waits
 * and reads in waitAndServe(), then servePeers() ends frames by silence, writes the chunks that
 * are due and erases dropped peers. Dropping only sets a peer's descriptor to -1, so code that
 * still holds a reference has to test it before going on. Commands on stdin work on the same
 * tables between frames, with no locking because everything runs on one thread.
 */
#include "Simulator.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace plcsim {

namespace {

using Clock = Simulator::Clock;
constexpr std::chrono::milliseconds TickPeriod(250);
constexpr std::uint8_t StrayByte = 0xA5;

void PrintLine(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // A pipe is fully buffered, so without the flush a program waiting for READY or for an answer
    // would see nothing.
    std::fflush(stdout);
}

// High digit first, with a space between bytes: 0x01 and 0xA5 give "01 A5".
std::string Hex(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// The words of a control command, split at white space.
std::vector<std::string> WordsOf(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Leaves `table` untouched when the name is unknown, so the caller must test the result before
// using it.
bool TableNamed(const std::string &name, Table &table)
{
    static const struct {
        const char *name;
        Table table;
    } tables[] = {{"coil", Table::Coil},
                  {"input", Table::Input},
                  {"hreg", Table::HoldingRegister},
                  {"ireg", Table::InputRegister}};
    for (const auto &entry : tables) {
        if (name == entry.name) {
            table = entry.table;
            return true;
        }
    }
    return false;
}

} // namespace

// Both arguments are kept as references and must outlive the simulator. The frame gap may be a
// fraction of a millisecond, hence the conversion through double. A link that is not TCP gets an
// idle time of zero, which switches the time-out off.
Simulator::Simulator(const Options &options, const volatile std::sig_atomic_t &stop)
    : options_(options), stop_(stop), plc_(options.stations), faults_(options.faults),
      gap_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(FrameGapMs(options)))),
      idle_(IsTcp(options.link) ? std::chrono::seconds(options.idleTimeoutS)
                                : std::chrono::seconds(0))
{
}

// Returns 1 when the link cannot be opened or fails later, and 0 after "quit", the end of stdin or
// a stop signal.
int Simulator::run()
{
    std::string error;
    if (!link_.open(options_, error)) {
        PrintError(error);
        return 1;
    }
    if (link_.lineFd() >= 0)
        peers_.emplace_back(new Peer(link_.lineFd(), "the line", options_.framing()));
    if (!link_.announcement().empty())
        PrintLine(link_.announcement());
    // Printed only once the link is open and announced, so whoever waits for it can connect
    // straight away.
    PrintLine("READY");

    nextTick_ = Clock::now() + TickPeriod;
    while (!quit_ && !failed_ && !stop_) {
        waitAndServe();
        // Read after the wait, so that an undelayed reply queued during it is already due and goes
        // out in this same turn.
        const Clock::time_point later = Clock::now();
        servePeers(later);
        if (options_.changing && later >= nextTick_) {
            plc_.tick(++tickNumber_);
            // Advances from the planned time, not from now, so delays do not add up. With ticks
            // planned at 250, 500 and 750 ms and the loop back only at 800, three quick turns make
            // up the three ticks.
            nextTick_ += TickPeriod;
        }
    }
    // Only client sockets are closed here; the line's descriptor came from link_ and is left to
    // it.
    for (const auto &peer : peers_)
        if (peer->fd >= 0 && peer->fd != link_.lineFd())
            close(peer->fd);
    return failed_ ? 1 : 0;
}

// The frame gaps that have passed, the output that is due, the idle
// clients; then the clients dropped meanwhile are let go.
void Simulator::servePeers(Clock::time_point now)
{
    for (const auto &held : peers_) {
        Peer &peer = *held;
        // Silence ends a frame whose length the reader could not tell. The descriptor is tested
        // anew before each step because the step before may have dropped the peer.
        if (peer.fd >= 0 && peer.reader.pending() && now - peer.lastReceived >= gap_) {
            peer.reader.silence(peer.frames);
            handleFrames(peer);
        }
        if (peer.fd >= 0 && !peer.output.empty() && !flushOutput(peer, now))
            failed_ = true;
        if (peer.fd >= 0 && idle_ > Clock::duration::zero() && now - peer.lastReceived >= idle_)
            drop(peer, "idle for " + std::to_string(options_.idleTimeoutS) + " s");
    }
    // Erasing has to wait until the loop is over, since removing an element inside it would
    // invalidate the iteration.
    peers_.erase(std::remove_if(peers_.begin(), peers_.end(),
                                [](const std::unique_ptr<Peer> &peer) { return peer->fd < 0; }),
                 peers_.end());
}

// A TCP client is closed; the log says why, unless it went by itself.
void Simulator::drop(Peer &peer, const std::string &why)
{
    if (!why.empty())
        PrintError("client " + peer.name + " dropped: " + why);
    close(peer.fd);
    // The Peer object stays until servePeers() erases it. Its `frames` must not be cleared here,
    // because handleFrames() may be in the middle of them.
    peer.fd = -1;
    peer.output.clear();
    peer.queued = 0;
}

// Waits for the line, a client, the control channel or the next deadline,
// and serves what became ready.
void Simulator::waitAndServe()
{
    std::vector<pollfd> fds;
    std::vector<Peer *> owners; // of fds, null for the others
    for (const auto &peer : peers_) {
        // POLLOUT is asked for only after a partial write; a socket with room is always writable
        // and would keep the loop spinning.
        fds.push_back({peer->fd, static_cast<short>(POLLIN | (peer->blocked ? POLLOUT : 0)), 0});
        owners.push_back(peer.get());
    }
    if (link_.listenFd() >= 0) {
        fds.push_back({link_.listenFd(), POLLIN, 0});
        owners.push_back(nullptr);
    }
    if (options_.control) {
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        owners.push_back(nullptr);
    }

    const Clock::time_point now = Clock::now();
    // A deadline may already have passed, and ppoll() rejects a negative time-out, so the wait is
    // at least zero.
    const auto wait = std::max(Clock::duration::zero(), nextDeadline(now) - now);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    // The nanoseconds must stay below one second: a wait of 1.25 s becomes 1 s and 250000000 ns.
    const timespec timeout{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
    // The stop signals are blocked except while waiting here, so one that
    // arrives between two waits is not lost.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    // A stop signal ends the wait this way; run() then sees stop_ and leaves its loop.
    if (ppoll(fds.data(), fds.size(), &timeout, &unblocked) < 0)
        return;

    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        if (owners[i] != nullptr) {
            // Hang-ups and errors are reported unasked and go to the read, which finds out what
            // happened. POLLOUT alone needs nothing here, as servePeers() retries the write in the
            // same turn.
            if (owners[i]->fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                readFrom(*owners[i]);
        } else if (fds[i].fd == STDIN_FILENO) {
            readControl();
        } else {
            acceptClient();
        }
    }
}

// The earliest moment at which something must be done, at most one second ahead; it can lie in the
// past.
Clock::time_point Simulator::nextDeadline(Clock::time_point now) const
{
    Clock::time_point deadline = now + std::chrono::seconds(1);
    for (const auto &peer : peers_) {
        if (peer->reader.pending())
            deadline = std::min(deadline, peer->lastReceived + gap_);
        // The front chunk is enough, as later ones are queued behind it. Blocked output is left
        // out: its time has passed, so it would make each wait zero, and POLLOUT wakes the loop
        // instead.
        if (!peer->output.empty() && !peer->blocked)
            deadline = std::min(deadline, peer->output.front().due);
        if (idle_ > Clock::duration::zero())
            deadline = std::min(deadline, peer->lastReceived + idle_);
    }
    if (options_.changing)
        deadline = std::min(deadline, nextTick_);
    return deadline;
}

// A new client is served beside the others, up to --max-clients.
void Simulator::acceptClient()
{
    std::string name;
    const int fd = link_.accept(name);
    if (fd < 0)
        return;
    // The connection is accepted first and then closed, because one left pending would keep the
    // listening socket ready and the loop busy.
    if (peers_.size() >= static_cast<std::size_t>(options_.maxClients)) {
        PrintError("client " + name + " refused: " + std::to_string(peers_.size()) +
                   " clients are served (--max-clients)");
        close(fd);
        return;
    }
    peers_.emplace_back(new Peer(fd, name, options_.framing()));
    // The idle time counts from the connection; a default time point could make the new client
    // look idle at once.
    peers_.back()->lastReceived = Clock::now();
}

void Simulator::readFrom(Peer &peer)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    switch (link_.read(peer.fd, bytes, error)) {
    case Link::ReadResult::Data:
        peer.lastReceived = Clock::now();
        // One read may complete several frames or none.
        peer.reader.receive(bytes.data(), bytes.size(), peer.frames);
        handleFrames(peer);
        break;
    case Link::ReadResult::PeerGone:
        drop(peer, std::string());
        break;
    case Link::ReadResult::Failed:
        PrintError(error);
        failed_ = true;
        break;
    case Link::ReadResult::Nothing:
        break;
    }
}

void Simulator::handleFrames(Peer &peer)
{
    // A reply that overfills the queue drops the client midway; its remaining frames are then
    // skipped.
    for (const Frame &frame : peer.frames)
        if (peer.fd >= 0)
            handleFrame(peer, frame);
    peer.frames.clear();
}

// The request a frame stands for; false for a frame that is damaged or that
// makes no request.
bool Simulator::requestOf(const Frame &frame, Request &request) const
{
    if (!frame.intact)
        return false;
    switch (options_.framing()) {
    case Framing::Rtu:
        request = ModbusRequest(frame.bytes);
        return true;
    case Framing::Mbap:
        request = MbapRequest(frame.bytes, plc_.firstStation());
        return true;
    case Framing::Descriptor:
        break;
    }
    // Only this framing can fail on an intact frame, when its fields make no request.
    return TranslateDescriptor(frame.bytes, request);
}

void Simulator::handleFrame(Peer &peer, const Frame &frame)
{
    trace("RX", frame.bytes);
    Request request;
    if (!requestOf(frame, request)) {
        ++bad_;
        trace("BAD", frame.bytes);
        return;
    }
    if (request.station != 0 && !plc_.serves(request.station)) {
        ++ignored_;
        trace("OTHER", frame.bytes);
        return;
    }
    ++requests_;
    // Broadcasts are counted as requests but leave before a fault is selected, so no fault applies
    // to them and `replies` stays behind `requests`.
    if (request.station == 0) {
        plc_.serve(request);
        return;
    }
    const FaultPlan plan = faults_.select(request.station);
    // The request is not carried out either, so a silent write leaves the tables unchanged.
    if (plan.silent) {
        trace("SILENT", frame.bytes);
        return;
    }
    std::vector<std::uint8_t> reply =
        plan.exceptionCode != 0 ? plc_.refuse(request, plan.exceptionCode) : plc_.serve(request);
    if (reply.empty())
        return;
    if (options_.framing() == Framing::Mbap)
        reply = MbapReply(frame.bytes, reply);
    // Inverting the last byte, the high half of the CRC, is certain to make it wrong: 0x3C becomes
    // 0xC3.
    if (plan.badCrc)
        reply.back() = static_cast<std::uint8_t>(~reply.back());
    // Counted when queued, not when written.
    ++replies_;
    schedule(peer, std::move(reply), plan);
}

// Queues a reply behind whatever is still waiting to go out. A TCP client
// that sends requests and does not read the replies would have them pile up
// here without end: past OutputLimit it is dropped. The serial line cannot
// be dropped: what it has not taken by then is thrown away.
void Simulator::schedule(Peer &peer, std::vector<std::uint8_t> reply, const FaultPlan &plan)
{
    // With 65400 bytes queued, a reply of 259 makes 65659, over the 65536 allowed; exactly 65536
    // still fits.
    if (peer.queued + reply.size() + plan.strayBefore + plan.strayAfter > OutputLimit) {
        const std::string unread = std::to_string(peer.queued) + " bytes of replies unread";
        if (IsTcp(options_.link)) {
            drop(peer, unread);
            return;
        }
        PrintError("the line takes nothing: " + unread + " thrown away");
        peer.output.clear();
        peer.queued = 0;
    }
    // Starting from the last queued chunk keeps replies in order: behind one due at 500 ms, a
    // reply made at 100 ms is also due at 500, plus its own delay.
    Clock::time_point due =
        std::max(Clock::now(), peer.output.empty() ? Clock::time_point() : peer.output.back().due);
    due += std::chrono::milliseconds(plan.lateMs);
    std::deque<Chunk> &output = peer.output;
    const std::size_t before = output.size();
    if (plan.strayBefore > 0)
        output.push_back({due, std::vector<std::uint8_t>(plan.strayBefore, StrayByte)});
    // A reply of 7 bytes goes out as 3 and then 4. The pause moves `due` on, so stray bytes follow
    // the second half.
    if (plan.pauseMs > 0 && reply.size() > 1) {
        const auto half = static_cast<long>(reply.size() / 2);
        output.push_back({due, std::vector<std::uint8_t>(reply.begin(), reply.begin() + half)});
        due += std::chrono::milliseconds(plan.pauseMs);
        output.push_back({due, std::vector<std::uint8_t>(reply.begin() + half, reply.end())});
    } else {
        output.push_back({due, std::move(reply)});
    }
    if (plan.strayAfter > 0)
        output.push_back({due, std::vector<std::uint8_t>(plan.strayAfter, StrayByte)});
    // Counts just the new chunks, from their own sizes, since `reply` may have been moved from.
    for (std::size_t i = before; i < output.size(); ++i)
        peer.queued += output[i].bytes.size();
}

// Writes the chunks that are due; false when the line failed.
bool Simulator::flushOutput(Peer &peer, Clock::time_point now)
{
    peer.blocked = false;
    while (!peer.output.empty() && peer.output.front().due <= now) {
        Chunk &chunk = peer.output.front();
        const long written = link_.write(peer.fd, chunk.bytes.data(), chunk.bytes.size());
        // A lost client is no failure of the simulator, hence true; a lost line ends run() with
        // status 1.
        if (written < 0) {
            if (IsTcp(options_.link)) {
                drop(peer, std::string()); // gone
                return true;
            }
            peer.output.clear();
            PrintError("write to the line failed");
            return false;
        }
        // Tested here too, to spare the copy of the bytes when tracing is off.
        if (options_.trace && written > 0)
            trace("TX",
                  std::vector<std::uint8_t>(chunk.bytes.begin(), chunk.bytes.begin() + written));
        // If 100 of 259 bytes are taken, 159 stay at the front and the peer is marked blocked
        // until the next attempt.
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + written);
        peer.queued -= static_cast<std::size_t>(written);
        if (!chunk.bytes.empty()) {
            peer.blocked = true;
            return true;
        }
        peer.output.pop_front();
    }
    return true;
}

void Simulator::readControl()
{
    char chunk[4096];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
        quit_ = true; // the controlling test has gone
        return;
    }
    // A read can end inside a command or hold several, so the unfinished rest is kept for the next
    // one.
    controlBuffer_.append(chunk, static_cast<std::size_t>(got));
    std::string::size_type end;
    while (!quit_ && (end = controlBuffer_.find('\n')) != std::string::npos) {
        const std::string line = controlBuffer_.substr(0, end);
        controlBuffer_.erase(0, end + 1);
        const std::string answer = command(line);
        if (!answer.empty())
            PrintLine(answer);
    }
}

// A control command: "quit", "stats", or a get or set of one table, each
// with an optional "@S" for the station.
std::string Simulator::command(const std::string &line)
{
    std::vector<std::string> words = WordsOf(line);
    if (words.empty())
        return std::string();
    int station = plc_.firstStation();
    // The station word is removed, so tableCommand() can count the words that remain. A lone "@2"
    // is taken as a verb and refused.
    if (words.size() > 1 && words.back()[0] == '@') {
        long value = 0;
        if (!ParseInteger(words.back().substr(1), value) || !plc_.serves(static_cast<int>(value)))
            return "ERR no station " + words.back().substr(1);
        station = static_cast<int>(value);
        words.pop_back();
    }
    const std::string &verb = words[0];
    if (verb == "quit") {
        quit_ = true;
        return "OK";
    }
    if (verb == "stats")
        return stats();
    if (verb != "get" && verb != "set")
        return "ERR unknown command '" + verb + "'";
    return tableCommand(words, station);
}

// "get TABLE ADDR N" or "set TABLE ADDR V1 [V2..]" on the station.
std::string Simulator::tableCommand(const std::vector<std::string> &words, int station)
{
    const std::string &verb = words[0];
    Table table;
    long address = 0;
    // The tests run in this order, so `table` is used only once TableNamed() has set it.
    if (words.size() < 4 || !TableNamed(words[1], table) || !ParseInteger(words[2], address))
        return "ERR usage: " + verb +
               (verb == "get" ? " TABLE ADDR N [@S]" : " TABLE ADDR V1 [V2..] [@S]");
    const bool bits = table == Table::Coil || table == Table::Input;
    std::vector<unsigned> values;
    if (verb == "get") {
        long count = 0;
        if (words.size() != 4 || !ParseInteger(words[3], count))
            return "ERR usage: get TABLE ADDR N [@S]";
        if (!plc_.get(station, table, address, count, values))
            return "ERR out of range";
        std::string answer = "OK";
        for (unsigned value : values)
            answer += ' ' + std::to_string(value);
        return answer;
    }
    // All values are checked before set() is called: "set hreg 0 7 99999" fails on its second
    // value and leaves register 0 as it was.
    for (std::size_t i = 3; i < words.size(); ++i) {
        long value = 0;
        if (!ParseInteger(words[i], value) || value > (bits ? 1 : 0xFFFF))
            return "ERR bad value '" + words[i] + "'";
        values.push_back(static_cast<unsigned>(value));
    }
    return plc_.set(station, table, address, values) ? "OK" : "ERR out of range";
}

std::string Simulator::stats() const
{
    std::string text = "OK requests=" + std::to_string(requests_) +
                       " replies=" + std::to_string(replies_) + " bad=" + std::to_string(bad_) +
                       " ignored=" + std::to_string(ignored_);
    // Relies on the fault kinds being numbered from 0 without gaps; their numbering is also the
    // order in the answer.
    for (int kind = 0; kind < FaultKindCount; ++kind)
        text += std::string(" ") + FaultName(static_cast<FaultKind>(kind)) + "=" +
                std::to_string(faults_.applied(static_cast<FaultKind>(kind)));
    return text;
}

// Goes to stderr, since stdout carries the answers to control commands.
void Simulator::trace(const char *what, const std::vector<std::uint8_t> &bytes) const
{
    if (options_.trace)
        std::cerr << what << ' ' << Hex(bytes) << "\n";
}

} // namespace plcsim
