#ifndef VANTRELL_HOST_LINEDISCIPLINE_H
#define VANTRELL_HOST_LINEDISCIPLINE_H

#include "Clock.h"
#include "ExchangeObserver.h"
#include "Link.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <vector>

namespace host {

struct DisciplineSettings {
    bool silence = true; // keep the inter-frame silence before sending
    qint32 responseTimeoutMs = 1000;
    qint32 turnaroundMs = 100; // after a broadcast, which nobody answers
    // After an exchange that ended without its reply: how long the line is
    // watched for a late one (0: not at all; -1: half the response time-out).
    qint32 lateReplyWatchMs = -1;

    qint32 lateReplyWatch() const
    {
        return lateReplyWatchMs >= 0 ? lateReplyWatchMs : responseTimeoutMs / 2;
    }
};

// Modbus RTU line discipline of the master: one request out, its reply in.
//
// Before sending, stale input is discarded and (unless switched off) the
// line is given at least the frame gap of silence since it last carried a
// byte, so that a slave sees the new frame as a new frame. The response
// time-out runs from the moment the last request byte has left the line (the
// write returns when the system has the bytes; on a serial line they take a
// character time each) until the reply's first byte. The reply ends when
// replyLength bytes are in, or after the frame gap of silence once bytes
// have come: a Modbus exception reply has only 5 bytes, and the rest of the
// time-out would only be waited out in vain. A broadcast gets no reply; the line is
// left to the slaves for the turnaround delay instead.
//
// A reply carries nothing that ties it to its request, so a slave that answers
// after the time-out would have its late reply taken as the answer to the next
// request (and the driver would store one variable's value under another's
// address). After an exchange that ended without its reply, the line is
// therefore watched for a while (lateReplyWatchMs) before anything is sent
// again, and whatever arrives in that time is discarded; input that arrived
// earlier is drained before every request anyway. A slave that answers late
// usually misses the time-out by a fraction of it (time-outs are set with a
// margin over the slowest answer), so half the time-out guards well without
// doubling the cost of every silent exchange.
//
// Every wait is bounded. The watch runs on while a late reply's bytes keep
// coming, but at most for one longest frame past its end and for FloodBytes:
// a station that never falls silent is a flooded line, reported as such, and
// the link is closed and opened again after the back-off. Once the stop is
// requested, the exchange under way is abandoned within StopCheckMs.
class LineDiscipline {
public:
    LineDiscipline(Link &link, Clock &clock, const DisciplineSettings &settings);

    // Sends the frame and collects the reply into `reply` (resized to what
    // arrived); the result is the number of bytes received. A link that has
    // failed is opened again first (after a back-off time once opening it
    // failed); while it stays down every exchange waits out the response
    // time-out and receives nothing.
    qint32 exchange(const char *frame, qint32 frameLength, qint32 replyLength, QByteArray &reply);

    // Empty while the link works, else why it does not.
    const QString &linkError() const { return error; }
    // When the last exchange's request left the line, and when its reply was
    // complete or the wait for it ended.
    qint64 sentAt() const { return sentNs; }
    qint64 endedAt() const { return endedNs; }
    // Who hears of the bytes thrown away while a late reply is watched for.
    void setObservers(const std::vector<ExchangeObserver *> *list) { observers = list; }
    // Set by another thread when the line loop is to stop.
    void setStopFlag(const std::atomic<bool> *flag) { stop = flag; }
    // The last exchange was cut short by the stop: it has no outcome.
    bool abandoned() const { return cutShort; }
    // What the exchange under way is waiting for, for the message of a stop
    // that does not end in time; any thread.
    const char *activity() const { return doing.load(std::memory_order_relaxed); }
    static constexpr qint32 StopCheckMs = 100;
    qint64 frameGap() const { return gapNs; }
    qint64 replySilence() const { return silenceNs; }

private:
    // `now`: the clock read when the frame had been written.
    qint32 collect(qint32 replyLength, qint64 now, qint64 deadline, QByteArray &reply);
    // Reads into `data` until the reply is complete, the line falls silent
    // after it, the link fails or the time-out passes before it begins; notes
    // when the wait ended and when the line fell silent.
    qint32 receive(char *data, qint32 replyLength, qint64 now, qint64 deadline);
    // False when the link failed or was flooded meanwhile, or the stop cut
    // the watch short.
    bool discardLateReply();
    bool flooded(qint64 bytes, qint64 ns);
    void keepFrameGap();
    // Waits until `time` unless the stop comes first (then false).
    bool waitUnlessStopped(qint64 time);
    bool stopping() const { return stop && stop->load(std::memory_order_relaxed); }
    qint32 waitOutTimeout(QByteArray &reply);
    qint32 writeFailed(QByteArray &reply);
    qint32 nothingSent(QByteArray &reply);
    qint32 waitTurnaround(QByteArray &reply);
    void noteLinkFailed();
    void reopenLater();
    void setActivity(const char *text) { doing.store(text, std::memory_order_relaxed); }
    void tellDiscarded(const char *bytes, qint32 size);
    bool reopen();

    Link &link;
    Clock &clock;
    DisciplineSettings settings;
    const bool framed; // the link's kind does not change
    qint64 characterNs;
    qint64 gapNs;
    qint64 silenceNs;
    qint64 quietSince = 0;     // when the line last fell silent
    bool replyMissing = false; // the last exchange ended without its reply
    qint64 sentNs = 0;
    qint64 endedNs = 0;
    qint64 reopenAt = 0;
    qint64 reopenDelayNs = 0;
    static constexpr qint64 ReopenFirstNs = 1000 * NsPerMs;
    static constexpr qint64 ReopenLimitNs = 30000 * NsPerMs;
    const std::vector<ExchangeObserver *> *observers = nullptr;
    const std::atomic<bool> *stop = nullptr;
    bool cutShort = false;
    std::atomic<const char *> doing{"between exchanges"};
    QString error;
};

} // namespace host

#endif
