#ifndef VANTRELL_HOST_CHANGES_H
#define VANTRELL_HOST_CHANGES_H

#include "runtime/LineView.h"

#include <QMap>
#include <QVector>

#include <deque>
#include <vector>

namespace host {

// The station whose requests carry the variable.
qint32 StationOf(const HostConfig &config, const VariableConfig &variable);
// A station is alive once it has answered well, and while it is not backed
// off (one that answers wrongly is alive).
bool IsAlive(const LineView &view, qint32 station);

// What is published of a variable's view: its value, quality and read
// time (a record waiting in the buffer holds no more than this).
struct Reading {
    bool valueKnown = false;
    QVector<double> numbers;
    Quality quality = Quality::NeverRead;
    qint32 qualityCode = 0; // the OPC quality word
    qint64 lastGoodUtcMs = -1;
};
Reading ReadingOf(const VariableView &view);

// One variable as it is to be published.
struct Change {
    qint32 variable = -1;
    Reading state;
};

// What a station's consumers are told, in order: it came alive (every
// variable), it died (every variable, now stale), or some of its variables
// changed.
enum class RecordKind { Birth, Death, Data };

struct Record {
    RecordKind kind = RecordKind::Data;
    qint32 station = 0;
    // The broker connection it was made in; -1: none (the broker was away).
    // A record sent in a later connection is history.
    qint64 session = -1;
    qint64 timeMs = 0;
    std::vector<Change> changes;
};

// Publishing by exception: each snapshot compared with the one before, the
// differences as records. A station that never answered has nothing to
// say; one that stays dead says nothing more until it answers again.
class ChangeDetector {
public:
    explicit ChangeDetector(const HostConfig &config);

    std::vector<Record> compare(const LineView &now, qint64 session);
    // The snapshot last compared: what consumers hold once every record is
    // sent.
    const LineView &last() const { return previous; }
    bool wasAlive(qint32 station) const { return alive.value(station); }
    // The variables of each station that variables name.
    const QMap<qint32, QVector<qint32>> &stations() const { return variablesOf; }

private:
    Record everyVariable(RecordKind kind, qint32 station, const LineView &now,
                         qint64 session) const;

    QMap<qint32, QVector<qint32>> variablesOf;
    LineView previous;
    QMap<qint32, bool> alive; // as of `previous`
};

// Store and forward: the records not yet handed to the broker, oldest first,
// bounded by the number of variable changes they hold; past the bound the
// oldest records go first, and what they held is counted.
class ForwardStore {
public:
    explicit ForwardStore(qint64 limitChanges) : limit(limitChanges) {}

    // The newest record is always kept, even alone over the bound.
    void push(Record record);
    bool empty() const { return records.empty(); }
    const Record &front() const { return records.front(); }
    void pop();
    qint64 changes() const { return held; }
    quint64 dropped() const { return droppedChanges; }

private:
    const qint64 limit;
    std::deque<Record> records;
    qint64 held = 0;
    quint64 droppedChanges = 0;
};

} // namespace host

#endif
