#include "FrameTrace.h"

#include "runtime/FrameText.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>

namespace host {

namespace {

qint64 MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A trace file deleted while it is written takes every later line with it
// when it is closed: that is a failure to write it as well (of a file that
// had a name to begin with).
bool Unlinked(std::FILE *file)
{
    struct stat status;
    return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0;
}

} // namespace

FrameTrace::FrameTrace(std::FILE *output, const QString &name)
    : out(output), where(name), named(!Unlinked(output)), startNs(MonotonicNs())
{
}

void FrameTrace::sending(const ComRequest &request)
{
    requestText = DescribeRequest(request);
}

void FrameTrace::exchanged(const ExchangeEvent &event)
{
    for (const TraceLine &line : TraceLinesOf(event, requestText))
        write(line);
}

void FrameTrace::discarded(const Discard &discard)
{
    write(DiscardedLine(discard));
}

void FrameTrace::write(const TraceLine &line)
{
    if (broken.load())
        return;
    const QByteArray text = (TraceLineText(line, startNs) + QLatin1Char('\n')).toUtf8();
    const bool written = std::fputs(text.constData(), out) >= 0 && std::fflush(out) == 0;
    if (written && !(named && Unlinked(out)))
        return;
    broken.store(true);
    std::fprintf(stderr, "vantrell-host: %s: %s; the trace stops here\n",
                 where.toLocal8Bit().constData(),
                 written ? "the file has been deleted" : std::strerror(errno));
}

} // namespace host
