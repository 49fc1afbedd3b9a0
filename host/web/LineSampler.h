#ifndef VANTRELL_HOST_WEB_LINESAMPLER_H
#define VANTRELL_HOST_WEB_LINESAMPLER_H

#include "TraceFeed.h"
#include "TrendHistory.h"
#include "runtime/Host.h"
#include "runtime/LineHealth.h"
#include "runtime/LineView.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

// The line at one moment as the page gets it: the line's view, numbered.
// Shared read-only between the streams.
struct LineState {
    quint64 version = 0;
    LineView view;
};

// The web view's own thread: after each poll cycle (at most ten times a
// second, at least twice) it takes the line's view, adds the trend samples
// and composes the trace lines, and wakes the streams. The communication
// thread never waits for it.
class LineSampler {
public:
    LineSampler(Host &host, const LineHealth &health, TraceFeed &trace);
    ~LineSampler();

    // After the host has been set up: the first view, then the thread.
    void start();
    void stop();

    std::shared_ptr<const LineState> current() const;
    // Waits (at most timeoutMs) for a state newer than `version`, or the stop.
    std::shared_ptr<const LineState> waitNewer(quint64 version, qint32 timeoutMs) const;
    bool stopping() const;

    // The trend series of a variable, -1 for one that has none.
    qint32 trendSeries(qint32 variable) const;
    const TrendHistory &history() const { return trends; }

    // The first variables that are one number each have a history, up to:
    static constexpr qint32 TrendedVariables = 64;

private:
    void run();
    std::shared_ptr<LineState> sample(quint64 version);

    Host &host;
    TraceFeed &trace;
    LineViewer viewer;        // the sampler's thread only
    QVector<qint32> seriesOf; // per variable: its trend series or -1
    TrendHistory trends;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::shared_ptr<const LineState> state;
    bool stopRequested = false;
    std::thread thread;
};

// The JSON of the line for a script or a page that starts: every variable
// (with what does not change: its addresses, format, whether it has a
// history), every station, the counters.
QJsonObject SnapshotJson(const LineSampler &sampler, const LineState &state);
// What changed from `before` to `after`: the variables whose reading changed
// (by index), the runs of variables read again (their last good read newer,
// nothing else changed) with the time of that read, the stations and the
// counters when they changed.
QJsonObject DeltaJson(const LineState &before, const LineState &after);

} // namespace host

#endif
