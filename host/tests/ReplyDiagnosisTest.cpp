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
