#ifndef VANTRELL_HOST_WEB_TRENDHISTORY_H
#define VANTRELL_HOST_WEB_TRENDHISTORY_H

#include <QVector>

#include <deque>
#include <mutex>
#include <vector>

namespace host {

// The recent history of a few variables' values, for trends. Each series
// keeps at most `points` samples over `spanMs`: the newest half of them as
// they came, and before those one sample per equal slice of the span (the
// last of each), so that an hour at 10 Hz fits in a few thousand points,
// the last minutes in full.
class TrendHistory {
public:
    struct Point {
        qint64 atMs;
        double value;
    };

    TrendHistory(qint32 series, qint32 points, qint64 spanMs);

    // A sample of series `index` (0 <= index < series); one not newer than
    // the series' last is ignored.
    void add(qint32 index, qint64 atMs, double value);
    // Oldest first.
    QVector<Point> series(qint32 index) const;
    qint32 seriesCount() const { return qint32(all.size()); }
    qint32 pointLimit() const { return 2 * fineLimit + 1; }

private:
    struct Series {
        std::deque<Point> coarse; // one a slice, older than the fine ones
        std::deque<Point> fine;   // as they came
    };

    const qint32 fineLimit;
    const qint64 spanMs;
    const qint64 sliceMs;
    mutable std::mutex lock;
    std::vector<Series> all;
};

} // namespace host

#endif
