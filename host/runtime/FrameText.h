#ifndef VANTRELL_HOST_FRAMETEXT_H
#define VANTRELL_HOST_FRAMETEXT_H

#include "ExchangeObserver.h"
#include "vantrell.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace host {

// What a request frame says, e.g. "station 1 read holding registers 0..3".
QString DescribeRequest(const ComRequest &request);
// What a Modbus request frame says: a request described after the driver's
// record of it is gone (its frame holds all of it).
QString DescribeModbusRequest(const QByteArray &frame);
// What a reply to a request that expects replyLength bytes says, e.g.
// "station 1 read 8 bytes: 4660 22136 0 0".
QString DescribeReply(qint32 replyLength, const QByteArray &reply);

// One line of the frame trace as the master sees it: when (monotonic), which
// way ("TX", "RX", or "--" for a request that got nothing back), the bytes
// and what they say.
struct TraceLine {
    qint64 atNs = 0;
    const char *direction = "";
    QByteArray bytes;
    QString summary;
};

// The trace lines of one exchange, its request described as requestText
// says: the request, then the reply or the time waited for nothing; none
// when nothing went on the line.
QVector<TraceLine> TraceLinesOf(const ExchangeEvent &event, const QString &requestText);
// Bytes thrown away: a late reply after its time-out, or a stale one that
// began before the request could have been answered.
TraceLine DiscardedLine(const Discard &discard);
// The line as text, its time in microseconds since startNs:
//   "      1520 TX 01 03 0B B8 00 04 C6 08 | station 1 read holding ..."
QString TraceLineText(const TraceLine &line, qint64 startNs);

} // namespace host

#endif
