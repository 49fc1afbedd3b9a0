/*
 * Stores time-stamped values per series in two queues, recent samples in full and older ones
 * thinned to one per time slice. add() moves samples from the first queue to the second, and
 * series() joins copies of both under the same lock.
 */
#include "TrendHistory.h"

namespace host {

// 4000 points over 3,600,000 ms give 2000 fine samples and slices of 1800 ms. The lower bounds
// keep both divisors above zero.
TrendHistory::TrendHistory(qint32 series, qint32 points, qint64 span)
    : fineLimit(qMax(2, points / 2)), spanMs(qMax<qint64>(1, span)),
      sliceMs(qMax<qint64>(1, spanMs / fineLimit)), all(size_t(qMax(0, series)))
{
}

void TrendHistory::add(qint32 index, qint64 atMs, double value)
{
    if (index < 0 || index >= seriesCount())
        return;
    std::lock_guard<std::mutex> guard(lock);
    Series &series = all[size_t(index)];
    // Times must rise strictly: the slice comparison and the trimming from the front rely on it.
    if (!series.fine.empty() && atMs <= series.fine.back().atMs)
        return;
    series.fine.push_back({atMs, value});
    if (qint32(series.fine.size()) > fineLimit) {
        // The oldest fine sample becomes its slice's sample.
        const Point moved = series.fine.front();
        series.fine.pop_front();
        // With slices of 1800 ms, samples at 3600 and 5300 share slice 2, so the later replaces
        // the earlier; one at 5400 opens slice 3.
        if (!series.coarse.empty() && series.coarse.back().atMs / sliceMs == moved.atMs / sliceMs)
            series.coarse.back() = moved;
        else
            series.coarse.push_back(moved);
    }
    while (!series.coarse.empty() && series.coarse.front().atMs < atMs - spanMs)
        series.coarse.pop_front();
    // Fine samples are newer than the coarse ones, so they expire only once no coarse one is left.
    // The sample just added is never too old, which ends the loop before the queue is empty.
    while (series.coarse.empty() && series.fine.front().atMs < atMs - spanMs)
        series.fine.pop_front();
}

QVector<TrendHistory::Point> TrendHistory::series(qint32 index) const
{
    QVector<Point> copy;
    if (index < 0 || index >= seriesCount())
        return copy;
    std::lock_guard<std::mutex> guard(lock);
    const Series &series = all[size_t(index)];
    copy.reserve(qint32(series.coarse.size() + series.fine.size()));
    for (const Point &point : series.coarse)
        copy.append(point);
    for (const Point &point : series.fine)
        copy.append(point);
    return copy;
}

} // namespace host
