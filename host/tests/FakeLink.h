#ifndef VANTRELL_HOST_TESTS_FAKELINK_H
#define VANTRELL_HOST_TESTS_FAKELINK_H

// A clock that moves only when the code under test waits, and a link whose
// input is scripted against that clock: each reply is given as parts that
// arrive a set time after the request was written. Waiting on the link
// moves the clock to the next arrival or by the whole wait.

#include "runtime/Clock.h"
#include "runtime/Link.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVector>

namespace hosttest {

class FakeClock : public host::Clock {
public:
    qint64 time = 1000 * host::NsPerMs;
    QVector<qint64> idles; // lengths of idleUntil waits

    qint64 read() override { return time; }
    void sleepUntil(qint64 until) override { time = qMax(time, until); }
    void idleUntil(qint64 until) override
    {
        idles.append(until - time);
        time = qMax(time, until);
    }
    void wake() override {}
};

struct Part {
    qint64 afterNs; // from the moment the request was written
    QByteArray bytes;
};

class ScriptedLink : public host::Link {
public:
    ScriptedLink(FakeClock &time, const host::LineSettings &settings, qint64 silenceFloorNs = 0)
        : clock(time), lineSettings(settings), floorNs(silenceFloorNs)
    {
    }

    // The parts of the answer to the next request written.
    void answerNext(const QList<Part> &parts) { answers.append(parts); }

    bool open(QString *) override
    {
        ++opens;
        log.append(QStringLiteral("open"));
        up = openSucceeds;
        return openSucceeds;
    }
    void close() override { up = false; }
    bool isOpen() const override { return up; }
    bool drain() override
    {
        log.append(QStringLiteral("drain"));
        stale.clear();
        // Whatever arrived before this moment is gone too.
        while (!input.isEmpty() && input.first().afterNs <= clock.time)
            input.removeFirst();
        return true;
    }
    bool write(const char *data, qint32 size) override
    {
        log.append(QStringLiteral("write"));
        written.append(QByteArray(data, size));
        writeTimes.append(clock.time);
        if (!answers.isEmpty()) {
            for (const Part &part : answers.takeFirst())
                input.append(Part{clock.time + part.afterNs, part.bytes});
        }
        return true;
    }
    qint32 read(char *buffer, qint32 capacity, qint32 timeoutMs) override
    {
        log.append(QStringLiteral("read"));
        if (failReads ||
            (failReadsFrom >= 0 && clock.time + timeoutMs * host::NsPerMs >= failReadsFrom)) {
            up = false;
            return -1;
        }
        if (!stale.isEmpty())
            return take(stale, buffer, capacity);
        const qint64 until = clock.time + timeoutMs * host::NsPerMs;
        if (input.isEmpty() || input.first().afterNs > until) {
            clock.time = until;
            return 0;
        }
        clock.time = qMax(clock.time, input.first().afterNs);
        const qint32 got = take(input.first().bytes, buffer, capacity);
        if (input.first().bytes.isEmpty())
            input.removeFirst();
        return got;
    }
    QString name() const override { return QStringLiteral("scripted"); }
    host::LineSettings line() const override { return lineSettings; }
    qint64 replySilenceFloorNs() const override { return floorNs; }
    bool paced() const override { return pacedLine; }

    QByteArray stale; // input already waiting before the next request
    QStringList log;  // open, drain, write, read in the order called
    QList<QByteArray> written;
    QVector<qint64> writeTimes;
    bool failReads = false;
    qint64 failReadsFrom = -1; // a read that would wait past this time fails
    bool pacedLine = false;    // as a real serial port: bytes at the baud rate
    bool openSucceeds = true;
    qint32 opens = 0;

private:
    static qint32 take(QByteArray &from, char *buffer, qint32 capacity)
    {
        const qint32 got = qMin(capacity, qint32(from.size()));
        std::copy(from.constData(), from.constData() + got, buffer);
        from.remove(0, got);
        return got;
    }

    FakeClock &clock;
    host::LineSettings lineSettings;
    qint64 floorNs;
    bool up = true;
    QList<QList<Part>> answers;
    QList<Part> input; // afterNs holds the absolute arrival time here
};

inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

} // namespace hosttest

#endif
