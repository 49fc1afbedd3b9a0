/*
 * Turns exchanges and stray bytes from the communication thread into numbered text lines that the
 * web side reads. exchanged() and discarded() copy into slots of `filling`; compose() swaps that
 * buffer with `composing` and formats the slots with captureLock released; append() numbers each
 * line and drops the oldest; since() hands out copies. captureLock guards the capture side,
 * linesLock the finished lines, and the two are not held together. compose() reads `composing`
 * outside both locks, so it must not run on two threads at once.
 */
#include "TraceFeed.h"

#include "runtime/FrameText.h"

#include <chrono>
#include <cstring>

namespace host {

namespace {

qint64 MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Both buffers get their full size here, so nextSlot() can index them without growing them. At
// least one line is kept, whatever `kept` says.
TraceFeed::TraceFeed(bool descriptorFrames, qint32 kept)
    : describesRecords(descriptorFrames), keep(qMax(1, kept)), startNs(MonotonicNs()),
      filling(CaptureSlots), composing(CaptureSlots)
{
}

// The caller holds captureLock until the slot is filled. A slot still has the values of its last
// use, so the caller must set every field that compose() reads for its kind of entry.
TraceFeed::Captured *TraceFeed::nextSlot()
{
    if (filled == CaptureSlots) {
        ++overflow;
        return nullptr;
    }
    return &filling[size_t(filled++)];
}

void TraceFeed::sending(const ComRequest &request)
{
    // Kept until exchanged() copies it into a slot; without a lock, since both run on the
    // communication thread.
    pendingRequestText = DescribeRequest(request);
}

void TraceFeed::exchanged(const ExchangeEvent &event)
{
    if (!event.transmitted)
        return;
    QMutexLocker lock(&captureLock);
    Captured *slot = nextSlot();
    if (!slot)
        return;
    slot->discardedOnly = false;
    slot->request = event.request;
    // The stored length is clamped to the buffer, so the copy below and the view made in compose()
    // both stay within MaxBytes.
    slot->request.frameLength = qBound(0, event.request.frameLength, MaxBytes);
    std::memcpy(slot->frame, event.request.frame, size_t(slot->request.frameLength));
    slot->status = event.result.status;
    slot->sentNs = event.sentNs;
    slot->endedNs = event.endedNs;
    slot->transmitted = event.transmitted;
    // The full size is stored although at most MaxBytes are copied: compose() needs it to tell how
    // much was cut.
    slot->replySize = qint32(event.reply.size());
    std::memcpy(slot->reply, event.reply.constData(), size_t(qMin(slot->replySize, MaxBytes)));
    if (describesRecords)
        slot->requestText = pendingRequestText;
    // A Modbus TCP link's messages: shared copies, no bytes copied here.
    slot->onWire = event.wire != nullptr;
    if (slot->onWire)
        slot->wire = *event.wire;
}

void TraceFeed::discarded(const Discard &discard)
{
    QMutexLocker lock(&captureLock);
    Captured *slot = nextSlot();
    if (!slot)
        return;
    slot->discardedOnly = true;
    slot->discardKind = discard.kind;
    slot->lateNs = discard.lateNs;
    slot->endedNs = discard.atNs;
    slot->replySize = qint32(discard.bytes.size());
    std::memcpy(slot->reply, discard.bytes.constData(),
                size_t(qBound(0, slot->replySize, MaxBytes)));
}

void TraceFeed::compose()
{
    qint32 count = 0;
    quint64 lost = 0;
    {
        QMutexLocker lock(&captureLock);
        // Swapping exchanges only the vectors' storage, whatever the number of slots, so the
        // communication thread is held up briefly.
        filling.swap(composing);
        count = filled;
        filled = 0;
        // Only what was lost since the last call: with 7 in all and 4 already told, the note says
        // 3.
        lost = overflow - overflowNoted;
        overflowNoted = overflow;
    }
    if (lost > 0)
        append(-1, {0, "--", QByteArray(),
                    QStringLiteral("%1 exchanges not traced: the web view fell behind").arg(lost)});
    for (qint32 i = 0; i < count; ++i) {
        Captured &captured = composing[size_t(i)];
        const qint32 kept = qMin(captured.replySize, MaxBytes);
        // A view without a copy. It stays valid because `composing` is not swapped again before
        // this loop ends.
        const QByteArray reply = QByteArray::fromRawData(captured.reply, kept);
        const QString cut = captured.replySize > kept
                                ? QStringLiteral(" (%1 bytes, the first %2 shown)")
                                      .arg(captured.replySize)
                                      .arg(kept)
                                : QString();
        if (captured.discardedOnly) {
            TraceLine line =
                DiscardedLine(Discard{captured.discardKind, QByteArray(captured.reply, kept),
                                      captured.endedNs, captured.lateNs});
            line.summary += cut;
            append(-1, line);
            continue;
        }
        // The copied request still points at the sender's frame, which may be gone by now; it has
        // to point at the slot's own bytes before the event is built.
        captured.request.frame = captured.frame;
        const QByteArray frame =
            QByteArray::fromRawData(captured.frame, captured.request.frameLength);
        VarInfo result{};
        result.status = captured.status;
        ExchangeEvent event{captured.request,    reply, result, captured.sentNs, captured.endedNs,
                            captured.transmitted};
        if (captured.onWire)
            event.wire = &captured.wire;
        const QString requestText =
            describesRecords ? captured.requestText : DescribeModbusRequest(frame);
        QVector<TraceLine> composed = TraceLinesOf(event, requestText);
        if (!composed.isEmpty())
            composed.last().summary += cut;
        for (const TraceLine &line : composed)
            append(captured.request.scope.station, line);
    }
}

void TraceFeed::append(qint32 station, const TraceLine &line)
{
    Line entry;
    entry.station = station;
    entry.direction = QLatin1String(line.direction);
    // A note of the feed's own has no time of the line.
    entry.text =
        line.atNs == 0
            ? QStringLiteral("%1 %2 | %3").arg(QString(), 10).arg(entry.direction, line.summary)
            : TraceLineText(line, startNs);
    std::lock_guard<std::mutex> lock(linesLock);
    // Numbering and appending under one lock keeps the numbers in the deque consecutive and ending
    // at `last`; since() counts on that.
    entry.seq = ++last;
    lines.push_back(entry);
    while (qint32(lines.size()) > keep)
        lines.pop_front();
}

QVector<TraceFeed::Line> TraceFeed::since(quint64 seq, qint32 max, quint64 *skipped) const
{
    std::lock_guard<std::mutex> lock(linesLock);
    QVector<Line> found;
    *skipped = 0;
    if (last <= seq)
        return found;
    // With last = 2500, seq = 400, max = 200 and 2000 lines kept, 2100 are wanted, 200 are given
    // (2301 to 2500) and 1900 are skipped.
    const quint64 wanted = last - seq;
    const quint64 given = qMin<quint64>(wanted, qMin<quint64>(lines.size(), quint64(qMax(0, max))));
    *skipped = wanted - given;
    found.reserve(qint32(given));
    for (size_t i = lines.size() - size_t(given); i < lines.size(); ++i)
        found.append(lines[i]);
    return found;
}

quint64 TraceFeed::lastSeq() const
{
    std::lock_guard<std::mutex> lock(linesLock);
    return last;
}

quint64 TraceFeed::overflowed() const
{
    QMutexLocker lock(&captureLock);
    return overflow;
}

} // namespace host
