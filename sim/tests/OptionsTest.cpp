// The simulator's command line: the same syntax as the host's (--opt value
// and --opt=value), and a message naming the option for every refusal.

#include "Options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using plcsim::LinkKind;
using plcsim::Options;

// Runs the simulator's option parser in-process on short argument lists and checks either the
// filled Options fields or the start of the error text. Parse puts a program name in front, so the
// lists hold just the words a user would type after it. The parser writes into the Options object
// it is given, so a test that parses twice resets that object in between.
bool Parse(std::initializer_list<const char *> words, Options &options, std::string &error)
{
    QStringList arguments{QStringLiteral("vantrell-plcsim")};
    for (const char *word : words)
        arguments.append(QString::fromLatin1(word));
    return plcsim::ParseOptions(arguments, options, error);
}

TEST(Options, AcceptBothValueForms)
{
    Options options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--device=/dev/ttyUSB0", "--baud", "19200", "--parity=E", "--stop=2",
               "--stations=3,1,3", "--fault", "silent:every=2", "--fault=late:ms=5", "--trace"},
              options, error))
        << error;
    EXPECT_EQ(options.link, LinkKind::Device);
    EXPECT_EQ(options.device, "/dev/ttyUSB0");
    EXPECT_EQ(options.baud, 19200);
    EXPECT_EQ(options.parity, 'E');
    EXPECT_EQ(options.stopBits, 2);
    // A repeated station is dropped and the order of first mention is kept: 3,1,3 becomes 3,1.
    EXPECT_EQ(options.stations, (std::vector<int>{3, 1}));
    ASSERT_EQ(options.faults.size(), 2u);
    EXPECT_EQ(options.faults[0].every, 2u);
    EXPECT_EQ(options.faults[1].ms, 5u);
    EXPECT_TRUE(options.trace);
    // No framing option was given, so a serial device falls back to RTU frames.
    EXPECT_EQ(options.framing(), plcsim::Framing::Rtu);
}

TEST(Options, ModbusTcpFramesWithMbap)
{
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--modbus-tcp=0", "--fault", "exception:code=2"}, options, error)) << error;
    EXPECT_EQ(options.link, LinkKind::ModbusTcp);
    EXPECT_EQ(options.framing(), plcsim::Framing::Mbap);
    // The assignment resets the object and passes that same object on. Without the reset, the
    // Modbus TCP link of the first parse would still be in it when --pty is parsed.
    ASSERT_TRUE(Parse({"--pty", "--descriptor"}, options = Options(), error)) << error;
    EXPECT_EQ(options.framing(), plcsim::Framing::Descriptor);
}

TEST(Options, RefusalsNameTheOptionAndTheAllowedValues)
{
    struct Case {
        std::initializer_list<const char *> words;
        const char *message;
    } cases[] = {
        {{}, "give exactly one of --pty, --device PATH, --tcp PORT, --modbus-tcp PORT"},
        {{"--pty", "--tcp", "0"}, "give exactly one of"},
        {{"--pty", "--baud", "fast"}, "--baud: 'fast' is not a number 50..4000000"},
        {{"--pty", "--baud"}, "missing value after '--baud'"},
        {{"--pty=yes"}, "unexpected value after '--pty'"},
        {{"--pty", "--parity", "X"}, "--parity: 'X' is not one of N, E, O"},
        {{"--pty", "--stations", "1,0"}, "--stations: '0' is not a station 1..247"},
        {{"--pty", "--gap", "0"}, "--gap: '0' is not milliseconds above 0"},
        {{"--pty", "--fault", "bogus"}, "--fault: unknown fault 'bogus'"},
        {{"--pty", "--fault", "late"}, "--fault: fault late needs ms=M"},
        {{"--pty", "--fault", "exception:code=12"}, "--fault: code=12: expected a number 1..11"},
        {{"--modbus-tcp", "0", "--fault", "bad-crc"}, "--fault bad-crc: Modbus TCP frames carry"},
        {{"--modbus-tcp", "0", "--descriptor"}, "--descriptor: descriptor frames are not"},
        {{"--pty", "--frob"}, "unknown option 'frob'"},
        {{"--pty", "extra"}, "unexpected argument 'extra'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(c.words, options, error));
        // Just the beginning is compared, since a table entry may stop before the full message
        // does. An error shorter than its entry does not match, and the real text is printed on
        // failure.
        EXPECT_EQ(error.compare(0, std::string(c.message).size(), c.message), 0) << error;
    }
}

// An empty command line is refused for want of a link, but these two options are accepted without
// one.
TEST(Options, HelpAndVersionNeedNoLink)
{
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--help"}, options, error));
    EXPECT_TRUE(options.help);
    ASSERT_TRUE(Parse({"--version"}, options = Options(), error));
    EXPECT_TRUE(options.version);
    // The 16 characters are the program name and the space after it, so the test does not depend
    // on the version that follows.
    EXPECT_EQ(plcsim::VersionText().compare(0, 16, "vantrell-plcsim "), 0);
}

} // namespace
