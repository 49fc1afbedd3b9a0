/*
 * Turns line snapshots into records for the consumers and queues them until they are sent.
 * compare() goes through the variables station by station and, from the station's state before and
 * now, makes one birth, death or data record or none; the caller pushes the records into
 * ForwardStore and pops each once it is handed on. Neither class locks anything, so both belong to
 * one thread.
 */
#include "Changes.h"

#include <algorithm>

namespace host {

qint32 StationOf(const HostConfig &config, const VariableConfig &variable)
{
    // Without multi-station mode the variable's own station number is ignored.
    return config.multiStation ? variable.station : config.station;
}

Reading ReadingOf(const VariableView &view)
{
    return Reading{view.valueKnown, view.numbers, view.quality, QualityCode(view),
                   view.lastGoodUtcMs};
}

bool IsAlive(const LineView &view, qint32 station)
{
    for (const StationView &entry : view.stations) {
        if (entry.station == station)
            return entry.state != StationState::BackedOff && entry.health.lastGoodNs >= 0;
    }
    return false;
}

ChangeDetector::ChangeDetector(const HostConfig &config)
{
    for (qint32 i = 0; i < config.variables.size(); ++i)
        variablesOf[StationOf(config, config.variables.at(i))].append(i);
    // Gives last() a default view for every variable, so it can be indexed before the first
    // compare().
    previous.variables.resize(config.variables.size());
}

Record ChangeDetector::everyVariable(RecordKind kind, qint32 station, const LineView &now,
                                     qint64 session) const
{
    Record record{kind, station, session, now.takenUtcMs, {}};
    for (qint32 index : variablesOf.value(station))
        record.changes.push_back(Change{index, ReadingOf(now.variables.at(index))});
    return record;
}

std::vector<Record> ChangeDetector::compare(const LineView &now, qint64 session)
{
    std::vector<Record> records;
    for (auto it = variablesOf.begin(); it != variablesOf.end(); ++it) {
        const qint32 station = it.key();
        const bool wasAlive = alive.value(station);
        // Born once every variable has been read again since the station
        // answered (none never read, none stale), so that the birth holds
        // the station's values as they are; alive from then on while it
        // answers.
        const bool fresh = std::none_of(it.value().begin(), it.value().end(), [&](qint32 index) {
            const Quality quality = now.variables.at(index).quality;
            return quality == Quality::NeverRead || quality == Quality::Stale;
        });
        const bool isAlive = IsAlive(now, station) && (wasAlive || fresh);
        alive.insert(station, isAlive);
        if (isAlive && !wasAlive) {
            records.push_back(everyVariable(RecordKind::Birth, station, now, session));
        } else if (wasAlive && !isAlive) {
            records.push_back(everyVariable(RecordKind::Death, station, now, session));
        } else if (isAlive) {
            // Differences are taken against the previous snapshot, not against what was sent, so
            // the records must be kept in order and none skipped.
            Record record{RecordKind::Data, station, session, now.takenUtcMs, {}};
            for (qint32 index : it.value()) {
                if (ReadingChanged(previous.variables.at(index), now.variables.at(index)))
                    record.changes.push_back(Change{index, ReadingOf(now.variables.at(index))});
            }
            if (!record.changes.empty())
                records.push_back(std::move(record));
        }
    }
    // Replaced only after all stations are compared, since each looks up its old readings here.
    previous = now;
    return records;
}

void ForwardStore::push(Record record)
{
    const qint64 size = qint64(record.changes.size());
    // With a limit of 100, 95 held and 10 to come, fronts of 4 and 3 changes go: 91 + 10 is still
    // over, 88 + 10 fits.
    while (!records.empty() && held + size > limit) {
        droppedChanges += records.front().changes.size();
        pop();
    }
    held += size;
    records.push_back(std::move(record));
}

void ForwardStore::pop()
{
    // Counted off before pop_front(), which destroys the record; the store must not be empty.
    held -= qint64(records.front().changes.size());
    records.pop_front();
}

} // namespace host
