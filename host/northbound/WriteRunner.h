#ifndef VANTRELL_HOST_WRITERUNNER_H
#define VANTRELL_HOST_WRITERUNNER_H

#include "runtime/Host.h"
#include "runtime/LineHealth.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace host {

// A write that came over MQTT, and how it went.
struct WriteJob {
    qint32 variable = -1;
    QByteArray data; // host side, as Host::write takes it
    qint32 count = 0;
    QString given; // the values as they came, for the answer
    QString id;    // the requester's id of a JSON set, if it gave one
};

struct WriteDone {
    WriteJob job;
    Outcome outcome;
    QString text; // "done: ok", "failed: no reply — ...", ...
};

// The writes from MQTT go through the screens' write path (Host::write, its
// ticket and the PLC's confirmation) on a thread of their own, one after
// another, so that neither the publisher nor the line waits for them.
class WriteRunner {
public:
    // At most this many writes wait; more are refused.
    static constexpr size_t QueueLimit = 64;

    WriteRunner(Host &host, const HostConfig &config, const LineHealth &health);
    ~WriteRunner();
    WriteRunner(const WriteRunner &) = delete;
    WriteRunner &operator=(const WriteRunner &) = delete;

    // False when too many writes wait.
    bool queue(WriteJob job);
    // The writes settled since the last call.
    std::deque<WriteDone> takeDone();

private:
    void run();
    WriteDone carryOut(const WriteJob &job);

    Host &host;
    const HostConfig &config;
    const LineHealth &health;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<WriteJob> waiting;
    std::deque<WriteDone> done;
    bool stopping = false;
    std::thread thread;
};

} // namespace host

#endif
