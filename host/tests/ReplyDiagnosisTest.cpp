// Failed exchanges read from the bytes that came back: exceptions and wrong
// answers by name, the rest by what is wrong with them.

#include "runtime/ReplyDiagnosis.h"

#include "ReferenceCrc.h"

#include <gtest/gtest.h>

namespace {

using vtest::WithCrc;

// A read of 4 holding registers from 5 (QW byte 10) at station 1.
ComRequest ReadRequest()
{
    ComRequest request{};
    request.frame = WithCrc({1, 3, 0, 5, 0, 4});
    request.frameLength = 8;
    request.replyLength = 13;
    request.var.station = 1;
    request.var.area = AreaQW;
    request.var.address = 10;
    request.var.count = 4;
    return request;
}

TEST(ReplyDiagnosis, NamesWhatCameBack)
{
    QByteArray badCrc = WithCrc({1, 3, 8, 0, 1, 0, 2, 0, 3, 0, 4});
    badCrc[12] = static_cast<char>(badCrc[12] ^ 0x10);
    const struct {
        QByteArray reply;
        const char *text;
    } cases[] = {
        {QByteArray(), "no reply \xe2\x80\x94 check baud, parity, station, wiring"},
        {WithCrc({1, 0x83, 1}), "exception 01 illegal function"},
        {WithCrc({1, 0x83, 2}), "exception 02 illegal data address"},
        {WithCrc({1, 0x83, 3}), "exception 03 illegal data value"},
        {WithCrc({1, 0x83, 4}), "exception 04 server device failure"},
        {WithCrc({1, 0x83, 0x0B}), "exception 0B gateway target device failed to respond"},
        // an exception followed by stray bytes is still one
        {WithCrc({1, 0x83, 6}) + QByteArray("\xA5\xA5", 2), "exception 06 server device busy"},
        {WithCrc({2, 0x83, 2}), "reply from another station (2)"},
        {WithCrc({7, 3, 8, 0, 1, 0, 2, 0, 3, 0, 4}), "reply from another station (7)"},
        {WithCrc({1, 4, 8, 0, 1, 0, 2, 0, 3, 0, 4}), "reply for another function (4)"},
        {badCrc, "bad CRC"},
        {WithCrc({1, 3, 8, 0, 1}), "reply of 7 bytes, 13 expected"},
        {QByteArray("\x01\x03\x08\x00", 4), "reply of 4 bytes, 13 expected"},
        // the request heard back on the line, alone or before the reply
        {WithCrc({1, 3, 0, 5, 0, 4}), "the request came back (an adapter echoing what it sends?)"},
        {WithCrc({1, 3, 0, 5, 0, 4}) + WithCrc({1, 3, 8, 0, 1, 0, 2, 0, 3, 0, 4}),
         "the request came back (an adapter echoing what it sends?)"},
        // an exception for another function is a broken reply, not an exception
        {WithCrc({1, 0x84, 2}), "reply for another function (132)"},
        // a bad CRC over bytes no answer to this request can have: a wrong baud
        // rate or parity (function, station, byte count), whatever the length
        {QByteArray("\x01\x20\x11\x00\x01\x00\x02\x33\x9A\x10", 10),
         "garbled reply (bad CRC): check baud and parity"},
        {QByteArray("\x01\x20\x08\x00\x01\x00\x02\x00\x03\x00\x04\x00\x00", 13),
         "garbled reply (bad CRC): check baud and parity"},
        {QByteArray("\x81\x03\x08\x00\x01\x00\x02\x00\x03\x00\x04\x00\x00", 13),
         "garbled reply (bad CRC): check baud and parity"},
        {QByteArray("\x01\x03\x10\x00\x01\x00\x02\x00\x03", 9),
         "garbled reply (bad CRC): check baud and parity"},
    };
    for (const auto &c : cases) {
        const host::ReplyDiagnosis diagnosis =
            host::DiagnoseReply(host::SentRequestOf(ReadRequest()), c.reply);
        EXPECT_EQ(diagnosis.text(), QString::fromUtf8(c.text)) << c.text;
        // It survives the trip through the variable's status slot.
        EXPECT_EQ(host::ReplyDiagnosis::unpacked(diagnosis.packed()).text(), diagnosis.text());
    }
    EXPECT_EQ(host::ReplyDiagnosis::unpacked(-1).problem, host::ReplyProblem::None);
}

TEST(ReplyDiagnosis, DescriptorRequestsExpectTheModbusFunctionOfTheirAccess)
{
    const struct {
        qint32 area, kind, count, function;
    } cases[] = {
        {AreaIX, 0, 1, 2}, {AreaQX, 0, 1, 1},  {AreaIW, 0, 1, 4}, {AreaMW, 0, 2, 3},
        {AreaQX, 1, 1, 5}, {AreaMX, 1, 3, 15}, {AreaQW, 1, 1, 6}, {AreaMW, 1, 2, 16},
    };
    for (const auto &c : cases) {
        ComRequest request{};
        request.frame = QByteArray(22, '\0'); // a descriptor frame carries no function code
        request.replyLength = 8;
        request.var.linkMode = 1;
        request.var.station = 3;
        request.var.area = c.area;
        request.var.requestKind = c.kind;
        request.var.count = c.count;
        const host::SentRequest sent = host::SentRequestOf(request);
        EXPECT_EQ(host::ExpectedFunction(sent), c.function) << c.area << " " << c.kind;
        EXPECT_EQ(host::DiagnoseReply(sent, WithCrc({3, 0x80 | c.function, 2})).text(),
                  QStringLiteral("exception 02 illegal data address"));
    }
}

} // namespace

namespace {

ComRequest Request(const QByteArray &frame, qint32 replyLength, qint32 kind, qint32 linkMode = 0)
{
    ComRequest request{};
    request.frame = frame;
    request.frameLength = frame.size();
    request.replyLength = replyLength;
    request.var.station = 1;
    request.var.requestKind = kind;
    request.var.linkMode = linkMode;
    request.var.area = kind == 0 ? AreaQX : AreaQW;
    request.var.count = 1;
    return request;
}

// Bytes as long as the reply expected, with a good CRC, that are not the
// reply: the read request itself heard back from the line, and a write's
// confirmation of something other than was sent. They never reach the
// driver; the diagnosis names them. The genuine replies pass.
TEST(ReplyDiagnosis, BytesThatAreNotTheReplyAreNamedAndKeptFromTheDriver)
{
    // A read of 24 coils expects 8 bytes: 3 data bytes, as long as its request.
    const QByteArray coilRead = WithCrc({1, 1, 0, 0, 0, 0x18});
    const QByteArray register6 = WithCrc({1, 6, 0, 0x0A, 0x12, 0x34});
    const QByteArray coil5 = WithCrc({1, 5, 0, 3, 0xFF, 0});
    const QByteArray registers16 = WithCrc({1, 0x10, 0, 0x0A, 0, 2, 4, 0, 1, 0, 2});
    const struct {
        const char *name;
        ComRequest request;
        QByteArray reply;
        bool taken;
        const char *text; // the diagnosis of a reply not taken
    } cases[] = {
        {"read echoed", Request(coilRead, 8, 0), coilRead, false,
         "the request came back (an adapter echoing what it sends?)"},
        {"read answered", Request(coilRead, 8, 0), WithCrc({1, 1, 3, 0xA5, 0, 0x0F}), true, ""},
        {"single register confirmed", Request(register6, 8, 1), register6, true, ""},
        {"single register, other value", Request(register6, 8, 1),
         WithCrc({1, 6, 0, 0x0A, 0x12, 0x35}), false,
         "the write's confirmation names another address, value or quantity than was sent"},
        {"single register, other register", Request(register6, 8, 1),
         WithCrc({1, 6, 0, 0x0B, 0x12, 0x34}), false,
         "the write's confirmation names another address, value or quantity than was sent"},
        // A late confirmation from another station, of the same write
        {"single register, another station", Request(register6, 8, 1),
         WithCrc({2, 6, 0, 0x0A, 0x12, 0x34}), false, "reply from another station (2)"},
        {"coil confirmed", Request(coil5, 8, 1), coil5, true, ""},
        {"coil, other state", Request(coil5, 8, 1), WithCrc({1, 5, 0, 3, 0, 0}), false,
         "the write's confirmation names another address, value or quantity than was sent"},
        {"registers confirmed", Request(registers16, 8, 1), WithCrc({1, 0x10, 0, 0x0A, 0, 2}), true,
         ""},
        {"registers, other quantity", Request(registers16, 8, 1), WithCrc({1, 0x10, 0, 0x0A, 0, 1}),
         false, "the write's confirmation names another address, value or quantity than was sent"},
        {"registers, other first register", Request(registers16, 8, 1),
         WithCrc({1, 0x10, 0, 0x0C, 0, 2}), false,
         "the write's confirmation names another address, value or quantity than was sent"},
        // A descriptor write is confirmed in the device's own terms.
        {"descriptor write", Request(QByteArray(23, '\x01'), 8, 1, 1),
         WithCrc({1, 0x10, 0, 0, 0, 1}), true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const host::SentRequest sent = host::SentRequestOf(c.request);
        EXPECT_EQ(host::MayBeTheReply(sent, c.reply.constData(), c.reply.size()), c.taken);
        if (!c.taken) {
            EXPECT_EQ(host::DiagnoseReply(sent, c.reply).text().toStdString(), std::string(c.text));
        }
    }
}

} // namespace
