/*
 * Carries out queued writes one at a time on its own thread and keeps the results until they are
 * fetched. A job goes from queue() through run() to carryOut(), and its result waits for
 * takeDone(). One mutex guards both lists and the stop flag.
 */
#include "WriteRunner.h"

#include <QDeadlineTimer>

namespace host {

// The thread is the last member, so the mutex, lists and flag exist before run() uses them. The
// three references must outlive the runner.
WriteRunner::WriteRunner(Host &writer, const HostConfig &settings, const LineHealth &lineHealth)
    : host(writer), config(settings), health(lineHealth), thread([this] { run(); })
{
}

// Jobs still waiting are dropped without a result; the one under way is given up after its current
// wait.
WriteRunner::~WriteRunner()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

bool WriteRunner::queue(WriteJob job)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (waiting.size() >= QueueLimit)
            return false;
        waiting.push_back(std::move(job));
    }
    wake.notify_all();
    return true;
}

std::deque<WriteDone> WriteRunner::takeDone()
{
    std::lock_guard<std::mutex> guard(mutex);
    std::deque<WriteDone> taken;
    taken.swap(done);
    return taken;
}

WriteDone WriteRunner::carryOut(const WriteJob &job)
{
    // Long enough for every request of the write to use up its retries.
    const qint32 requests = IsBitArea(config.variables.at(job.variable).area)
                                ? job.count
                                : (job.count + config.maxWords - 1) / config.maxWords;
    // With 3 retries, a 500 ms timeout and 50 ms turnaround, a request gets 5 * 600 = 3000 ms, and
    // three requests get 11000 ms. Ten minutes is the ceiling.
    const qint64 perRequest =
        qint64(config.retryLimit + 2) * (config.responseTimeoutMs + config.turnaroundMs + 50);
    QDeadlineTimer deadline(qMin<qint64>(perRequest * qMax(1, requests) + 2000, 600000));
    const qint32 ticket = host.write(job.variable, job.data, job.count);
    Outcome outcome;
    for (;;) {
        // Waiting in slices of 200 ms lets a stop be noticed during a long write.
        outcome = host.wait(ticket, 200);
        if (outcome.state != TicketState::TimedOut)
            break;
        std::lock_guard<std::mutex> guard(mutex);
        if (stopping || deadline.hasExpired()) {
            host.forget(ticket);
            break;
        }
    }
    // The reason of a failure is known once the line's health has seen the
    // exchange that settled the ticket.
    const Counters counters = host.counters();
    health.waitUntilSeen(counters.exchanges + counters.skipped, 1000);
    const QString text = TicketStateText(outcome.state) + QStringLiteral(": ") +
                         StatusWithReason(outcome.status, health.reason(job.variable));
    return WriteDone{job, outcome, text};
}

void WriteRunner::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping)
            return;
        const WriteJob job = waiting.front();
        waiting.pop_front();
        // carryOut() locks the same mutex, which is not recursive, and queue() must not wait for a
        // write.
        lock.unlock();
        WriteDone result = carryOut(job);
        lock.lock();
        done.push_back(std::move(result));
    }
}

} // namespace host
