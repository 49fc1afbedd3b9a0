#ifndef VANTRELL_HOST_FRAMETRACE_H
#define VANTRELL_HOST_FRAMETRACE_H

#include "runtime/ExchangeObserver.h"
#include "runtime/FrameText.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>

namespace host {

// A trace of the line as the master sees it: one line per frame, with the
// time in microseconds since the trace began (monotonic), the direction,
// the bytes in hex and what they say:
//
//   1520 TX 01 03 0B B8 00 04 C6 08 | station 1 read holding registers 3000..3003, CRC ok
//   9870 RX 01 83 02 C0 F1 | station 1 exception 02 illegal data address, CRC ok
//
// A request that got nothing back is followed by a "--" line with the time
// waited; its reply, if it came after the time-out, by an "RX ... | late
// reply discarded: 312.0 ms after the request" line; bytes that began before
// a request could have been answered by an "RX ... | stale reply discarded"
// line after the exchange (its time tells where it came). The trace is an observer of the
// line loop: without one, nothing of it runs.
class FrameTrace : public ExchangeObserver {
public:
    // Writes to `out`, which the caller owns and keeps open; `name` says
    // where for the message if it cannot be written.
    explicit FrameTrace(std::FILE *out, const QString &name = QStringLiteral("the trace"));

    void exchanged(const ExchangeEvent &event) override;
    // The trace describes each request as the driver built it.
    bool readsRequests() const override { return true; }
    void sending(const ComRequest &request) override;
    void discarded(const Discard &discard) override;
    // The trace could not be written (said once on stderr when it
    // happened, and nothing written after it); any thread.
    bool failed() const { return broken.load(); }

private:
    void write(const TraceLine &line);

    std::FILE *out;
    const QString where;
    const bool named; // a file with a name in the file system (not a tmpfile)
    std::atomic<bool> broken{false};
    const qint64 startNs;
    QString requestText; // of the request going out
};

} // namespace host

#endif
