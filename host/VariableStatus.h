#ifndef VANTRELL_HOST_VARIABLESTATUS_H
#define VANTRELL_HOST_VARIABLESTATUS_H

#include "HostConfig.h"
#include "vantrell.h"

#include <atomic>
#include <memory>
#include <vector>

namespace host {

// The last status of every variable: each result the driver reports is
// attributed to the variables its request covers. Written by the
// communication thread, read by any.
//
// The variables are indexed once, by station (in multi-station mode) and
// area, in order of the first unit they cover, so a result finds the
// variables it covers by a binary search and a short walk, whatever the
// number of variables and requests.
class VariableStatus {
public:
    explicit VariableStatus(const HostConfig &config);

    // Communication thread.
    void attribute(const VarInfo &result);
    // Any thread; NoStatus until an exchange covering the variable ended.
    qint32 lastStatus(qint32 index) const;
    // True once a read covering the variable succeeded.
    bool hasBeenRead(qint32 index) const;

private:
    // One variable in the index: the units it covers (bit numbers in a bit
    // area, byte offsets in a word area), the furthest end of it and of
    // every variable before it in its group, and where its status is kept.
    struct Covered {
        qint64 begin, end, reach;
        qint32 slot;
    };

    // Index of the group of (station, area), or -1 for one no variable can
    // be in.
    qint32 groupOf(qint32 station, qint32 area) const;

    const bool multiStation;
    std::vector<std::vector<Covered>> groups;
    // The statuses are kept in the index's order, so that the variables of
    // one request have theirs side by side; slotOf[index] is where.
    std::vector<qint32> slotOf;
    std::unique_ptr<std::atomic<qint32>[]> statuses;
    std::unique_ptr<std::atomic<bool>[]> read;
};

} // namespace host

#endif
