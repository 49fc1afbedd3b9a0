#ifndef VANTRELL_HOST_LINEVIEW_H
#define VANTRELL_HOST_LINEVIEW_H

#include "BackOff.h"
#include "Host.h"
#include "LineHealth.h"
#include "LineLoop.h"

#include <QString>
#include <QVector>

#include <deque>
#include <map>

namespace host {

// The one view of the line that every screen shows: the table, --json, the
// web page and the northbound all render a LineView and nothing else.
//
// A snapshot is taken on the caller's thread. It reads the driver's image in
// short runs and the host's statuses and counters without holding up the
// communication thread (which never waits for a snapshot), so it may be
// taken as often as a screen likes.
//
// A value carries its quality, so that nothing old or unread is shown as
// current:
//   Good      read well in the pass in progress or the last completed one;
//   Stale     not refreshed by the last completed pass (its station was
//             skipped, a retry is pending, the line is slow): the last good
//             value, with its age; or a write to it is under way, and the
//             value is the one being written, which the PLC has not yet
//             confirmed;
//   Failed    the newest read of it was given up: the last good value, if
//             any, marked failed; or a write to it was given up after its
//             last good read (the driver's image took the write when it was
//             queued): the value is the one to be written, marked failed;
//   NeverRead no read of it (of every part of it) has succeeded yet: no value.
// Offline (no PLC on the line) the image is the value: Good, without a time.
enum class Quality { Good, Stale, Failed, NeverRead };

// "good", "stale", "failed", "never read".
QString QualityName(Quality quality);

struct VariableView {
    QString name;
    qint32 station = 0; // the line's station in single-station mode
    qint32 area = 0;    // the driver's area code
    QString areaName;   // "MW"
    QString address;    // the driver's address text: "0", "1.3"
    // The Modbus number as the PLC's manual writes it: the table ("holding
    // register"), the number counted from `base`.
    QString table;
    qint32 number = 0;
    qint32 base = 0;
    QString addressText; // both: "MW 0 = holding register 3000"
    QString format;      // "dec", "hex", "float32", ...
    qint32 count = 0;
    // The value: valueKnown false, no numbers and valueText "-" when none is
    // known; no numbers and "?" when the driver gave no data for it.
    bool valueKnown = false;
    QVector<double> numbers;
    QString valueText;
    qint32 status = -1; // the driver's status of the newest exchange covering it
    QString statusText; // with the reason of a failure
    Quality quality = Quality::NeverRead;
    // Failed because a write to it was given up after its last good read:
    // the value is what was to be written, which the PLC may not hold.
    bool unconfirmedWrite = false;
    // A write to it is under way: the value is the one being written, not
    // yet confirmed by the PLC (shown as stale, "being written").
    bool writePending = false;
    // The end of its last good read: UTC milliseconds since 1970, and its
    // age at the snapshot; -1 when never read (or offline).
    qint64 lastGoodUtcMs = -1;
    qint64 ageMs = -1;
};

struct StationView {
    qint32 station = 0;
    StationState state = StationState::Ok;
    qint64 backOffMs = 0;   // backed off: the back-off time it is in
    qint64 nextProbeMs = 0; // backed off: until its probe
    StationHealth health;   // the counts since the start
    // Requests and good exchanges per second over about the last second;
    // -1 until a viewer has seen a second of the line.
    double requestsPerSecond = -1;
    double goodPerSecond = -1;
    qint64 lastGoodMsAgo = -1; // -1: never
};

// The line's counts per second: cycles, exchanges and failures; -1 while
// there was too little time to tell.
struct CounterRates {
    double cycles = -1;
    double exchanges = -1;
    double failures = -1;
};

// The rates between two readings of the counters `spanNs` apart; none (-1)
// over less than a second, where one exchange more or less would swing them.
CounterRates RatesOver(const Counters &before, const Counters &now, qint64 spanNs);

// The rates of the line's counters over the last five seconds, from the
// readings a screen takes (or over all of them while they span less).
// A live screen shows what the line does now, so that a station falling
// silent or a baud change shows within seconds; five seconds rather than
// one, so that at a few cycles a second a cycle more or less in the window
// does not swing the rate by a third. The whole run's rates are worked out
// at its end (RatesOver from the start).
class RecentRates {
public:
    // The counters as read at `atNs` (monotonic), and the rates up to then.
    CounterRates add(qint64 atNs, const Counters &counters);

private:
    struct Reading {
        qint64 atNs;
        Counters counters;
    };
    std::deque<Reading> readings; // the oldest at least the window old, if any
};

struct LineView {
    qint64 takenUtcMs = 0;
    quint64 cycles = 0; // passes over the cyclic list completed
    Counters counters;
    CounterRates rates;  // of the counters, over the last few seconds
    StationHealth total; // of all stations
    qint32 blocks = 0;
    bool online = true;
    QString linkError;               // empty while the link works
    QVector<StationView> stations;   // every station heard of, by number
    QVector<VariableView> variables; // in the host's order: index i is variable i
};

// What a screen that publishes changes (report by exception) compares
// between two snapshots of one variable: the value, its status and its
// quality; its age and read time move on with every good read.
bool ReadingChanged(const VariableView &before, const VariableView &now);
// The quality as a note beside the value: "" (good), "stale 4.2 s",
// "failed, last good 4.2 s ago", "failed, never read", "failed: a write to
// it was not confirmed", "never read".
QString QualityNote(const VariableView &variable);
// The quality as OPC DA and Sparkplug consumers read it (the 8-bit quality
// word): 192 good; 68 uncertain, last usable value (stale); 20 bad, last
// known value (failed after a good read); 24 bad, communication failure
// (failed, never read); 32 bad, waiting for initial data (not read yet).
qint32 QualityCode(const VariableView &variable);

// Takes snapshots of one host's line. Each consumer keeps its own viewer:
// the rates are worked out from the counts it saw about a second before.
class LineViewer {
public:
    LineViewer(const Host &host, const LineHealth &health);
    LineView take();

private:
    struct Sample {
        qint64 atNs;
        std::map<qint32, StationHealth> stations;
    };
    void rate(qint64 nowNs, QVector<StationView> &stations);

    const Host &host;
    const LineHealth &health;
    std::deque<Sample> history; // the oldest at least a second old, if any
    RecentRates counterRates;
};

} // namespace host

#endif
