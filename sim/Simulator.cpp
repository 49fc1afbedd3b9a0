/*
 * Runs the simulator as one poll loop that takes requests off the line, has plc_ answer them and
 * writes the replies back once they are due. Bytes read go through reader_ into frames_; a frame
 * then becomes a Request, passes the station check and the fault rules, and its reply waits in
 * output_ as chunks with a due time. Commands on stdin are served in the same loop, so they read
 * and change the tables between requests and need no lock. The link must be open before the loop
 * starts, and quit_, failed_ or the stop flag ends it.
 */
#include "Simulator.h"

#include <cstdio>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace plcsim {

namespace {

using Clock = Simulator::Clock;
// Plc::tick() counts four ticks to a second, so this period and that divisor belong together.
constexpr std::chrono::milliseconds TickPeriod(250);
constexpr std::uint8_t StrayByte = 0xA5;

// The flush matters when stdout is a pipe: it is then fully buffered, and a program waiting for
// READY or for an answer would not see the line.
void PrintLine(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Two digits per byte, high nibble first, with a space between bytes: 0x01 0xA5 gives "01 A5". No
// bytes give an empty text.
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

// Matches the whole name, case included; without a match, table keeps whatever it held.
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

// The gap can be a fraction of a millisecond count, such as the 1.75 ms minimum, so it passes
// through a duration of type double before the cast to clock ticks.
Simulator::Simulator(const Options &options, const volatile std::sig_atomic_t &stop)
    : options_(options), stop_(stop), plc_(options.stations), faults_(options.faults),
      reader_(options.framing()),
      gap_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(FrameGapMs(options))))
{
}

// Returns the exit status: 1 when the link cannot be opened or fails later, 0 after a quit, the
// end of stdin or a stop signal.
int Simulator::run()
{
    std::string error;
    if (!link_.open(options_, error)) {
        PrintError(error);
        return 1;
    }
    if (!link_.announcement().empty())
        PrintLine(link_.announcement());
    // Comes after the link is open, so whoever waits for this line can start talking at once.
    PrintLine("READY");

    nextTick_ = Clock::now() + TickPeriod;
    while (!quit_ && !failed_ && !stop_) {
        waitAndServe();
        const Clock::time_point later = Clock::now();
        // Some frames end only by silence, which no read reports. The time is taken after the
        // wait, so bytes that have just arrived restart the gap before it is judged here.
        if (reader_.pending() && later - lastReceived_ >= gap_) {
            reader_.silence(frames_);
            handleFrames();
        }
        if (!output_.empty() && !flushOutput(later))
            failed_ = true;
        if (options_.changing && later >= nextTick_) {
            plc_.tick(++tickNumber_);
            // Advances from the planned time and not from now, so delays do not add up. After a
            // long stall the deadline is still in the past, the next wait is zero, and missed
            // ticks are caught up one per round.
            nextTick_ += TickPeriod;
        }
    }
    return failed_ ? 1 : 0;
}

// Waits for the line, a client, the control channel or the next deadline,
// and serves what became ready.
void Simulator::waitAndServe()
{
    pollfd fds[3];
    nfds_t count = 0;
    const int lineFd = link_.dataFd();
    // POLLOUT is asked for only after a short write. An idle line is nearly always writable and
    // would otherwise end every wait at once.
    if (lineFd >= 0)
        fds[count++] = {lineFd, static_cast<short>(POLLIN | (outputBlocked_ ? POLLOUT : 0)), 0};
    if (link_.listenFd() >= 0)
        fds[count++] = {link_.listenFd(), POLLIN, 0};
    if (options_.control)
        fds[count++] = {STDIN_FILENO, POLLIN, 0};

    const Clock::time_point now = Clock::now();
    // A deadline may already have passed, and ppoll rejects a negative time-out, so the wait is
    // held at zero or more.
    const auto wait = std::max(Clock::duration::zero(), nextDeadline(now) - now);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    // The nanosecond part must stay below one second, hence the split: 250 ms becomes 0 s and
    // 250000000 ns, a full second becomes 1 s and 0 ns.
    const timespec timeout{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
    // The stop signals are blocked except while waiting here, so one that
    // arrives between two waits is not lost.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    // A stop signal ends the wait with an error; revents cannot be used then, and run() checks the
    // stop flag next.
    if (ppoll(fds, count, &timeout, &unblocked) < 0)
        return;

    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0)
            continue;
        if (fds[i].fd == STDIN_FILENO)
            readControl();
        else if (fds[i].fd == link_.listenFd())
            link_.acceptClient();
        else if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            readLine();
    }
}

// The earliest of the pending events, at most one second away. It looks only at the front of
// output_, which relies on schedule() queueing chunks in order of their due times.
Clock::time_point Simulator::nextDeadline(Clock::time_point now) const
{
    Clock::time_point deadline = now + std::chrono::seconds(1);
    if (reader_.pending())
        deadline = std::min(deadline, lastReceived_ + gap_);
    // A blocked chunk is already due, so counting it would make the wait zero and spin; POLLOUT
    // wakes the loop instead.
    if (!output_.empty() && !outputBlocked_)
        deadline = std::min(deadline, output_.front().due);
    if (options_.changing)
        deadline = std::min(deadline, nextTick_);
    return deadline;
}

void Simulator::readLine()
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    switch (link_.read(bytes, error)) {
    case Link::ReadResult::Data:
        lastReceived_ = Clock::now();
        reader_.receive(bytes.data(), bytes.size(), frames_);
        handleFrames();
        break;
    case Link::ReadResult::PeerGone:
        // A new TCP client starts on a clean line.
        reader_.clear();
        // Replies still queued answer the client that left and must not reach the next one.
        output_.clear();
        outputBlocked_ = false;
        break;
    case Link::ReadResult::Failed:
        PrintError(error);
        failed_ = true;
        break;
    case Link::ReadResult::Nothing:
        break;
    }
}

void Simulator::handleFrames()
{
    for (const Frame &frame : frames_)
        handleFrame(frame);
    // Both receive() and silence() deliver into frames_, so a frame left here would be handled a
    // second time.
    frames_.clear();
}

// The request a frame stands for; false for a frame that is damaged or that
// makes no request.
bool Simulator::requestOf(const Frame &frame, Request &request) const
{
    // The functions below index fixed header positions without checking the length, so damaged
    // frames must stop here.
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
    return TranslateDescriptor(frame.bytes, request);
}

void Simulator::handleFrame(const Frame &frame)
{
    trace("RX", frame.bytes);
    Request request;
    if (!requestOf(frame, request)) {
        ++bad_;
        trace("BAD", frame.bytes);
        return;
    }
    // Station 0 is the broadcast address and is let through although it need not be in the station
    // list.
    if (request.station != 0 && !plc_.serves(request.station)) {
        ++ignored_;
        trace("OTHER", frame.bytes);
        return;
    }
    ++requests_;
    if (request.station == 0) {
        plc_.serve(request);
        return;
    }
    // Reached only by requests to one served station, so damaged frames, other stations' frames
    // and broadcasts never come to the fault rules.
    const FaultPlan plan = faults_.select(request.station);
    // The request is not carried out either: a write that meets this fault leaves the tables
    // unchanged, though it counts in requests_.
    if (plan.silent) {
        trace("SILENT", frame.bytes);
        return;
    }
    std::vector<std::uint8_t> reply =
        plan.exceptionCode != 0 ? plc_.refuse(request, plan.exceptionCode) : plc_.serve(request);
    // MbapReply() subtracts the two CRC bytes from the size and back() needs an element, so an
    // empty reply must not go further.
    if (reply.empty())
        return;
    if (options_.framing() == Framing::Mbap)
        reply = MbapReply(frame.bytes, reply);
    if (plan.badCrc)
        reply.back() = static_cast<std::uint8_t>(~reply.back());
    ++replies_;
    schedule(std::move(reply), plan);
}

// Queues a reply behind whatever is still waiting to go out.
void Simulator::schedule(std::vector<std::uint8_t> reply, const FaultPlan &plan)
{
    // Starts from the last queued due time if that lies ahead, so replies cannot overtake each
    // other. With a chunk due in 300 ms and lateMs 50, this reply is due in 350 ms.
    Clock::time_point due =
        std::max(Clock::now(), output_.empty() ? Clock::time_point() : output_.back().due);
    due += std::chrono::milliseconds(plan.lateMs);
    if (plan.strayBefore > 0)
        output_.push_back({due, std::vector<std::uint8_t>(plan.strayBefore, StrayByte)});
    // Splits the reply around a pause: 9 bytes with pauseMs 100 go out as 4 bytes at the due time
    // and 5 bytes 100 ms later. A single byte cannot be split.
    if (plan.pauseMs > 0 && reply.size() > 1) {
        const auto half = static_cast<long>(reply.size() / 2);
        output_.push_back({due, std::vector<std::uint8_t>(reply.begin(), reply.begin() + half)});
        due += std::chrono::milliseconds(plan.pauseMs);
        output_.push_back({due, std::vector<std::uint8_t>(reply.begin() + half, reply.end())});
    } else {
        output_.push_back({due, std::move(reply)});
    }
    if (plan.strayAfter > 0)
        output_.push_back({due, std::vector<std::uint8_t>(plan.strayAfter, StrayByte)});
}

// Writes the chunks that are due; false when the line failed.
bool Simulator::flushOutput(Clock::time_point now)
{
    outputBlocked_ = false;
    while (!output_.empty() && output_.front().due <= now) {
        // With no client connected there is nobody to answer, so the queue is dropped and the
        // simulator carries on.
        if (link_.dataFd() < 0) {
            output_.clear();
            return true;
        }
        Chunk &chunk = output_.front();
        const long written = link_.write(chunk.bytes.data(), chunk.bytes.size());
        if (written < 0) {
            output_.clear();
            // On TCP a failed write costs one client, and another may follow; on other links it
            // ends the program.
            if (IsTcp(options_.link))
                return true;
            PrintError("write to the line failed");
            return false;
        }
        if (options_.trace && written > 0)
            trace("TX",
                  std::vector<std::uint8_t>(chunk.bytes.begin(), chunk.bytes.begin() + written));
        // Keeps the unsent rest at the front of the queue, so the next attempt continues at the
        // right byte. A write of 0 bytes counts as blocked too.
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + written);
        if (!chunk.bytes.empty()) {
            outputBlocked_ = true;
            return true;
        }
        output_.pop_front();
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
    controlBuffer_.append(chunk, static_cast<std::size_t>(got));
    // A read may end in the middle of a command or hold several. Complete lines are answered in
    // order, and the remainder waits in controlBuffer_ for the next read.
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
    // Removing the suffix lets tableCommand() count words: "get coil 5 3 @2" becomes four words
    // for station 2. Without it the first station is meant.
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
    // The checks run left to right, so table is read further down only after TableNamed() has set
    // it.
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
    // The values are collected before set() is called, so one bad value rejects the command with
    // the table untouched.
    for (std::size_t i = 3; i < words.size(); ++i) {
        long value = 0;
        if (!ParseInteger(words[i], value) || value > (bits ? 1 : 0xFFFF))
            return "ERR bad value '" + words[i] + "'";
        values.push_back(static_cast<unsigned>(value));
    }
    return plc_.set(station, table, address, values) ? "OK" : "ERR out of range";
}

// Broadcasts and silenced requests count as requests without a reply, so replies may stay below
// requests.
std::string Simulator::stats() const
{
    std::string text = "OK requests=" + std::to_string(requests_) +
                       " replies=" + std::to_string(replies_) + " bad=" + std::to_string(bad_) +
                       " ignored=" + std::to_string(ignored_);
    for (int kind = 0; kind < FaultKindCount; ++kind)
        text += std::string(" ") + FaultName(static_cast<FaultKind>(kind)) + "=" +
                std::to_string(faults_.applied(static_cast<FaultKind>(kind)));
    return text;
}

// Goes to stderr, which keeps stdout to the announcement, READY and the command answers.
void Simulator::trace(const char *what, const std::vector<std::uint8_t> &bytes) const
{
    if (options_.trace)
        std::cerr << what << ' ' << Hex(bytes) << "\n";
}

} // namespace plcsim
