#include "FrameTrace.h"

#include "runtime/FrameText.h"

#include <chrono>

namespace host {

namespace {

qint64 MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

FrameTrace::FrameTrace(std::FILE *output) : out(output), startNs(MonotonicNs()) {}

void FrameTrace::sending(const ComRequest &request)
{
    requestText = DescribeRequest(request);
}

void FrameTrace::exchanged(const ExchangeEvent &event)
{
    for (const TraceLine &line : TraceLinesOf(event, requestText))
        write(line);
}

void FrameTrace::discarded(const char *bytes, qint32 size, qint64 atNs)
{
    write(DiscardedLine(bytes, size, atNs));
}

void FrameTrace::write(const TraceLine &line)
{
    std::fputs((TraceLineText(line, startNs) + QLatin1Char('\n')).toUtf8().constData(), out);
    std::fflush(out);
}

} // namespace host
