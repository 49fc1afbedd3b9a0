#include "LineDiscipline.h"

namespace host {

namespace {

// Qt's waits take whole milliseconds: round up, so that a wait is never
// shorter than asked. A long wait is made in slices, so that a stop is seen.
qint32 WaitMs(qint64 ns)
{
    return static_cast<qint32>(
        qMin<qint64>((ns + NsPerMs - 1) / NsPerMs, LineDiscipline::StopCheckMs));
}

// Resizes only when the size changes: the reply of one request is mostly as
// long as that of the last, and a resize is a call into Qt every exchange.
void ResizeTo(QByteArray &bytes, qint32 size)
{
    if (bytes.size() != size)
        bytes.resize(size);
}

// The reply buffer keeps its capacity from exchange to exchange.
void MakeRoom(QByteArray &bytes, qint32 size)
{
    if (bytes.size() == size)
        return;
    if (bytes.capacity() < size)
        bytes.reserve(qMax(size, 256));
    bytes.resize(size);
}

} // namespace

LineDiscipline::LineDiscipline(Link &line, Clock &time, const DisciplineSettings &discipline)
    : link(line), clock(time), settings(discipline), framed(line.framed()),
      characterNs(CharacterTimeNs(line.line())), gapNs(FrameGapNs(line.line())),
      silenceNs(qMax(gapNs, line.replySilenceFloorNs()))
{
}

// A link that cannot be opened is tried again after a back-off time,
// doubling from ReopenFirstNs to ReopenLimitNs, so that a server that is gone
// is not asked to connect at every request.
bool LineDiscipline::reopen()
{
    if (clock.now() < reopenAt)
        return false;
    setActivity("opening the link");
    if (!link.open(&error)) {
        reopenLater();
        return false;
    }
    error.clear();
    reopenDelayNs = 0;
    quietSince = 0;
    replyMissing = false;
    return true;
}

void LineDiscipline::reopenLater()
{
    reopenDelayNs = reopenDelayNs == 0 ? ReopenFirstNs : qMin(2 * reopenDelayNs, ReopenLimitNs);
    reopenAt = clock.now() + reopenDelayNs;
}

bool LineDiscipline::discardLateReply()
{
    replyMissing = false;
    setActivity("watching the line for a late reply");
    char scratch[256];
    const qint64 began = clock.now();
    qint64 until = quietSince + settings.lateReplyWatch() * NsPerMs;
    // A late reply that begins at the watch's last moment is one frame long.
    const qint64 limit = until + LongestRtuFrame * characterNs + silenceNs;
    qint64 thrown = 0;
    for (;;) {
        const qint64 now = clock.now();
        if (now >= until)
            return true;
        if (stopping()) {
            cutShort = true;
            return false;
        }
        const qint32 got = link.read(scratch, sizeof scratch, WaitMs(until - now));
        if (got < 0) {
            noteLinkFailed();
            return false;
        }
        // A late reply that began in the guard time is swallowed to its end,
        // and the frame gap before the next request counts from its last byte.
        if (got > 0) {
            quietSince = clock.now();
            until = qMax(until, quietSince + silenceNs);
            thrown += got;
            tellDiscarded(scratch, got);
            if (thrown > FloodBytes || until > limit)
                return flooded(thrown, quietSince - began);
        }
    }
}

// A flooded line is a failed link: closed, and opened again after the
// back-off, so that the flood is seen (and the station not hammered) for a
// while before the next try.
bool LineDiscipline::flooded(qint64 bytes, qint64 ns)
{
    link.close();
    error = QStringLiteral("link %1: %2").arg(link.name(), FloodText(bytes, ns));
    reopenLater();
    return false;
}

void LineDiscipline::tellDiscarded(const char *bytes, qint32 size)
{
    if (!observers)
        return;
    for (ExchangeObserver *observer : *observers)
        observer->discarded(bytes, size, quietSince);
}

qint32 LineDiscipline::exchange(const char *frame, qint32 frameLength, qint32 replyLength,
                                QByteArray &reply)
{
    cutShort = false;
    if (!link.isOpen() && !reopen())
        return waitOutTimeout(reply);
    // A link that fails on the way is not used again until it is open.
    if (replyMissing && !framed && !discardLateReply())
        return nothingSent(reply);
    if (settings.silence && !framed)
        keepFrameGap();
    setActivity("sending a request");
    if (!link.drain() || !link.write(frame, frameLength))
        return writeFailed(reply);
    const qint64 written = clock.now();
    sentNs = written + characterNs * frameLength;
    if (replyLength <= 0)
        return waitTurnaround(reply);
    return collect(replyLength, written, sentNs + settings.responseTimeoutMs * NsPerMs, reply);
}

// The rarer paths of an exchange, each in a function of its own, so that the
// common one stays short.

// While the link stays down.
qint32 LineDiscipline::waitOutTimeout(QByteArray &reply)
{
    setActivity("waiting while the link is down");
    reply.resize(0);
    sentNs = clock.now();
    cutShort = !waitUnlessStopped(sentNs + settings.responseTimeoutMs * NsPerMs);
    endedNs = clock.now();
    return 0;
}

bool LineDiscipline::waitUnlessStopped(qint64 time)
{
    while (!stopping()) {
        if (clock.now() >= time)
            return true;
        clock.idleUntil(time);
    }
    return false;
}

void LineDiscipline::keepFrameGap()
{
    const qint64 quietEnough = quietSince + gapNs;
    if (clock.now() < quietEnough)
        clock.sleepUntil(quietEnough);
}

qint32 LineDiscipline::writeFailed(QByteArray &reply)
{
    noteLinkFailed();
    return nothingSent(reply);
}

qint32 LineDiscipline::nothingSent(QByteArray &reply)
{
    reply.resize(0);
    quietSince = clock.now();
    sentNs = endedNs = quietSince;
    return 0;
}

// A broadcast: nobody answers.
qint32 LineDiscipline::waitTurnaround(QByteArray &reply)
{
    setActivity("waiting out the turnaround after a broadcast");
    reply.resize(0);
    cutShort = !waitUnlessStopped(sentNs + settings.turnaroundMs * NsPerMs);
    quietSince = clock.now();
    endedNs = quietSince;
    return 0;
}

// A link that failed by itself is opened again for the next exchange; one
// that a peer flooded after the back-off.
void LineDiscipline::noteLinkFailed()
{
    const QString why = link.failure();
    if (why.isEmpty()) {
        error = QStringLiteral("link %1 failed").arg(link.name());
        return;
    }
    error = QStringLiteral("link %1: %2").arg(link.name(), why);
    reopenLater();
}

qint32 LineDiscipline::collect(qint32 replyLength, qint64 now, qint64 deadline, QByteArray &reply)
{
    setActivity("waiting for a reply");
    MakeRoom(reply, replyLength);
    const qint32 received = receive(reply.data(), replyLength, now, deadline);
    ResizeTo(reply, received);
    replyMissing = received == 0;
    // A connection that is open on this side only answers nothing: it is
    // made again for the next request.
    if (replyMissing && framed)
        link.close();
    return received;
}

inline qint32 LineDiscipline::receive(char *data, qint32 replyLength, qint64 now, qint64 deadline)
{
    qint32 received = 0;
    qint64 lastByte = 0;
    for (;;) {
        // The time-out is for the reply to begin; one that has begun runs
        // on while its bytes keep coming (a long reply at a low baud rate
        // takes a good part of a second on the line).
        const qint64 until = received == 0 ? deadline : lastByte + silenceNs;
        if (now >= until)
            break;
        const qint32 got = link.read(data + received, replyLength - received, WaitMs(until - now));
        now = clock.now();
        if (got < 0) {
            noteLinkFailed();
            break;
        }
        if (got > 0) {
            received += got;
            lastByte = now;
            if (received >= replyLength || framed)
                break;
        } else if (stopping()) {
            cutShort = true;
            break;
        }
    }
    endedNs = now;
    quietSince = received > 0 ? lastByte : endedNs;
    return received;
}

} // namespace host
