#include "FrameTrace.h"

#include "runtime/FrameText.h"
#include "runtime/ReplyDiagnosis.h"
#include "runtime/Status.h"

#include <chrono>

namespace host {

namespace {

qint64 MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

FrameTrace::FrameTrace(std::FILE *output) : out(output), startNs(MonotonicNs()) {}

void FrameTrace::sending(const ComRequest &request)
{
    requestText = DescribeRequest(request);
}

void FrameTrace::exchanged(const ExchangeEvent &event)
{
    if (!event.transmitted)
        return;
    const SentRequest &request = event.request;
    // The end of sending is reckoned from the baud rate; a pseudo-terminal
    // delivers the reply sooner than a real line could.
    write(qMin(event.sentNs, event.endedNs), "TX",
          QByteArray::fromRawData(request.frame, request.frameLength), requestText);
    if (request.replyLength == 0)
        return; // a broadcast: nothing comes back
    if (event.reply.isEmpty()) {
        write(event.endedNs, "--", QByteArray(),
              QStringLiteral("time-out: nothing in %1 ms")
                  .arg(double(event.endedNs - event.sentNs) / 1e6, 0, 'f', 1));
        return;
    }
    QString summary = DescribeReply(request.replyLength, event.reply);
    if (!IsSuccess(event.result.status)) {
        // What the bytes alone do not say: that they answer another request,
        // or are the request itself.
        const ReplyDiagnosis diagnosis = DiagnoseReply(request, event.reply);
        if (diagnosis.problem == ReplyProblem::OtherStation ||
            diagnosis.problem == ReplyProblem::OtherFunction ||
            diagnosis.problem == ReplyProblem::Echo)
            summary += QStringLiteral(" [%1]").arg(diagnosis.text());
    }
    write(event.endedNs, "RX", event.reply, summary);
}

void FrameTrace::discarded(const char *bytes, qint32 size, qint64 atNs)
{
    write(atNs, "RX", QByteArray(bytes, size), QStringLiteral("late bytes discarded"));
}

void FrameTrace::write(qint64 atNs, const char *direction, const QByteArray &bytes,
                       const QString &summary)
{
    const QString line =
        QStringLiteral("%1 %2 %3| %4\n")
            .arg((atNs - startNs) / 1000, 10)
            .arg(QLatin1String(direction),
                 bytes.isEmpty() ? QString() : Hex(bytes) + QLatin1Char(' '), summary);
    std::fputs(line.toUtf8().constData(), out);
    std::fflush(out);
}

} // namespace host
