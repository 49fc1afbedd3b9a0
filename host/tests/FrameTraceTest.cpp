// What the frame trace says of each frame.

#include "tool/FrameTrace.h"
#include "runtime/FrameText.h"

#include "ReferenceCrc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using vtest::WithCrc;

// Builds a request as the driver would hand it out, with the station taken from the first frame
// byte; the frame must therefore not be empty. Fields not set here stay zero.
ComRequest RequestOf(const QByteArray &frame, qint32 replyLength)
{
    ComRequest request{};
    request.frame = frame;
    request.frameLength = static_cast<qint32>(frame.size());
    request.replyLength = replyLength;
    request.var.station = quint8(frame.at(0));
    return request;
}

// Runs each request and its reply through the two describing functions and compares the whole
// text, so a change of wording in either has to be made here too.
TEST(FrameTrace, DescribesEachRequestAndReply)
{
    // Seven bytes plus two of CRC make nine, so index 8 is the last CRC byte. Flipping one bit
    // there leaves the data readable: the values are still described, but with "CRC bad".
    QByteArray badCrc = WithCrc({1, 3, 4, 0x12, 0x34, 0, 7});
    badCrc[8] = static_cast<char>(badCrc[8] ^ 1);
    // replyLength is the length of a normal reply: reading two registers gives 3 header bytes + 4
    // data bytes + 2 CRC bytes = 9, and 16 coils give 3 + 2 + 2 = 7. In the first case 0x0B, 0xB8
    // is address 3000 and 0x12, 0x34 is 4660. The exception reply has 5 bytes where 7 were
    // expected, yet its text carries no remark on the length, unlike the cut-short reply in the
    // last case.
    const struct {
        QByteArray request;
        qint32 replyLength;
        QByteArray reply;
        const char *requestText, *replyText;
    } cases[] = {
        {WithCrc({1, 3, 0x0B, 0xB8, 0, 2}), 9, WithCrc({1, 3, 4, 0x12, 0x34, 0, 7}),
         "station 1 read holding registers 3000..3001, CRC ok",
         "station 1 holding registers, 4 bytes: 4660 7, CRC ok"},
        {WithCrc({2, 1, 0, 0, 0, 0x10}), 7, WithCrc({2, 1, 2, 0x05, 0x80}),
         "station 2 read coils 0..15, CRC ok", "station 2 coils, 2 bytes: 05 80, CRC ok"},
        {WithCrc({1, 5, 0, 3, 0xFF, 0}), 8, WithCrc({1, 5, 0, 3, 0xFF, 0}),
         "station 1 write coil 3 = on, CRC ok", "station 1 coil 3 = on written, CRC ok"},
        {WithCrc({1, 6, 0, 10, 0x12, 0x34}), 8, WithCrc({1, 6, 0, 10, 0x12, 0x34}),
         "station 1 write holding register 10 = 4660, CRC ok",
         "station 1 holding register 10 = 4660 written, CRC ok"},
        {WithCrc({1, 16, 0x0B, 0xB8, 0, 2, 4, 0x12, 0x34, 0x56, 0x78}), 8,
         WithCrc({1, 16, 0x0B, 0xB8, 0, 2}),
         "station 1 write holding registers 3000..3001, 4 bytes: 4660 22136, CRC ok",
         "station 1 holding registers 3000..3001 written, CRC ok"},
        {WithCrc({1, 4, 0, 0, 0, 1}), 7, WithCrc({1, 0x84, 2}),
         "station 1 read input registers 0..0, CRC ok",
         "station 1 exception 02 illegal data address, CRC ok"},
        {WithCrc({1, 3, 0, 0, 0, 2}), 9, badCrc, "station 1 read holding registers 0..1, CRC ok",
         "station 1 holding registers, 4 bytes: 4660 7, CRC bad"},
        {WithCrc({1, 3, 0, 0, 0, 2}), 9, QByteArray("\x01\x03\x04\x12", 4),
         "station 1 read holding registers 0..1, CRC ok",
         "station 1 holding registers, 4 bytes: (cut short), CRC bad, 4 bytes where 9 were "
         "expected"},
    };
    for (const auto &c : cases) {
        const ComRequest request = RequestOf(c.request, c.replyLength);
        EXPECT_EQ(host::DescribeRequest(request).toStdString(), c.requestText);
        EXPECT_EQ(host::DescribeReply(request.replyLength, c.reply).toStdString(), c.replyText);
    }
}

// Plays five exchanges into a trace that writes to a temporary file, then reads the file back.
// Four of them give a TX line and a line for the reply or time-out, the skipped one gives nothing,
// and the two discarded replies add one line each: 4 * 2 + 2 = 10.
TEST(FrameTrace, WritesOneLinePerFrameAndTheTimeOuts)
{
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    host::FrameTrace trace(out);
    const ComRequest request = RequestOf(WithCrc({1, 3, 0, 0, 0, 1}), 7);
    const QByteArray reply = WithCrc({1, 3, 2, 0, 9});
    const QByteArray none;
    VarInfo ok{};
    ok.status = 1;
    VarInfo failed{};
    failed.status = 41;
    // Times are in nanoseconds: t is one second, and t + 5000000 is 5 ms later.
    const qint64 t = 1000000000;
    const host::SentRequest sent = host::SentRequestOf(request);
    ASSERT_TRUE(trace.readsRequests());
    // Each request is shown to the trace before it goes out.
    trace.sending(request);
    // The arguments are the request, the reply bytes, the result, the start and end times, and
    // whether the request really went out.
    trace.exchanged({sent, reply, ok, t, t + 5000000, true});
    // A time-out whose reply came after it, 312 ms after the request.
    const std::vector<host::Discard> late{
        {host::Discard::Late, QByteArray("\xA5\xA5", 2), t + 312000000, 312000000}};
    trace.sending(request);
    // The 100.0 ms in the time-out line is the end time less the start time. The late reply is
    // passed along here as well, but its own line comes from the discarded call that follows, so
    // it appears once.
    trace.exchanged({sent, none, failed, t, t + 100000000, true, &late, 312000000});
    trace.discarded(late[0]);
    trace.sending(request);
    // sending was called for this request too, yet no TX line may appear for it. The TX line
    // therefore cannot be final until exchanged tells whether the frame went out.
    trace.exchanged({sent, none, failed, t, t, false}); // skipped: nothing went out
    // A stale reply thrown away before the reply of the next request, told
    // after it.
    const std::vector<host::Discard> stale{
        {host::Discard::Stale, QByteArray("\x5A", 1), t + 1000000, -1}};
    trace.sending(request);
    trace.exchanged({sent, reply, ok, t, t + 5000000, true, &stale});
    // The stale reply arrived 1 ms after the start, before the real one, but its line comes after
    // the RX line because discarded is called after exchanged.
    trace.discarded(stale[0]);
    // A reply taken at the wrong parity: the trace says what it points to.
    trace.sending(request);
    // The second byte, 0x20, is read as function 32, and the last two bytes do not match as a CRC.
    // With 5 bytes where 7 were expected, all three remarks end up on one line.
    trace.exchanged({sent, QByteArray("\x01\x20\x11\x00\x01", 5), failed, t, t, true});
    std::rewind(out);
    // Reading one byte less than the buffer holds keeps a terminating zero, which the failure
    // message below needs to print text as a string.
    char text[4096] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    const QStringList lines = QString::fromUtf8(text, static_cast<int>(length))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 10) << text;
    const char *const tails[] = {
        "TX 01 03 00 00 00 01 84 0A | station 1 read holding registers 0..0, CRC ok",
        "RX 01 03 02 00 09 78 42 | station 1 holding registers, 2 bytes: 9, CRC ok",
        "TX 01 03 00 00 00 01 84 0A | station 1 read holding registers 0..0, CRC ok",
        "-- | time-out: nothing in 100.0 ms",
        "RX A5 A5 | late reply discarded: 312.0 ms after the request (2 bytes)",
        "TX 01 03 00 00 00 01 84 0A | station 1 read holding registers 0..0, CRC ok",
        "RX 01 03 02 00 09 78 42 | station 1 holding registers, 2 bytes: 9, CRC ok",
        "RX 5A | stale reply discarded: it began before the request could have been answered",
        "TX 01 03 00 00 00 01 84 0A | station 1 read holding registers 0..0, CRC ok",
        "RX 01 20 11 00 01 | station 1 function 32, CRC bad, 5 bytes where 7 were expected "
        "[garbled reply (bad CRC): check baud and parity]"};
    // Only the ends are compared, because each line starts with a time that differs from run to
    // run.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(lines.at(i).endsWith(QLatin1String(tails[i]))) << lines.at(i).toStdString();
    // Microseconds since the trace began: the reply 5 ms after its request.
    EXPECT_EQ(
        lines.at(1).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toLongLong() -
            lines.at(0).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toLongLong(),
        5000);
}

} // namespace
