#ifndef VANTRELL_HOST_SCAN_H
#define VANTRELL_HOST_SCAN_H

#include "runtime/HostConfig.h"

#include <QString>
#include <QVector>

#include <functional>

namespace host {

// A search for the stations of a line whose settings are not known: every
// station of the list at every baud rate and parity of the lists, one short
// probe each (a read of holding register 0) with a time-out of its own. Over
// TCP the baud rates and parities are those of the line behind the device
// server and Modbus TCP has none: the stations are unit ids there.
struct ScanPlan {
    QVector<qint32> stations;
    QVector<qint32> bauds;
    QVector<char> parities; // 'N', 'E', 'O'
    qint32 timeoutMs = 0;   // for the answer to begin; 0: see ProbeTimeoutMs
    bool all = false;       // else stop at the first answer
};

// An answer to a probe: a value, or an exception (the station is there and
// refuses the register); a gateway's own exceptions (0A, 0B) are no answer.
struct ScanAnswer {
    qint32 station = 0;
    qint32 baud = 0;
    char parity = 'N';
    bool exception = false;
    qint32 value = 0; // the register's value, or the exception code
};

// Parses "1:247", "1,2,10:20" (stations, 0..255) or "9600,19200" (bauds).
bool ParseNumberList(const QString &text, qint32 low, qint32 high, QVector<qint32> *numbers,
                     QString *error);
// "even,none,odd".
bool ParseParityList(const QString &text, QVector<char> *parities, QString *error);

// The probe's time-out at a baud rate, for the answer to begin: the request
// on the line (a port takes the frame at once and sends it at the baud rate),
// a character and 20 ms for the slave to start its reply. Over TCP the
// answer comes whole, after the reply's time on the line behind the device
// server or gateway as well. plan.timeoutMs instead, if given.
qint32 ProbeTimeoutMs(const ScanPlan &plan, qint32 baud, LinkType link);

// Makes the link of a combination's settings: MakeLink, or a test's line.
using LinkMaker = std::function<std::unique_ptr<Link>(const HostConfig &)>;

// What a scan tells as it goes: progress before each probe (done, total,
// the seconds left at most), found of each answer as it comes, warning of
// what makes the answers doubtful (once each); stopped is asked before each
// probe.
struct ScanReport {
    std::function<void(qint32 done, qint32 total, double secondsLeft)> progress;
    std::function<void(const ScanAnswer &)> found;
    std::function<void(const QString &)> warning;
    std::function<bool()> stopped;
};

// Runs the scan over the link of `config` (its line's settings changed for
// each combination), made by makeLink. False with the reason when the link
// cannot be opened.
bool RunScan(const HostConfig &config, const ScanPlan &plan, const LinkMaker &makeLink,
             const ScanReport &report, QString *error);

QString ScanAnswerText(const ScanAnswer &answer, LinkType link);

} // namespace host

#endif
