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
      silenceNs(qMax(gapNs, line.replySilenceFloorNs())), paced(line.paced())
{
}

// A link that cannot be opened is tried again after a back-off time,
// doubling from ReopenFirstNs to ReopenLimitNs, so that a server that is gone
// is not asked to connect at every request, and one that is back is found
// within a second.
bool LineDiscipline::reopen()
{
    if (clock.now() < reopenAt)
        return false;
    setActivity("opening the link");
    if (!link.open(&error)) {
        reopenLater();
        error += QStringLiteral("; trying again in %1 s")
                     .arg(double(reopenDelayNs) / (1000 * NsPerMs), 0, 'f', 2);
        return false;
    }
    error.clear();
    reopenDelayNs = 0;
    quietSince = 0;
    return true;
}

void LineDiscipline::reopenLater()
{
    reopenDelayNs = reopenDelayNs == 0 ? ReopenFirstNs : qMin(2 * reopenDelayNs, ReopenLimitNs);
    reopenAt = clock.now() + reopenDelayNs;
}

// The watch after a silent exchange: the set time, or as long as the
// station's learnt lateness (with a quarter more and the silence that ends
// a reply) needs, but at most LearnedWatchLimit response time-outs.
qint64 LineDiscipline::watchEnd() const
{
    const qint64 least = quietSince + settings.lateReplyWatch() * NsPerMs;
    const qint64 learntNs = learnt[station].lateNs;
    if (learntNs == 0)
        return least;
    const qint64 covered = sentNs + learntNs + learntNs / 4 + silenceNs;
    const qint64 limit = quietSince + LearnedWatchLimit * settings.responseTimeoutMs * NsPerMs;
    return qMax(least, qMin(covered, limit));
}

// A station seen late: its watch covers the longest lateness seen lately.
void LineDiscipline::learn(qint32 late, qint64 lateness)
{
    Learnt &entry = learnt[late & 0xFF];
    entry.lateNs = qMax(entry.lateNs, lateness);
    entry.cleanRuns = 0;
}

// A station that has been fast (or silent) again for a while needs less.
void LineDiscipline::forgetSlowly(qint32 fast)
{
    Learnt &entry = learnt[fast & 0xFF];
    if (entry.lateNs == 0 || ++entry.cleanRuns < LearnedDecayRuns)
        return;
    entry.cleanRuns = 0;
    entry.lateNs = entry.lateNs / 2 < NsPerMs ? 0 : entry.lateNs / 2;
}

bool LineDiscipline::discardLateReply()
{
    setActivity("watching the line for a late reply");
    return watchLine(watchEnd(), station, sentNs);
}

// A station that went silent without its reply being seen may still answer,
// later than the watch: a different request to it (its next block, whose
// reply may have the same shape) waits until that reply could no longer
// begin, as long after the silent request as the longest watch reaches,
// and what arrives meanwhile is that reply. Its own request sent again (a
// retry) needs no wait: the late reply is its answer as well. Requests to
// other stations go on meanwhile, their replies carry another station.
bool LineDiscipline::holdOffSilentStation(const char *frame, qint32 frameLength)
{
    Silent &silent = silentOf[station];
    if (silent.sentNs == 0)
        return true;
    if (silent.frame == QByteArray::fromRawData(frame, frameLength))
        return true;
    const qint64 until =
        silent.sentNs + (1 + LearnedWatchLimit) * settings.responseTimeoutMs * NsPerMs;
    const qint64 sentBefore = silent.sentNs;
    silent.sentNs = 0;
    if (clock.now() >= until)
        return true;
    setActivity("waiting out a silent station's late reply");
    return watchLine(until, station, sentBefore);
}

// Watches the line until `until` (or the end of what began by then): bytes
// are the late reply of the request to `late` that left at `requestSentNs`,
// learnt and thrown away.
bool LineDiscipline::watchLine(qint64 until, qint32 late, qint64 requestSentNs)
{
    char scratch[256];
    const qint64 began = clock.now();
    qint64 firstNs = -1;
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
            if (firstNs < 0) {
                firstNs = quietSince - requestSentNs;
                learn(late, firstNs);
                if (requestSentNs == sentNs)
                    lateNs = firstNs;
                else
                    heldOffLateNs = firstNs;
            }
            thrown += got;
            keepDiscarded(Discard::Late, scratch, got, quietSince);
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

// Bytes of one late or stale reply may come in several reads: they are kept
// as one piece.
void LineDiscipline::keepDiscarded(Discard::Kind kind, const char *bytes, qint32 size, qint64 at)
{
    if (!thrownAway.empty() && thrownAway.back().kind == kind && kind == Discard::Late)
        thrownAway.back().bytes.append(bytes, size);
    else
        thrownAway.push_back(
            Discard{kind, QByteArray(bytes, size), at, lateNs >= 0 ? lateNs : heldOffLateNs});
}

// Stale bytes are swallowed to the silence that ends them; they were the
// late reply of the last request that went without its reply, whose station
// is learnt as late by that much.
bool LineDiscipline::discardStaleReply(const char *bytes, qint32 size, qint64 now)
{
    setActivity("discarding a stale reply");
    if (missingSentNs > 0)
        learn(missingStation, now - missingSentNs);
    thrownAway.push_back(Discard{Discard::Stale, QByteArray(bytes, size), now, -1});
    const qint64 began = now;
    qint64 until = now + silenceNs;
    qint64 thrown = size;
    char scratch[256];
    while (now < until) {
        if (stopping()) {
            cutShort = true;
            return false;
        }
        const qint32 got = link.read(scratch, sizeof scratch, WaitMs(until - now));
        now = clock.now();
        if (got < 0) {
            noteLinkFailed();
            return false;
        }
        if (got > 0) {
            thrownAway.back().bytes.append(scratch, got);
            thrown += got;
            until = now + silenceNs;
            if (thrown > FloodBytes)
                return flooded(thrown, now - began);
        }
    }
    quietSince = until - silenceNs;
    return true;
}

qint32 LineDiscipline::exchange(const char *frame, qint32 frameLength, qint32 replyLength,
                                QByteArray &reply)
{
    cutShort = false;
    lateNs = -1;
    heldOffLateNs = -1;
    if (!thrownAway.empty())
        thrownAway.clear();
    station = frameLength > 0 ? quint8(frame[0]) : 0;
    linkWasDown = !link.isOpen() && !reopen();
    if (linkWasDown)
        return waitOutTimeout(reply);
    if (!framed && !holdOffSilentStation(frame, frameLength))
        return nothingSent(reply);
    if (settings.silence && !framed)
        keepFrameGap();
    setActivity("sending a request");
    if (!link.drain())
        return writeFailed(reply);
    // The earliest moment a reply to this request can begin on a paced line:
    // its characters sent, then the slave's 3.5 characters of silence.
    if (paced)
        earliestReplyNs = clock.now() + characterNs * frameLength + gapNs;
    if (!link.write(frame, frameLength))
        return writeFailed(reply);
    const qint64 written = clock.now();
    sentNs = written + characterNs * frameLength;
    if (replyLength <= 0)
        return waitTurnaround(reply);
    const qint32 received =
        collect(replyLength, written, sentNs + settings.responseTimeoutMs * NsPerMs, reply);
    if (received > 0 || framed || cutShort || !link.isOpen()) {
        if (lateNs < 0)
            forgetSlowly(station);
        silentOf[station].sentNs = 0;
        return received;
    }
    // Before the exchange is handed back: its reply may only be late. A link
    // that fails (or is flooded) meanwhile is not used again until it is
    // open.
    missingStation = station;
    missingSentNs = sentNs;
    discardLateReply();
    if (lateNs < 0) {
        forgetSlowly(station);
        // Its reply may still come, later than the watch.
        silentOf[station].sentNs = sentNs;
        silentOf[station].frame = QByteArray(frame, frameLength);
    } else {
        silentOf[station].sentNs = 0;
    }
    return 0;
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
    // A connection that is open on this side only answers nothing: it is
    // made again for the next request.
    if (received == 0 && framed)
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
            if (received == 0 && paced && now < earliestReplyNs) {
                if (!discardStaleReply(data, got, now))
                    break;
                now = clock.now();
                continue;
            }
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
