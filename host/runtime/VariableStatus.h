#ifndef VANTRELL_HOST_VARIABLESTATUS_H
#define VANTRELL_HOST_VARIABLESTATUS_H

#include "HostConfig.h"
#include "SentRequest.h"
#include "Status.h"
#include "vantrell.h"

#include <QMutex>

#include <atomic>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

namespace host {

// What is known of a variable's reads, for a screen to judge its value by.
struct ReadState {
    qint32 status = NoStatus; // of the newest exchange covering it (read or write)
    // Every unit of it has been read well at least once.
    bool read = false;
    // The newest read of some unit of it was given up.
    bool readFailed = false;
    // Of its least recently read unit: when (monotonic) and in which pass
    // of the cyclic list (the number of passes completed before it) the
    // last good read ended; with `read` false, meaningless.
    qint64 goodNs = 0;
    quint64 goodPass = 0;
    // A write to some unit of it was given up after that unit's last good
    // read: the driver's image holds what was to be written (it takes a
    // write when it is queued), which the PLC may not hold.
    bool unconfirmedWrite = false;
};

// The last status of every variable: the last result whose request covered
// it. Written by the communication thread, read by any.
//
// A result is kept once, for the range its request covers (the station, in
// multi-station mode, the area and the units), not for every variable the
// range feeds: on one station many variables may run through the same block,
// and the cost of an exchange must not grow with them. A variable's status
// is worked out when it is asked for: the newest result among the ranges
// that overlap it. The cyclic list asks for the same ranges in the same
// order, pass after pass, so a result usually finds its range at the first
// look.
class VariableStatus {
public:
    explicit VariableStatus(const HostConfig &config);

    // Communication thread: the status of an exchange for the variables its
    // request covers.
    void attribute(const VarInfo &result) { attribute(ScopeOf(result), result.status); }
    // A read that ended at `endedNs` (monotonic), in the pass that follows
    // `passesDone` completed passes of the cyclic list.
    void attribute(const RequestScope &request, qint32 status, qint64 endedNs, quint64 passesDone)
    {
        Result *last = resultFor(request);
        if (!last)
            return;
        if (request.requestKind == 0 && status != StatusRetry) {
            // The times before the read's order: a reader that sees the
            // order sees them (or newer ones).
            if (IsSuccess(status)) {
                last->goodNs.store(endedNs, std::memory_order_relaxed);
                last->goodPass.store(passesDone, std::memory_order_relaxed);
                last->goodOrder.store(results + 1, std::memory_order_relaxed);
            }
            last->readStatus.store(status, std::memory_order_relaxed);
            last->readOrder.store(results + 1, std::memory_order_release);
        } else if (status != StatusRetry) {
            last->writeStatus.store(status, std::memory_order_relaxed);
            last->writeOrder.store(results + 1, std::memory_order_release);
        }
        record(*last, request, status);
    }
    void attribute(const RequestScope &request, qint32 status)
    {
        Result *last = resultFor(request);
        if (last)
            record(*last, request, status);
    }
    // Any thread; NoStatus until an exchange covering the variable ended.
    qint32 lastStatus(qint32 index) const;
    // True once a read covering the variable succeeded.
    bool hasBeenRead(qint32 index) const;
    // Its status and the state of its reads, in one look.
    ReadState readState(qint32 index) const;

private:
    // The last result of one range; `order` counts results, 0: none yet.
    // Of its reads alone: the newest one's order and status, and when the
    // last good one ended.
    struct Result {
        std::atomic<quint64> order{0};
        std::atomic<qint32> status{NoStatus};
        std::atomic<bool> read{false};
        std::atomic<quint64> readOrder{0};
        std::atomic<qint32> readStatus{NoStatus};
        std::atomic<qint64> goodNs{0};
        std::atomic<quint64> goodPass{0};
        std::atomic<quint64> goodOrder{0};
        std::atomic<quint64> writeOrder{0};
        std::atomic<qint32> writeStatus{NoStatus};
    };

    void record(Result &last, const RequestScope &request, qint32 status)
    {
        // The status before its order, the order before the read mark: a
        // reader that sees the order sees the status, and one that sees the
        // mark sees a status.
        last.status.store(status, std::memory_order_relaxed);
        last.order.store(++results, std::memory_order_release);
        if (request.requestKind == 0 && IsSuccess(status))
            last.read.store(true, std::memory_order_release);
    }
    // A range in the index of its group: the units it covers (bit numbers
    // in a bit area, byte offsets in a word area), the furthest end of it
    // and of every range before it.
    struct Indexed {
        qint64 begin, end, reach;
        const Result *result;
    };
    // The units a variable covers, and its group (-1: none).
    struct Span {
        qint32 group;
        qint64 begin, end;
    };
    using Key = std::tuple<qint32, qint64, qint64>; // group, begin, end
    // A range as the request that first brought it named it: the same
    // request comes again pass after pass, and is recognised without working
    // its range out again.
    struct Known {
        RequestScope request;
        Result *result;
    };
    // Index of the group of (station, area), or -1 for one no variable can
    // be in.
    qint32 groupOf(qint32 station, qint32 area) const;
    // Null for a request no variable can be in.
    Result *resultFor(const RequestScope &request)
    {
        if (expected >= arrival.size())
            expected = 0; // a new pass of the cyclic list
        if (expected < arrival.size() && arrival[expected].request == request)
            return arrival[expected++].result;
        return lookUp(request);
    }
    Result *lookUp(const RequestScope &request);
    Result &addRange(const Key &key, const RequestScope &request);
    // Calls visit(entry) for every range of the variable's group that
    // overlaps it; with indexLock held.
    template <typename Visit> void overlapping(const Span &span, Visit visit) const;

    const bool multiStation;
    std::vector<Span> spans;

    // The communication thread's own: the ranges in the order they first
    // came, where each is found, and the next one expected.
    std::vector<Known> arrival;
    std::map<Key, size_t> positionOf;
    size_t expected = 0;
    quint64 results = 0;

    // The results stay where they are; the index grows under the lock.
    std::deque<Result> store;
    mutable QMutex indexLock; // groups
    std::vector<std::vector<Indexed>> groups;
};

} // namespace host

#endif
