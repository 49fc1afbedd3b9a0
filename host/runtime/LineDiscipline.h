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
    // watched for a late one at least (0: not at all unless a station has
    // been seen late; -1: the response time-out).
    qint32 lateReplyWatchMs = -1;

    qint32 lateReplyWatch() const
    {
        return lateReplyWatchMs >= 0 ? lateReplyWatchMs : responseTimeoutMs;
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
// request (two blocks of the same shape: the driver would store one block's
// values under the other's addresses, as good). Three defences:
//  - After an exchange that ended without its reply, the line is watched
//    (lateReplyWatchMs, the response time-out unless set) before the exchange
//    is handed back, and whatever arrives then is discarded. A reply seen
//    there makes the exchange "too late", not silent: the slave answers, only
//    slower than the time-out allows.
//  - The watch learns per station: once a station's late reply has been
//    seen, its watch covers the lateness seen with a margin (at most
//    LearnedWatchLimit response time-outs), so that its next late reply is
//    waited out as well; after LearnedDecayRuns exchanges of it without a
//    late reply the learnt lateness is halved, until it is gone.
//  - A station that went silent without its late reply being seen may still
//    answer after the watch: a different request to it waits until that
//    reply could no longer begin (LearnedWatchLimit response time-outs after
//    the silent request), and what comes meanwhile is learnt and discarded.
//    A retry of the same request and other stations' requests go at once.
//  - On a line that carries bytes at its baud rate (a real serial port, not
//    a pseudo-terminal or a network), a reply cannot begin before the
//    request has been sent (its characters at the baud rate) and the slave
//    has seen the 3.5-character silence that ends it. Bytes that begin
//    earlier, by the host's own clock from the moment it began writing, were
//    on their way before the request: the stale reply of an earlier one.
//    They are discarded to their end and the reply is still waited for.
// Input that arrived before a request is drained before it anyway.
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
    // What the last exchange threw away (late and stale replies), and how
    // long after its request left its late reply began (-1: none seen).
    const std::vector<Discard> &discards() const { return thrownAway; }
    const WireFrames *wireFrames() const { return link.wireFrames(); }
    // The last exchange sent nothing: the link was down (linkError() says
    // why) and could not be opened again yet.
    bool sentNothing() const { return linkWasDown; }
    qint64 lateReply() const { return lateNs; }
    // The lateness learnt of a station (how long after a request its late
    // reply may begin), 0 when it has not been seen late.
    qint64 learntLateness(qint32 of) const { return learnt[of & 0xFF].lateNs; }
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
    bool holdOffSilentStation(const char *frame, qint32 frameLength);
    bool watchLine(qint64 until, qint32 late, qint64 requestSentNs);
    // The first bytes of a stale reply are in `bytes`: the rest is read to
    // the silence after it, and thrown away. False as discardLateReply.
    bool discardStaleReply(const char *bytes, qint32 size, qint64 now);
    qint64 watchEnd() const;
    void learn(qint32 station, qint64 lateness);
    void forgetSlowly(qint32 station);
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
    void keepDiscarded(Discard::Kind kind, const char *bytes, qint32 size, qint64 at);
    bool reopen();

    Link &link;
    Clock &clock;
    DisciplineSettings settings;
    const bool framed; // the link's kind does not change
    qint64 characterNs;
    qint64 gapNs;
    qint64 silenceNs;
    qint64 quietSince = 0; // when the line last fell silent
    qint64 sentNs = 0;
    qint64 endedNs = 0;
    qint64 reopenAt = 0;
    qint64 reopenDelayNs = 0;
    // A server or port that is back is found within a second; a refused
    // connection costs a packet each way.
    static constexpr qint64 ReopenFirstNs = 250 * NsPerMs;
    static constexpr qint64 ReopenLimitNs = 1000 * NsPerMs;
    bool linkWasDown = false; // the exchange under way sent nothing
    const bool paced;         // bytes take their character time on the link
    // The exchange under way: its station (the frame's first byte), and
    // when its request's writing began and could at the earliest be answered.
    qint32 station = 0;
    qint64 earliestReplyNs = 0;
    qint64 lateNs = -1;
    std::vector<Discard> thrownAway;
    // The last exchange that ended without its reply: whose, and when its
    // request left (a stale reply later is its late one).
    qint32 missingStation = 0;
    qint64 missingSentNs = 0;
    struct Learnt {
        qint64 lateNs = 0;
        qint32 cleanRuns = 0;
    };
    Learnt learnt[256];
    // A station's last silent exchange whose late reply was not seen: when
    // its request left (0: none pending) and its frame.
    struct Silent {
        qint64 sentNs = 0;
        QByteArray frame;
    };
    Silent silentOf[256];
    qint64 heldOffLateNs = -1; // a held-off station's late reply, this exchange
    static constexpr qint32 LearnedWatchLimit = 4;
    static constexpr qint32 LearnedDecayRuns = 8;
    const std::atomic<bool> *stop = nullptr;
    bool cutShort = false;
    std::atomic<const char *> doing{"between exchanges"};
    QString error;
};

} // namespace host

#endif
