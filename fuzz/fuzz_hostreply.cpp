// The host's reply handling: a run of exchanges of the master's line
// discipline against a link whose every byte, arrival time, failure and
// stale input comes from the fuzzer (on a clock that moves only when the
// discipline waits), each reply then diagnosed as the host does after a
// failed exchange. Checked after every exchange:
//   - what was received is what the reply holds, never more than asked for,
//     nothing for a broadcast;
//   - the exchange ended in a bounded time on the clock, however the input
//     trickles or floods (no wait without its bound);
//   - the diagnosis can be told (a text for every problem) and survives
//     its packing into one number;
//   - the checks of whether the bytes may be handed to the driver run on
//     them without reading past them.
#include "FakeLink.h"
#include "runtime/LineDiscipline.h"
#include "runtime/ReplyDiagnosis.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "vantrell fuzz invariant broken: %s\n", what);
    std::abort();
}

struct FramedLink : hosttest::ScriptedLink {
    using ScriptedLink::ScriptedLink;
    bool framed() const override { return true; }
};

constexpr qint32 Bauds[] = {1200, 9600, 19200, 115200};

// Bytes with a CRC of their own now and then, so that replies get past the
// first checks.
QByteArray Frame(FuzzedDataProvider &in, size_t most)
{
    const std::string raw = in.ConsumeRandomLengthString(most);
    QByteArray bytes(raw.data(), static_cast<int>(raw.size()));
    if (bytes.size() >= 2 && in.ConsumeBool()) {
        quint16 crc = 0xFFFF;
        for (qint32 i = 0; i < bytes.size() - 2; ++i) {
            crc ^= quint8(bytes.at(i));
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        }
        bytes[bytes.size() - 2] = char(crc & 0xFF);
        bytes[bytes.size() - 1] = char(crc >> 8);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using host::NsPerMs;
    FuzzedDataProvider in(data, size);
    hosttest::FakeClock clock;
    host::LineSettings line;
    line.baud = in.PickValueInArray(Bauds);
    line.parity = in.PickValueInArray({'N', 'E', 'O'});
    const qint64 floorNs = in.ConsumeBool() ? 20 * NsPerMs : 0;
    host::DisciplineSettings settings;
    settings.silence = in.ConsumeBool();
    settings.responseTimeoutMs = in.ConsumeIntegralInRange<qint32>(1, 2000);
    settings.turnaroundMs = in.ConsumeIntegralInRange<qint32>(0, 500);
    settings.lateReplyWatchMs = in.ConsumeIntegralInRange<qint32>(-1, 2000);
    const bool framed = in.ConsumeBool();
    hosttest::ScriptedLink plain(clock, line, floorNs);
    FramedLink numbered(clock, line, floorNs);
    hosttest::ScriptedLink &link = framed ? numbered : plain;
    host::LineDiscipline discipline(link, clock, settings);
    const qint64 characterNs = host::CharacterTimeNs(line);
    const qint64 silenceNs = qMax(host::FrameGapNs(line), floorNs);

    QByteArray reply;
    for (int exchange = 0; exchange < 12 && in.remaining_bytes() > 0; ++exchange) {
        const QByteArray frame = Frame(in, 260);
        if (frame.isEmpty())
            break;
        const qint32 replyLength = in.ConsumeIntegralInRange<qint32>(0, 300);
        QList<hosttest::Part> parts;
        const int count = in.ConsumeIntegralInRange<int>(0, 8);
        qint64 at = 0;
        for (int i = 0; i < count; ++i) {
            at += in.ConsumeIntegralInRange<qint64>(0, 3000) * NsPerMs / 10;
            parts.append(hosttest::Part{at, Frame(in, 300)});
        }
        link.answerNext(parts);
        link.stale = Frame(in, 64);
        link.failReads = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        link.openSucceeds = in.ConsumeIntegralInRange<int>(0, 7) != 0;

        const qint64 before = clock.time;
        const qint32 received =
            discipline.exchange(frame.constData(), frame.size(), replyLength, reply);
        const qint64 took = clock.time - before;
        Require(received >= 0 && received == reply.size(), "received is not what the reply holds");
        Require(received <= replyLength, "more received than asked for");
        // Every wait has its bound: the watches of a silent station (a few
        // time-outs at most), the frame gap, the request on the line, the
        // reply's time-out and its bytes, each at most one silence apart, a
        // flood's longest frame, the turnaround and a reopen's wait.
        const qint64 boundNs = 12 * qint64(settings.responseTimeoutMs) * NsPerMs +
                               qint64(qMax(settings.lateReplyWatchMs, 0)) * NsPerMs * 2 +
                               qint64(settings.turnaroundMs) * NsPerMs +
                               (frame.size() + 4 * host::LongestRtuFrame) * characterNs +
                               (replyLength + 4) * (silenceNs + NsPerMs) + 2000 * NsPerMs;
        Require(took >= 0 && took <= boundNs, "an exchange without its bound");

        host::SentRequest sent{};
        sent.scope = host::RequestScope{
            in.ConsumeIntegralInRange<qint32>(-1, 6), in.ConsumeIntegral<qint32>(),
            frame.isEmpty() ? 0 : quint8(frame.at(0)), in.ConsumeIntegralInRange<qint32>(-1, 300),
            in.ConsumeIntegralInRange<qint32>(0, 1)};
        sent.linkMode = in.ConsumeIntegralInRange<qint32>(0, 1);
        sent.frameLength = frame.size();
        sent.replyLength = replyLength;
        sent.frame = frame.constData();
        host::MayBeTheReply(sent, reply.constData(), received);
        const host::ReplyDiagnosis diagnosis = host::DiagnoseReply(sent, reply);
        Require(diagnosis.problem == host::ReplyProblem::None || !diagnosis.text().isEmpty(),
                "a problem without a text");
        const host::ReplyDiagnosis back = host::ReplyDiagnosis::unpacked(diagnosis.packed());
        Require(back.problem == diagnosis.problem, "a diagnosis that does not survive its packing");
        if (diagnosis.problem != host::ReplyProblem::TooLate)
            Require(back.code == qBound(0, diagnosis.code, 255) &&
                        back.received == qBound(0, diagnosis.received, 255) &&
                        back.expected == qBound(0, diagnosis.expected, 255),
                    "a diagnosis whose numbers do not survive their packing");
    }
    return 0;
}
