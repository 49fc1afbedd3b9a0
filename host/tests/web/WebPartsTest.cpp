// The web view's own parts: its trace shows what --trace writes and keeps a
// bounded number of lines, saying what a stream missed; the trends' history
// stays bounded over an hour and keeps the newest samples in full.

#include "tool/FrameTrace.h"
#include "web/TraceFeed.h"
#include "web/TrendHistory.h"

#include "ReferenceCrc.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using vtest::WithCrc;

ComRequest RequestOf(const QByteArray &frame, qint32 replyLength)
{
    ComRequest request{};
    request.frame = frame;
    request.frameLength = static_cast<qint32>(frame.size());
    request.replyLength = replyLength;
    request.var.station = quint8(frame.at(0));
    return request;
}

// The text after the time column, which counts from each trace's own start.
QString AfterTime(const QString &line)
{
    return line.trimmed().section(QLatin1Char(' '), 1);
}

struct Exchange {
    QByteArray request;
    qint32 replyLength;
    QByteArray reply;
    qint32 status;
    bool transmitted;
    const host::WireFrames *wire = nullptr; // Modbus TCP: the messages on the wire
};

TEST(WebTrace, ShowsTheLinesOfTheFrameTrace)
{
    // A Modbus TCP exchange, with a message of another transaction thrown away.
    host::WireFrames tcp;
    tcp.sent = QByteArray::fromHex("000700000006010300000001");
    tcp.received = QByteArray::fromHex("00070000000501030200 09");
    tcp.thrown = {QByteArray::fromHex("00060000000501030200 08")};
    QByteArray longReply = WithCrc({1, 3, 4, 0, 1, 0, 2});
    longReply.append(QByteArray(400, '\xA5')); // a flooded line: more than a frame
    const Exchange exchanges[] = {
        {WithCrc({1, 3, 0, 0, 0, 1}), 7, WithCrc({1, 3, 2, 0, 9}), 1, true},
        {WithCrc({2, 4, 0, 0, 0, 1}), 7, QByteArray(), 41, true},          // time-out
        {WithCrc({1, 3, 0, 0, 0, 1}), 7, WithCrc({1, 0x83, 2}), 42, true}, // exception
        {WithCrc({3, 3, 0, 0, 0, 1}), 7, QByteArray(), 41, false},         // skipped: no line
        {WithCrc({1, 3, 0, 0, 0, 2}), 9, WithCrc({2, 3, 4, 0, 1, 0, 2}), 43, true}, // other station
        {WithCrc({0, 6, 0, 1, 0, 5}), 0, QByteArray(), 1, true},                    // broadcast
        {WithCrc({1, 3, 0, 0, 0, 1}), 7, WithCrc({1, 3, 2, 0, 9}), 1, true, &tcp},
        {WithCrc({1, 3, 0, 0, 0, 2}), 9, longReply, 43, true},
    };
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    host::FrameTrace file(out);
    host::TraceFeed feed(false, 100);
    ASSERT_FALSE(feed.readsRequests()); // a Modbus frame says all of it
    const qint64 t = 1000000000;
    for (const Exchange &e : exchanges) {
        const ComRequest request = RequestOf(e.request, e.replyLength);
        const host::SentRequest sent = host::SentRequestOf(request);
        VarInfo result{};
        result.status = e.status;
        host::ExchangeEvent event{sent, e.reply, result, t, t + 4000000, e.transmitted};
        event.wire = e.wire;
        file.sending(request);
        file.exchanged(event);
        feed.exchanged(event);
    }
    const host::Discard late{host::Discard::Late, QByteArray("\xA5\xA5", 2), t, 300000000};
    file.discarded(late);
    feed.discarded(late);
    feed.compose();

    std::rewind(out);
    QByteArray written;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
        written.append(chunk, qint32(n));
    std::fclose(out);
    const QStringList fileLines =
        QString::fromUtf8(written).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    quint64 skipped = 0;
    const QVector<host::TraceFeed::Line> lines = feed.since(0, 100, &skipped);
    EXPECT_EQ(skipped, 0u);
    ASSERT_EQ(lines.size(), fileLines.size()) << written.toStdString();
    for (qint32 i = 0; i < lines.size(); ++i) {
        const host::TraceFeed::Line &line = lines.at(i);
        EXPECT_EQ(line.seq, quint64(i + 1));
        if (i == lines.size() - 2) {
            // The flooded reply is cut to a frame's size, and says so.
            EXPECT_TRUE(line.text.endsWith(QLatin1String("(409 bytes, the first 264 shown)")))
                << line.text.toStdString();
            continue;
        }
        EXPECT_EQ(AfterTime(line.text).toStdString(), AfterTime(fileLines.at(i)).toStdString());
    }
    // On Modbus TCP the messages as they were on the wire, MBAP header and all.
    const auto shown = [&](const char *part) {
        for (const host::TraceFeed::Line &line : lines) {
            if (line.text.contains(QLatin1String(part)))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(shown("TX 00 07 00 00 00 06 01 03 00 00 00 01 | transaction 7, length 6, unit 1"));
    EXPECT_TRUE(shown("transaction 6 is not the request's 7, thrown away"));
    // Station and direction, for the page's filters.
    EXPECT_EQ(lines.at(2).station, 2);
    EXPECT_EQ(lines.at(3).direction, QStringLiteral("--"));
    EXPECT_EQ(lines.last().station, -1); // late bytes belong to no request
}

TEST(WebTrace, KeepsTheNewestLinesAndCountsWhatAStreamMissed)
{
    host::TraceFeed feed(false, 50);
    const ComRequest request = RequestOf(WithCrc({1, 3, 0, 0, 0, 1}), 7);
    const host::SentRequest sent = host::SentRequestOf(request);
    const QByteArray reply = WithCrc({1, 3, 2, 0, 9});
    VarInfo ok{};
    ok.status = 1;
    for (qint32 i = 0; i < 40; ++i) // 80 lines: 30 are no longer kept
        feed.exchanged({sent, reply, ok, i, i + 1, true});
    feed.compose();
    ASSERT_EQ(feed.lastSeq(), 80u);
    const struct {
        quint64 after;
        qint32 max;
        qint32 given;
        quint64 skipped;
        quint64 first;
    } cases[] = {
        {0, 100, 50, 30, 31},  // a new stream: what is kept
        {70, 100, 10, 0, 71},  // a stream that kept up
        {70, 4, 4, 6, 77},     // ... but may take only four now: the newest
        {10, 200, 50, 20, 31}, // a stream that fell behind what is kept
        {80, 10, 0, 0, 0},     // nothing new
    };
    for (const auto &c : cases) {
        quint64 skipped = 99;
        const QVector<host::TraceFeed::Line> lines = feed.since(c.after, c.max, &skipped);
        EXPECT_EQ(lines.size(), c.given) << "after " << c.after << " max " << c.max;
        EXPECT_EQ(skipped, c.skipped) << "after " << c.after << " max " << c.max;
        if (!lines.isEmpty()) {
            EXPECT_EQ(lines.first().seq, c.first);
            EXPECT_EQ(lines.last().seq, 80u);
        }
    }
}

TEST(WebTrace, ExchangesBeyondTheCaptureBufferAreCountedNotWaitedFor)
{
    host::TraceFeed feed(false, 10000);
    const ComRequest request = RequestOf(WithCrc({1, 3, 0, 0, 0, 1}), 7);
    const host::SentRequest sent = host::SentRequestOf(request);
    const QByteArray reply = WithCrc({1, 3, 2, 0, 9});
    VarInfo ok{};
    ok.status = 1;
    // The web side composes nothing for a while: the buffer takes its fill.
    const qint32 slots = host::TraceFeed::CaptureSlots;
    for (qint32 i = 0; i < slots + 476; ++i)
        feed.exchanged({sent, reply, ok, i, i + 1, true});
    EXPECT_EQ(feed.overflowed(), 476u);
    feed.compose();
    quint64 skipped = 0;
    const QVector<host::TraceFeed::Line> lines = feed.since(0, 10000, &skipped);
    ASSERT_EQ(lines.size(), 1 + 2 * slots);
    EXPECT_TRUE(lines.first().text.contains(QLatin1String("476 exchanges not traced")))
        << lines.first().text.toStdString();
    // Once composed, the buffer takes exchanges again; the count stays.
    feed.exchanged({sent, reply, ok, 0, 1, true});
    feed.compose();
    EXPECT_EQ(feed.lastSeq(), quint64(lines.size() + 2));
    EXPECT_EQ(feed.overflowed(), 476u);
}

TEST(TrendHistory, AnHourAtTenHertzStaysBoundedWithTheNewestInFull)
{
    const qint32 points = 3600;
    const qint64 spanMs = 3600 * 1000;
    host::TrendHistory history(2, points, spanMs);
    const qint64 start = 1700000000000;
    const qint64 stepMs = 100;
    const qint32 samples = 2 * 36000; // two hours of series 0
    for (qint32 i = 0; i < samples; ++i) {
        history.add(0, start + i * stepMs, double(i));
        ASSERT_LE(history.series(0).size(), history.pointLimit()) << "after " << i << " samples";
    }
    EXPECT_LE(history.pointLimit(), points + 1);
    const QVector<host::TrendHistory::Point> kept = history.series(0);
    const qint64 newest = start + (samples - 1) * stepMs;
    EXPECT_EQ(kept.last().atMs, newest);
    // The whole hour, and no more: the oldest within one slice of its start.
    EXPECT_GE(kept.first().atMs, newest - spanMs);
    EXPECT_LE(kept.first().atMs, newest - spanMs + 2 * spanMs / (points / 2));
    for (qint32 i = 1; i < kept.size(); ++i) {
        ASSERT_LT(kept.at(i - 1).atMs, kept.at(i).atMs);
        // No gap wider than two slices anywhere in the hour.
        ASSERT_LE(kept.at(i).atMs - kept.at(i - 1).atMs, 2 * spanMs / (points / 2)) << i;
    }
    // The newest half at the rate it came; the values are those given.
    for (qint32 i = kept.size() - points / 2 + 1; i < kept.size(); ++i) {
        EXPECT_EQ(kept.at(i).atMs - kept.at(i - 1).atMs, stepMs);
        EXPECT_EQ(kept.at(i).value, double((kept.at(i).atMs - start) / stepMs));
    }
    // The other series is untouched; a sample not newer than the last, and
    // a series that does not exist, are ignored.
    EXPECT_TRUE(history.series(1).isEmpty());
    history.add(0, newest, -1);
    history.add(5, newest + 1, 1);
    EXPECT_EQ(history.series(0).last().value, double(samples - 1));
}

} // namespace
