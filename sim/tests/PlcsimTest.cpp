// Checks vantrell-plcsim from the outside: the program is started on a
// pseudo-terminal (or TCP port) with its control channel, real request
// frames are written to the line and the replies compared byte for byte.

#include "ReferenceCrc.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Starts the simulator binary as a child process and talks to it over two paths: the line, which
// carries request and reply frames, and the control channel, whose commands set tables, read them
// back and ask for counters. Helpers build frames with their checksums, and the Simulator class
// owns the process, its pipes and the line. Before sending commands a test consumes the
// announcement up to READY, through openPty, connectTcp or waitReady, because command takes the
// next stdout line as its answer. Waits for replies are bounded, so a missing one shows up as a
// short or empty result.
extern char **environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
// Each wait computes its own end from this limit. It is reached just when something is missing, so
// its length does not slow a passing run.
constexpr std::chrono::seconds Deadline(10);

// The tests' reference CRC, written apart from the simulator's.
std::uint16_t ReferenceCrc(const Bytes &bytes)
{
    return vtest::ModbusCrc(bytes.data(), bytes.size());
}

Bytes WithCrc(Bytes bytes)
{
    const std::uint16_t crc = ReferenceCrc(bytes);
    // RTU sends the CRC low byte first: the CRC 0x08C6 goes out as C6 08.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

// Descriptor frames end in the low 8 bits of the sum of the bytes before.
Bytes WithSum(Bytes bytes)
{
    unsigned sum = 0;
    for (std::uint8_t byte : bytes)
        sum += byte;
    // The cast keeps the low 8 bits, which is the sum modulo 256.
    bytes.push_back(static_cast<std::uint8_t>(sum));
    return bytes;
}

std::string Hex(const Bytes &bytes)
{
    std::string text;
    // Room for two digits, the space and the terminating zero.
    char digits[4];
    for (std::uint8_t byte : bytes) {
        snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

int RemainingMs(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // A moment already past gives 0, which makes poll check once without waiting. A negative value
    // would make poll wait without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One running simulator with pipes to its stdin and stdout.
class Simulator {
public:
    // With `captureLog`, what the simulator says on stderr is kept for
    // awaitLog().
    explicit Simulator(const std::vector<std::string> &arguments, bool captureLog = false)
    {
        int in[2], out[2], err[2] = {-1, -1};
        if (pipe(in) != 0 || pipe(out) != 0 || (captureLog && pipe(err) != 0))
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (captureLog) {
            posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
            posix_spawn_file_actions_addclose(&actions, err[0]);
        }
        // Under PLCSIM_VALGRIND the simulator runs in valgrind's memcheck,
        // which sees what libmodbus (not built with a sanitizer) reads and
        // writes: any error, or memory lost, makes its exit status 97.
        std::vector<std::string> all;
        if (std::getenv("PLCSIM_VALGRIND") != nullptr)
            all = {VALGRIND_PATH, "--quiet", "--error-exitcode=97", "--leak-check=full",
                   "--errors-for-leak-kinds=definite"};
        all.push_back(PLCSIM_PATH);
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &argument : all)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, all.front().c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        control_ = in[1];
        output_ = out[0];
        if (captureLog) {
            close(err[1]);
            log_ = err[0];
        }
    }

    // Waits until the simulator's log holds `part`; false at the deadline.
    bool awaitLog(const std::string &part)
    {
        const Clock::time_point end = Clock::now() + Deadline;
        while (log.find(part) == std::string::npos) {
            pollfd fd{log_, POLLIN, 0};
            char chunk[1024];
            ssize_t got = 0;
            if (poll(&fd, 1, RemainingMs(end)) <= 0 || (got = read(log_, chunk, sizeof chunk)) <= 0)
                return false;
            log.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    std::string log; // what awaitLog() has read so far

    // The TCP port the simulator announced.
    int tcpPort()
    {
        const std::string announced = waitReady();
        const std::string prefix = "TCP 127.0.0.1:";
        return announced.compare(0, prefix.size(), prefix) == 0
                   ? std::stoi(announced.substr(prefix.size()))
                   : -1;
    }

    ~Simulator()
    {
        if (line_ >= 0)
            close(line_);
        if (control_ >= 0)
            close(control_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
        if (log_ >= 0)
            close(log_);
    }

    // Reads the announcement lines up to READY; returns the PTY or TCP text.
    std::string waitReady()
    {
        // Only the last line before READY is kept. If the output ends or the deadline passes
        // first, the result is empty and fails the callers' prefix checks.
        std::string announced;
        for (std::string line = outputLine(); !line.empty(); line = outputLine()) {
            if (line == "READY")
                return announced;
            announced = line;
        }
        return std::string();
    }

    // Opens the terminal named in the announcement and stores it as the line. On failure a
    // descriptor that was opened stays in line_ for the destructor to close.
    bool openPty()
    {
        const std::string announced = waitReady();
        if (announced.compare(0, 4, "PTY ") != 0)
            return false;
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. Reads do not
        // block, as receive polls before each one.
        line_ = open(announced.substr(4).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios settings{};
        if (line_ < 0 || tcgetattr(line_, &settings) != 0)
            return false;
        // Frames are binary. A terminal in its usual mode could echo replies back to the
        // simulator, turn a 0x0A byte into 0x0D 0x0A, or take 0x03 as an interrupt character.
        cfmakeraw(&settings);
        return tcsetattr(line_, TCSANOW, &settings) == 0;
    }

    // The tests ask for port 0, so the port to connect to has to be taken from the announcement.
    bool connectTcp()
    {
        const std::string announced = waitReady();
        const std::string prefix = "TCP 127.0.0.1:";
        if (announced.compare(0, prefix.size(), prefix) != 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port =
            htons(static_cast<std::uint16_t>(std::stoi(announced.substr(prefix.size()))));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        line_ = socket(AF_INET, SOCK_STREAM, 0);
        return connect(line_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    void send(const Bytes &frame)
    {
        // A short write counts as a failure. The assertion leaves send but not the calling test,
        // which goes on to its own checks.
        ASSERT_EQ(write(line_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Up to `count` bytes from the line; fewer when the deadline passes.
    Bytes receive(std::size_t count)
    {
        Bytes bytes;
        const Clock::time_point end = Clock::now() + Deadline;
        while (bytes.size() < count) {
            pollfd fd{line_, POLLIN, 0};
            if (poll(&fd, 1, RemainingMs(end)) <= 0)
                break;
            std::uint8_t chunk[512];
            // No more than the missing bytes are read. Surplus bytes stay on the line and turn up
            // at the start of the next receive, where the comparison reveals them.
            const ssize_t got = read(line_, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

    // The caller gives the expected reply length, since receive stops there. A shorter reply, such
    // as an exception in place of data, is returned once the deadline has passed.
    Bytes exchange(const Bytes &frame, std::size_t replyLength)
    {
        send(frame);
        return receive(replyLength);
    }

    // Sends one command line and takes one answer line, so the two must stay paired. A failed
    // write or a missing answer gives a text that matches none of the expected ones.
    std::string command(const std::string &line)
    {
        const std::string text = line + "\n";
        if (write(control_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "write failed";
        return outputLine();
    }

    // Asks for statistics until `part` shows up in them or the deadline passes.
    std::string awaitStats(const std::string &part)
    {
        // The line and the control channel are separate paths, so a command may be served before a
        // frame that was sent earlier. Hence the repeated question. At the deadline the last
        // answer is returned, and callers search it again.
        const Clock::time_point end = Clock::now() + Deadline;
        std::string stats;
        do {
            stats = command("stats");
        } while (stats.find(part) == std::string::npos && Clock::now() < end);
        return stats;
    }

    void closeControl()
    {
        close(control_);
        // Keeps the destructor from closing this number a second time.
        control_ = -1;
    }

    // Waits for the program to end on its own; its exit status, or -1.
    int exitStatus()
    {
        // stdout reaches its end when the program ends
        const Clock::time_point end = Clock::now() + Deadline;
        char chunk[1024];
        pollfd fd{output_, POLLIN, 0};
        // The output is read and thrown away, so a program with much to print cannot get stuck on
        // a full pipe before it ends.
        while (poll(&fd, 1, RemainingMs(end)) > 0 && read(output_, chunk, sizeof chunk) > 0) {
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        exited_ = true;
        // Death by a signal gives -1, which keeps it apart from an orderly exit with status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The simulator catches SIGTERM and leaves its loop, so the status that comes back is that of
    // run, not a death by signal.
    int terminate()
    {
        kill(pid_, SIGTERM);
        return exitStatus();
    }

private:
    // One stdout line without its newline; empty at the end or deadline.
    std::string outputLine()
    {
        const Clock::time_point end = Clock::now() + Deadline;
        for (;;) {
            // Text already held is searched before polling. One read may bring several lines, and
            // polling first would wait for output that has already arrived.
            const std::string::size_type newline = pending_.find('\n');
            if (newline != std::string::npos) {
                const std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            pollfd fd{output_, POLLIN, 0};
            char chunk[1024];
            ssize_t got = 0;
            if (poll(&fd, 1, RemainingMs(end)) <= 0 ||
                (got = read(output_, chunk, sizeof chunk)) <= 0)
                return std::string();
            // May be a part of a line or more than one; the loop searches again, and what follows
            // the first newline stays for the next call.
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int control_ = -1;
    int log_ = -1;
    int output_ = -1;
    int line_ = -1;
    // Set once waitpid has collected the process, after which pid_ must not be used for signals.
    bool exited_ = false;
    // Output read from the pipe but not yet returned as a line.
    std::string pending_;
};

// A read of QW byte address 10, 2 words, as the driver's descriptor encoder
// sends it (checksum 0x2F worked out by hand).
const Bytes DescriptorReadQw{0x16, 0x07, 0x00, 0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0A,
                             0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2F};

// Checks the helpers themselves, because the other tests build their requests and expected replies
// with them.
TEST(ReferenceChecks, MatchPublishedVectors)
{
    // "123456789" is the standard check string of CRC-16/MODBUS; the other
    // two are complete request frames with their CRC.
    EXPECT_EQ(ReferenceCrc(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);
    EXPECT_EQ(WithCrc({0x01, 0x03, 0x0B, 0xB8, 0x00, 0x04}),
              (Bytes{0x01, 0x03, 0x0B, 0xB8, 0x00, 0x04, 0xC6, 0x08}));
    EXPECT_EQ(WithCrc({0x01, 0x05, 0x00, 0x03, 0xFF, 0x00}),
              (Bytes{0x01, 0x05, 0x00, 0x03, 0xFF, 0x00, 0x7C, 0x3A}));
    // The last byte is cut off and computed again, so the helper is held against the checksum
    // worked out by hand.
    EXPECT_EQ(WithSum(Bytes(DescriptorReadQw.begin(), DescriptorReadQw.end() - 1)),
              DescriptorReadQw);
}

// Each test gets a new process with empty tables and zero counters. A line that does not open
// skips the test body, and TearDown also requires a clean exit after SIGTERM.
class ModbusLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.openPty()); }
    void TearDown() override { EXPECT_EQ(sim.terminate(), 0); }

    Simulator sim{{"--pty", "--control", "--stations", "1,2"}};
};

TEST_F(ModbusLine, ReadsEveryTableAsTheDriverMapsTheAreas)
{
    // The cases share one simulator and run in order. The last one needs the one before it: a set
    // without @2 must leave station 2's 0xBEEF alone. Bits are packed from the lowest up, so
    // inputs 1 0 1 1 give 1 + 4 + 8 = 0x0D, and the ninth coil value lands in bit 0 of the second
    // byte.
    struct Case {
        const char *set;
        Bytes request;
        Bytes reply; // without CRC
    } cases[] = {
        // MW word 0..3 live in holding registers 3000..3003
        {"set hreg 3000 0x1234 0x5678 0x9ABC 0xDEF0",
         WithCrc({1, 3, 0x0B, 0xB8, 0, 4}),
         {1, 3, 8, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        {"set hreg 5 0x0102 0x0304", WithCrc({1, 3, 0, 5, 0, 2}), {1, 3, 4, 1, 2, 3, 4}},
        // discrete inputs 16..23, least significant bit first
        {"set input 16 1 0 1 1", WithCrc({1, 2, 0, 0x10, 0, 8}), {1, 2, 1, 0x0D}},
        {"set coil 0 1 1 0 0 0 0 0 0 1", WithCrc({1, 1, 0, 0, 0, 0x10}), {1, 1, 2, 0x03, 0x01}},
        // MX bits from coil 3000
        {"set coil 3001 1", WithCrc({1, 1, 0x0B, 0xB8, 0, 8}), {1, 1, 1, 0x02}},
        // station 2 has tables of its own
        {"set ireg 2 0xBEEF @2", WithCrc({2, 4, 0, 2, 0, 1}), {2, 4, 2, 0xBE, 0xEF}},
        {"set ireg 2 0x1111", WithCrc({2, 4, 0, 2, 0, 1}), {2, 4, 2, 0xBE, 0xEF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        // Waiting for OK before sending the request fixes the order between the two channels.
        ASSERT_EQ(sim.command(c.set), "OK");
        const Bytes expected = WithCrc(c.reply);
        EXPECT_EQ(Hex(sim.exchange(c.request, expected.size())), Hex(expected));
    }
}

TEST_F(ModbusLine, WritesReachTheTables)
{
    // The table is read back over the control channel in decimal: 0x1234 is 4660 and 0x5678 is
    // 22136. Coil 3000 is switched on by one case and off by the next, so the 0 read there comes
    // from a write. The data byte 0x05 sets coils 8 and 10 and clears 9.
    struct Case {
        Bytes request;
        Bytes reply; // without CRC
        const char *get;
        const char *value;
    } cases[] = {
        {WithCrc({1, 5, 0, 5, 0xFF, 0}), {1, 5, 0, 5, 0xFF, 0}, "get coil 5 1", "OK 1"},
        {WithCrc({1, 5, 0x0B, 0xB8, 0xFF, 0}),
         {1, 5, 0x0B, 0xB8, 0xFF, 0},
         "get coil 3000 1",
         "OK 1"},
        {WithCrc({1, 5, 0x0B, 0xB8, 0, 0}), {1, 5, 0x0B, 0xB8, 0, 0}, "get coil 3000 1", "OK 0"},
        {WithCrc({1, 6, 0, 0x0A, 0x12, 0x34}),
         {1, 6, 0, 0x0A, 0x12, 0x34},
         "get hreg 10 1",
         "OK 4660"},
        {WithCrc({1, 0x10, 0x0B, 0xB8, 0, 2, 4, 0x12, 0x34, 0x56, 0x78}),
         {1, 0x10, 0x0B, 0xB8, 0, 2},
         "get hreg 3000 2",
         "OK 4660 22136"},
        {WithCrc({2, 0x0F, 0, 8, 0, 3, 1, 0x05}),
         {2, 0x0F, 0, 8, 0, 3},
         "get coil 8 3 @2",
         "OK 1 0 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.get);
        const Bytes expected = WithCrc(c.reply);
        EXPECT_EQ(Hex(sim.exchange(c.request, expected.size())), Hex(expected));
        EXPECT_EQ(sim.command(c.get), c.value);
    }
    // Station 2's coils were written above; station 1 must still have zeros at the same addresses.
    EXPECT_EQ(sim.command("get coil 8 3 @1"), "OK 0 0 0");
}

TEST_F(ModbusLine, AnswersExceptions)
{
    // An exception reply carries the function code with its high bit set, so 3 becomes 0x83 and
    // 0x41 becomes 0xC1, followed by the code: 1 for the function, 2 for the address, 3 for the
    // value.
    struct Case {
        Bytes request;
        Bytes reply; // without CRC
    } cases[] = {
        {WithCrc({1, 3, 0x1B, 0xB7, 0, 1}), {1, 0x83, 2}}, // register 7095: beyond MW
        {WithCrc({1, 3, 0, 0, 0, 126}), {1, 0x83, 3}},     // more than 125 registers
        {WithCrc({1, 2, 0x10, 0, 0, 8}), {1, 0x82, 2}},    // discrete input 4096
        {WithCrc({2, 0x41, 0, 0}), {2, 0xC1, 1}},          // unknown function, ends on silence
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.request));
        const Bytes expected = WithCrc(c.reply);
        EXPECT_EQ(Hex(sim.exchange(c.request, expected.size())), Hex(expected));
    }
}

TEST_F(ModbusLine, ServesEveryStationOnTheLineAndIgnoresOthers)
{
    ASSERT_EQ(sim.command("set hreg 0 7 @2"), "OK");
    // A request for station 3 followed at once by one for station 2: only
    // station 2 answers, and it does not miss its frame.
    Bytes both = WithCrc({3, 3, 0, 0, 0, 1});
    const Bytes second = WithCrc({2, 3, 0, 0, 0, 1});
    // One write leaves no silence between the frames, so the simulator has to find where the first
    // one ends by its length.
    both.insert(both.end(), second.begin(), second.end());
    const Bytes reply = WithCrc({2, 3, 2, 0, 7});
    EXPECT_EQ(Hex(sim.exchange(both, reply.size())), Hex(reply));

    // A broadcast write reaches both stations and is not answered: the next
    // bytes on the line are the reply to the request after it.
    sim.send(WithCrc({0, 0x10, 0, 0, 0, 2, 4, 0, 1, 0, 2}));
    // Register 0 of station 1 holds 1 because the broadcast wrote it. An answer to the broadcast
    // would arrive ahead of these bytes and spoil the comparison.
    const Bytes afterwards = WithCrc({1, 3, 2, 0, 1});
    EXPECT_EQ(Hex(sim.exchange(WithCrc({1, 3, 0, 0, 0, 1}), afterwards.size())), Hex(afterwards));
    EXPECT_EQ(sim.command("get hreg 0 2 @1"), "OK 1 2");
    EXPECT_EQ(sim.command("get hreg 0 2 @2"), "OK 1 2");
    // The three requests are the read from station 2, the broadcast and the read from station 1.
    // The broadcast has no reply, and the frame for station 3 counts as ignored.
    EXPECT_EQ(sim.command("stats"), "OK requests=3 replies=2 bad=0 ignored=1 silent=0 bad-crc=0 "
                                    "exception=0 late=0 stray=0 pause=0");
}

TEST_F(ModbusLine, DropsFramesWithBadCrc)
{
    Bytes damaged = WithCrc({1, 6, 0, 1, 0, 9});
    // Flips one bit in the last of the 8 bytes, the high byte of the CRC.
    damaged[7] ^= 0x01;
    sim.send(damaged);
    // The next request waits until the damaged frame has been counted, so the two cannot run
    // together. The spaces around the text keep it from matching a longer number such as bad=10.
    EXPECT_NE(sim.awaitStats(" bad=1 ").find(" bad=1 "), std::string::npos);
    // Register 1 still reads 0: the damaged write of 9 was not carried out, and the line works
    // again.
    const Bytes reply = WithCrc({1, 3, 2, 0, 0});
    EXPECT_EQ(Hex(sim.exchange(WithCrc({1, 3, 0, 1, 0, 1}), reply.size())), Hex(reply));
}

TEST_F(ModbusLine, ControlChannelRejectsBadCommands)
{
    // Register 7094 exists but 7095 does not, so a range that starts inside and runs past the end
    // is refused as a whole. Here and below just the ERR prefix is compared, which leaves the
    // wording free.
    EXPECT_EQ(sim.command("get hreg 7094 2").substr(0, 3), "ERR");
    EXPECT_EQ(sim.command("set coil 0 2").substr(0, 3), "ERR");
    EXPECT_EQ(sim.command("get hreg 0 1 @9").substr(0, 3), "ERR");
    EXPECT_EQ(sim.command("frobnicate").substr(0, 3), "ERR");
    EXPECT_EQ(sim.command("get ireg 255 1"), "OK 0");
}

TEST(Faults, AreAppliedToTheChosenRequests)
{
    // Each fault is tied to a station of its own, so a request meets one known fault and each
    // counter at the end can be traced to it.
    Simulator sim({"--pty", "--control", "--stations", "1,2,3,4,5,6", "--fault",
                   "silent:station=1:every=2", "--fault", "bad-crc:station=2", "--fault",
                   "exception:station=3:code=6", "--fault", "stray:station=4:at=before:n=2",
                   "--fault", "late:station=5:ms=20", "--fault", "pause:station=6:ms=20"});
    ASSERT_TRUE(sim.openPty());
    auto read = [](std::uint8_t station) { return WithCrc({station, 3, 0, 0, 0, 1}); };
    // A good reply is 7 bytes: station, function, byte count, one register and the CRC. Station
    // 3's exception has 5, and station 4's reply has two stray bytes more, 9.
    auto normal = [](std::uint8_t station) { return WithCrc({station, 3, 2, 0, 0}); };

    EXPECT_EQ(Hex(sim.exchange(read(1), 7)), Hex(normal(1))); // first of two: served
    sim.send(read(1));                                        // second: silent

    Bytes badCrc = normal(2);
    // The fault is expected to invert the last byte, the high byte of the CRC. As this is the
    // first read since station 1's silent request, a late answer to that one would show up here.
    badCrc.back() = static_cast<std::uint8_t>(~badCrc.back());
    EXPECT_EQ(Hex(sim.exchange(read(2), 7)), Hex(badCrc));
    EXPECT_EQ(Hex(sim.exchange(read(3), 5)), Hex(WithCrc({3, 0x83, 6})));
    Bytes stray{0xA5, 0xA5};
    const Bytes reply4 = normal(4);
    stray.insert(stray.end(), reply4.begin(), reply4.end());
    EXPECT_EQ(Hex(sim.exchange(read(4), 9)), Hex(stray));
    // For the late and the pause fault the bytes are compared but not the timing; the counters
    // below show that the faults were applied.
    EXPECT_EQ(Hex(sim.exchange(read(5), 7)), Hex(normal(5)));
    EXPECT_EQ(Hex(sim.exchange(read(6), 7)), Hex(normal(6)));
    // Station 1 was asked twice and the other five once, which makes 7 requests. The damaged reply
    // and the exception count as replies, so just the silent one is missing from the 6.
    EXPECT_EQ(sim.command("stats"), "OK requests=7 replies=6 bad=0 ignored=0 silent=1 bad-crc=1 "
                                    "exception=1 late=1 stray=1 pause=1");
    EXPECT_EQ(sim.terminate(), 0);
}

class DescriptorLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.openPty()); }
    void TearDown() override { EXPECT_EQ(sim.terminate(), 0); }

    // No stations are given; the replies below carry station 1.
    Simulator sim{{"--pty", "--control", "--descriptor"}};
};

TEST_F(DescriptorLine, ServesReadsAndWritesFromTheSameAreas)
{
    // Requests are descriptor frames, but replies are Modbus RTU frames with a CRC. In a request
    // the first byte is the whole length (0x16 is 22), the third is 0 for a read and 1 for a
    // write, the seventh is the area, the next four are the address and the two after them the
    // count, both high byte first. Word areas use byte addresses, so QW address 10 is register 5.
    // Written words come low byte first: 34 12 is stored as 0x1234.
    struct Case {
        const char *set;
        Bytes request;
        Bytes reply; // without CRC
        const char *get;
        const char *value;
    } cases[] = {
        // QW byte address 10, 2 words: registers 5 and 6
        {"set hreg 5 0x1111 0x2222",
         DescriptorReadQw,
         {1, 3, 4, 0x11, 0x11, 0x22, 0x22},
         "get hreg 5 1",
         "OK 4369"},
        // QX bit 0, 2 bytes of bits: coils 0..15
        {"set coil 1 1",
         {0x16, 0x07, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22},
         {1, 1, 2, 0x02, 0x00},
         "get coil 1 1",
         "OK 1"},
        // MW byte address 0, 2 words, data low byte first: registers 3000, 3001
        {"set hreg 3000 0",
         {0x1A, 0x07, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56, 0x3F},
         {1, 0x10, 0x0B, 0xB8, 0, 2},
         "get hreg 3000 2",
         "OK 4660 22136"},
        // QX bit 3, one bit
        {"set coil 3 0",
         {0x17, 0x07, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00,
          0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x27},
         {1, 5, 0, 3, 0xFF, 0},
         "get coil 3 1",
         "OK 1"},
        // MX bit 2 is coil 3002; IX (area 0) cannot be written
        {"set coil 3002 1",
         WithSum({0x16, 0x07, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
         {1, 1, 1, 0x01},
         "get coil 3002 1",
         "OK 1"},
        {"set input 0 0",
         WithSum({0x17, 0x07, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}),
         {1, 0x85, 2},
         "get input 0 1",
         "OK 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.request));
        // For the accepted writes this puts 0 in the target, so the value read back afterwards
        // must come from the frame. For the refused write to IX it fixes the value that must
        // remain.
        ASSERT_EQ(sim.command(c.set), "OK");
        const Bytes expected = WithCrc(c.reply);
        EXPECT_EQ(Hex(sim.exchange(c.request, expected.size())), Hex(expected));
        EXPECT_EQ(sim.command(c.get), c.value);
    }
}

TEST_F(DescriptorLine, DropsFramesWithBadChecksumOrLength)
{
    Bytes badSum = DescriptorReadQw;
    // The right checksum is 0x2F, so this frame is wrong in that byte alone.
    badSum.back() = 0x30;
    // a write of 3 words to QW that carries the data of one
    const Bytes shortData =
        WithSum({0x18, 0x07, 0x01, 0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0A, 0x00,
                 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12});
    // a length byte below the 22 bytes of the shortest frame
    const Bytes tooShort{0x05, 0x01, 0x02, 0x03, 0x0B};

    int expectedBad = 0;
    for (const Bytes &frame : {badSum, shortData, tooShort}) {
        SCOPED_TRACE(Hex(frame));
        sim.send(frame);
        // Each frame must be counted before the next is sent, so one bad frame cannot hide in
        // another.
        const std::string counted = " bad=" + std::to_string(++expectedBad) + " ";
        EXPECT_NE(sim.awaitStats(counted).find(counted), std::string::npos);
    }
    // Registers 5 and 6 are still 0, so the write with too little data stored nothing, and a good
    // frame is served after the bad ones.
    const Bytes reply = WithCrc({1, 3, 4, 0, 0, 0, 0});
    EXPECT_EQ(Hex(sim.exchange(DescriptorReadQw, reply.size())), Hex(reply));
}

TEST(Links, TcpCarriesRawRtuFrames)
{
    Simulator sim({"--tcp", "0", "--control"});
    ASSERT_TRUE(sim.connectTcp());
    ASSERT_EQ(sim.command("set hreg 3000 0xCAFE"), "OK");
    const Bytes reply = WithCrc({1, 3, 2, 0xCA, 0xFE});
    // The frame has a CRC and no Modbus TCP header, just as on a serial line.
    EXPECT_EQ(Hex(sim.exchange(WithCrc({1, 3, 0x0B, 0xB8, 0, 1}), reply.size())), Hex(reply));
    sim.closeControl(); // the end of stdin ends a controlled simulator
    EXPECT_EQ(sim.exitStatus(), 0);
}

// Modbus TCP request: transaction id, protocol 0, length, unit id, PDU.
Bytes Mbap(std::uint16_t transaction, const Bytes &unitAndPdu)
{
    // The length field counts the unit id and the PDU but not the six bytes before them, and its
    // high byte is fixed at 0. Mbap(0x1234, {1, 3, 0x0B, 0xB8, 0, 1}) starts with 12 34 00 00 00
    // 06.
    Bytes frame{static_cast<std::uint8_t>(transaction >> 8),
                static_cast<std::uint8_t>(transaction),
                0,
                0,
                0,
                static_cast<std::uint8_t>(unitAndPdu.size())};
    frame.insert(frame.end(), unitAndPdu.begin(), unitAndPdu.end());
    return frame;
}

TEST(Links, ModbusTcpAnswersEachTransactionWithItsId)
{
    Simulator sim({"--modbus-tcp", "0", "--control", "--stations", "1,2"});
    ASSERT_TRUE(sim.connectTcp());
    ASSERT_EQ(sim.command("set hreg 3000 0xCAFE"), "OK");
    ASSERT_EQ(sim.command("set ireg 1 0x0102 @2"), "OK");
    // Two requests in one segment, a frame of another protocol between
    // them (dropped and counted), a station not served, an exception.
    Bytes requests = Mbap(0x1234, {1, 3, 0x0B, 0xB8, 0, 1});
    Bytes otherProtocol = Mbap(7, {1, 3, 0, 0, 0, 1});
    // Index 3 is the low byte of the protocol id, where Modbus has 0. The frame is otherwise well
    // formed, so the next one can be found behind it.
    otherProtocol[3] = 1;
    for (const Bytes &more : {otherProtocol, Mbap(0xBEEF, {2, 4, 0, 1, 0, 1}),
                              Mbap(9, {5, 3, 0, 0, 0, 1}), Mbap(0x0A0B, {1, 3, 0x1B, 0xB7, 0, 1})})
        requests.insert(requests.end(), more.begin(), more.end());
    // Replies are expected in the order of the requests, each with its own transaction id and no
    // CRC. The foreign protocol and station 5 leave no bytes between them.
    Bytes expected = Mbap(0x1234, {1, 3, 2, 0xCA, 0xFE});
    for (const Bytes &more : {Mbap(0xBEEF, {2, 4, 2, 1, 2}), Mbap(0x0A0B, {1, 0x83, 2})})
        expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(Hex(sim.exchange(requests, expected.size())), Hex(expected));
    // The refused address counts as a normal reply; exception= counts injected faults and stays 0.
    EXPECT_EQ(sim.command("stats"), "OK requests=3 replies=3 bad=1 ignored=1 silent=0 bad-crc=0 "
                                    "exception=0 late=0 stray=0 pause=0");
    EXPECT_EQ(sim.terminate(), 0);
}

// Requests whose MBAP length cuts them short of what their function and
// counts promise: each is refused with exception 03 (illegal data value) and
// changes nothing, so no byte behind the request reaches a table or a reply.
TEST(Links, ModbusTcpRequestsShorterThanTheirFunctionAreRefused)
{
    Simulator sim({"--modbus-tcp", "0", "--control"});
    ASSERT_TRUE(sim.connectTcp());
    const struct {
        const char *what;
        Bytes unitAndPdu;
        std::uint8_t function;
    } cases[] = {
        {"write of 123 registers promising 246 bytes, none sent", {1, 16, 0, 20, 0, 123, 246}, 16},
        {"write of 2 registers with 1 of its 4 bytes", {1, 16, 0, 20, 0, 2, 4, 0xAA}, 16},
        {"write of 16 coils with no data", {1, 15, 0, 0, 0, 16, 2}, 15},
        {"read without its quantity", {1, 3, 0, 20}, 3},
        {"single write without its value", {1, 6, 0, 20}, 6},
        {"read/write without its write data", {1, 23, 0, 20, 0, 1, 0, 20, 0, 2, 4}, 23},
        {"mask write without its masks", {1, 22, 0, 20}, 22},
    };
    std::uint16_t transaction = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes expected = Mbap(transaction, {1, std::uint8_t(c.function | 0x80), 3});
        EXPECT_EQ(Hex(sim.exchange(Mbap(transaction, c.unitAndPdu), expected.size())),
                  Hex(expected));
        ++transaction;
    }
    EXPECT_EQ(sim.command("get hreg 20 4"), "OK 0 0 0 0");
    EXPECT_EQ(sim.command("get coil 0 16"), "OK 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(sim.terminate(), 0);
}

// A TCP client of the tests' own: connected to 127.0.0.1:port, with a small
// receive buffer when asked (a client that reads nothing fills it soon).
class Client {
public:
    Client(int port, int receiveBuffer = 0) : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    // One request and its reply, of `length` bytes, within the deadline.
    Bytes exchange(const Bytes &request, std::size_t length)
    {
        if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return Bytes();
        Bytes reply;
        const Clock::time_point end = Clock::now() + Deadline;
        while (reply.size() < length) {
            pollfd ready{fd_, POLLIN, 0};
            std::uint8_t chunk[512];
            ssize_t got = 0;
            if (poll(&ready, 1, RemainingMs(end)) <= 0 ||
                (got = read(fd_, chunk, sizeof chunk)) <= 0)
                break;
            reply.insert(reply.end(), chunk, chunk + got);
        }
        return reply;
    }

    // True when the simulator closes the connection within the deadline
    // (whatever it still sends on the way is read and dropped).
    bool closedByPeer()
    {
        const Clock::time_point end = Clock::now() + Deadline;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            std::uint8_t chunk[4096];
            if (poll(&ready, 1, RemainingMs(end)) <= 0)
                return false;
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got <= 0)
                return true;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

const Bytes ReadOneRegister = Mbap(1, {1, 3, 0x0B, 0xB8, 0, 1});
const Bytes OneRegister = Mbap(1, {1, 3, 2, 0, 7});

// One client that connects and says nothing holds up no other: the second
// is served while the first stays connected.
TEST(HostileClients, IdleClientHoldsUpNoOther)
{
    Simulator sim({"--modbus-tcp", "0", "--control"});
    const int port = sim.tcpPort();
    ASSERT_GT(port, 0);
    ASSERT_EQ(sim.command("set hreg 3000 7"), "OK");
    Client idle(port);
    ASSERT_TRUE(idle.connected());
    Client busy(port);
    ASSERT_TRUE(busy.connected());
    EXPECT_EQ(Hex(busy.exchange(ReadOneRegister, OneRegister.size())), Hex(OneRegister));
    // And the idle one is still served when it speaks.
    EXPECT_EQ(Hex(idle.exchange(ReadOneRegister, OneRegister.size())), Hex(OneRegister));
    EXPECT_EQ(sim.terminate(), 0);
}

// A client that sends requests and never reads the replies is dropped once
// 64 KiB of them wait (the log says so); the others go on being served.
TEST(HostileClients, ClientThatDoesNotReadIsDropped)
{
    Simulator sim({"--modbus-tcp", "0", "--control"}, true);
    const int port = sim.tcpPort();
    ASSERT_GT(port, 0);
    ASSERT_EQ(sim.command("set hreg 3000 7"), "OK");
    Client deaf(port, 4096);
    ASSERT_TRUE(deaf.connected());
    Client other(port);
    ASSERT_TRUE(other.connected());
    // Reads of 125 registers: 259 bytes back for 12 sent.
    Bytes requests;
    for (int i = 0; i < 64; ++i) {
        const Bytes one = Mbap(std::uint16_t(i), {1, 3, 0x0B, 0xB8, 0, 125});
        requests.insert(requests.end(), one.begin(), one.end());
    }
    fcntl(deaf.fd(), F_SETFL, O_NONBLOCK);
    const Clock::time_point end = Clock::now() + Deadline;
    bool refused = false;
    while (!refused && Clock::now() < end) {
        pollfd ready{deaf.fd(), POLLOUT, 0};
        if (poll(&ready, 1, RemainingMs(end)) <= 0)
            break;
        const ssize_t wrote = write(deaf.fd(), requests.data(), requests.size());
        refused = wrote < 0 && errno != EAGAIN;
    }
    EXPECT_TRUE(refused) << "the simulator still takes requests";
    EXPECT_TRUE(sim.awaitLog("dropped: ")) << sim.log;
    EXPECT_NE(sim.log.find("bytes of replies unread"), std::string::npos) << sim.log;
    EXPECT_EQ(Hex(other.exchange(ReadOneRegister, OneRegister.size())), Hex(OneRegister));
    EXPECT_EQ(sim.terminate(), 0);
}

// A client silent for the idle time-out is dropped, and the log says so.
TEST(HostileClients, SilentClientIsDroppedAfterTheIdleTimeout)
{
    Simulator sim({"--modbus-tcp", "0", "--control", "--idle-timeout", "1"}, true);
    const int port = sim.tcpPort();
    ASSERT_GT(port, 0);
    Client silent(port);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(sim.awaitLog("dropped: idle for 1 s")) << sim.log;
    EXPECT_EQ(sim.terminate(), 0);
}

// Beyond --max-clients a connection is closed at once (and said); those
// within it are served.
TEST(HostileClients, ConnectionsBeyondTheLimitAreRefused)
{
    Simulator sim({"--modbus-tcp", "0", "--control", "--max-clients", "2"}, true);
    const int port = sim.tcpPort();
    ASSERT_GT(port, 0);
    ASSERT_EQ(sim.command("set hreg 3000 7"), "OK");
    Client first(port), second(port);
    ASSERT_TRUE(first.connected() && second.connected());
    EXPECT_EQ(Hex(first.exchange(ReadOneRegister, OneRegister.size())), Hex(OneRegister));
    EXPECT_EQ(Hex(second.exchange(ReadOneRegister, OneRegister.size())), Hex(OneRegister));
    Client third(port);
    ASSERT_TRUE(third.connected()); // the system takes it; the simulator closes it
    EXPECT_TRUE(third.closedByPeer());
    EXPECT_TRUE(sim.awaitLog("refused: 2 clients are served (--max-clients)")) << sim.log;
    EXPECT_EQ(Hex(first.exchange(ReadOneRegister, OneRegister.size())), Hex(OneRegister));
    EXPECT_EQ(sim.terminate(), 0);
}

TEST(Links, LibmodbusTcpMasterTalksToTheSimulator)
{
    Simulator sim({"--modbus-tcp", "0", "--control", "--fault", "exception:code=6:every=3"});
    const std::string announced = sim.waitReady();
    const std::string prefix = "TCP 127.0.0.1:";
    ASSERT_EQ(announced.compare(0, prefix.size(), prefix), 0);
    // No unit id is set, so libmodbus sends its TCP default of 255, and the simulator is expected
    // to answer it.
    modbus_t *master = modbus_new_tcp("127.0.0.1", std::stoi(announced.substr(prefix.size())));
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(modbus_connect(master), 0);
    modbus_set_response_timeout(master, 5, 0);
    const std::uint16_t written[2] = {0x1234, 0xFFFF};
    std::uint16_t read[2] = {};
    EXPECT_EQ(modbus_write_registers(master, 20, 2, written), 2);
    EXPECT_EQ(modbus_read_registers(master, 20, 2, read), 2);
    EXPECT_EQ(std::vector<std::uint16_t>(read, read + 2),
              std::vector<std::uint16_t>(written, written + 2));
    EXPECT_EQ(modbus_write_bit(master, 3005, 1), -1); // the third request: busy
    // errno is read straight after the failed call, before another call can change it. Exception
    // code 6 arrives as EMBXSBUSY.
    EXPECT_EQ(errno, EMBXSBUSY);
    modbus_close(master);
    modbus_free(master);
    EXPECT_EQ(sim.command("get hreg 20 2"), "OK 4660 65535");
    // The injected exception takes the place of the write, so the coil was not set.
    EXPECT_EQ(sim.command("get coil 3005 1"), "OK 0");
    EXPECT_EQ(sim.terminate(), 0);
}

TEST(Lifetime, EndsWithTheProgramThatStartedIt)
{
    // A parent that starts the simulator and is then killed: the simulator
    // must not stay behind. Its stdout reaches its end when it has ended.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The forked process plays the program that starts the simulator, so it can be killed without
    // ending the test itself.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = PLCSIM_PATH, link[] = "--pty";
        char *argv[] = {program, link, nullptr};
        pid_t child = 0;
        // _exit leaves the forked copy without running the test program's own exit handling.
        if (posix_spawn(&child, PLCSIM_PATH, &actions, nullptr, argv, environ) != 0)
            _exit(1);
        for (;;)
            pause();
    }
    // The test's copy of the write end must go, or the end of output below would never come. The
    // forked parent holds another until it is killed; after that the simulator has the last one.
    close(out[1]);
    std::string seen;
    const Clock::time_point end = Clock::now() + Deadline;
    char chunk[256];
    pollfd fd{out[0], POLLIN, 0};
    // READY shows that the simulator is past its start-up, where it asks to be signalled when its
    // parent ends.
    while (seen.find("READY\n") == std::string::npos && poll(&fd, 1, RemainingMs(end)) > 0) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    ASSERT_NE(seen.find("READY\n"), std::string::npos) << seen;
    // SIGKILL gives the parent no chance to stop the simulator itself.
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    bool ended = false;
    // Other output may still arrive first; only a read of 0 bytes is the end. The same end time
    // covers both loops.
    while (!ended && poll(&fd, 1, RemainingMs(end)) > 0)
        ended = read(out[0], chunk, sizeof chunk) == 0;
    close(out[0]);
    EXPECT_TRUE(ended);
}

TEST(Links, LibmodbusMasterTalksToTheSimulator)
{
    Simulator sim({"--pty", "--control", "--stations", "7"});
    const std::string announced = sim.waitReady();
    ASSERT_EQ(announced.compare(0, 4, "PTY "), 0);
    // libmodbus opens and configures the terminal itself, so waitReady is used in place of openPty
    // and line_ stays unset.
    modbus_t *master = modbus_new_rtu(announced.substr(4).c_str(), 115200, 'N', 8, 1);
    ASSERT_NE(master, nullptr);
    // An RTU master needs a station before it can send requests, and 7 is the one station served
    // here.
    ASSERT_EQ(modbus_set_slave(master, 7), 0);
    ASSERT_EQ(modbus_connect(master), 0);
    modbus_set_response_timeout(master, 5, 0);
    const std::uint16_t written[3] = {0x0102, 0xA0B0, 0xFFFF};
    std::uint16_t read[3] = {};
    EXPECT_EQ(modbus_write_registers(master, 3010, 3, written), 3);
    EXPECT_EQ(modbus_read_registers(master, 3010, 3, read), 3);
    EXPECT_EQ(std::vector<std::uint16_t>(read, read + 3),
              std::vector<std::uint16_t>(written, written + 3));
    std::uint8_t bits[4] = {};
    // The last discrete input is 4095. Four inputs from 4092 just fit, while four from 4093 would
    // need 4096 and fail with an illegal address.
    EXPECT_EQ(modbus_read_input_bits(master, 4092, 4, bits), 4);
    EXPECT_EQ(modbus_read_input_bits(master, 4093, 4, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);
    modbus_close(master);
    modbus_free(master);
    EXPECT_EQ(sim.command("get hreg 3010 3"), "OK 258 41136 65535");
    EXPECT_EQ(sim.terminate(), 0);
}

TEST(CommandLine, RefusesBadOptionsAndLinksThatCannotOpen)
{
    // Status 2 means the command line was refused, 1 that it was accepted but the simulator failed
    // with an exception, here because the device cannot be opened, and 0 that help or the version
    // was printed.
    struct Case {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--pty", "--tcp", "0"}, 2},
        {{"--pty", "--stations", "1,0"}, 2},
        {{"--pty", "--fault", "bogus"}, 2},
        {{"--pty", "--fault", "late"}, 2},
        {{"--pty", "--fault", "exception:code=12"}, 2},
        {{"--pty", "--baud", "fast"}, 2},
        {{"--device", "/nonexistent/ttyS99"}, 1},
        {{"--modbus-tcp", "0", "--fault", "bad-crc"}, 2},
        {{"--help"}, 0},
        {{"--version"}, 0},
    };
    for (const Case &c : cases) {
        std::string text;
        for (const std::string &argument : c.arguments)
            text += argument + " ";
        SCOPED_TRACE(text);
        Simulator sim(c.arguments);
        EXPECT_EQ(sim.exitStatus(), c.status);
    }
}

} // namespace
