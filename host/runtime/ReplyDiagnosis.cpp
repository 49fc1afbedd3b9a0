#include "ReplyDiagnosis.h"

#include "Areas.h"
#include "frames/Checksums.h"

namespace host {

namespace {

constexpr qint32 ExceptionFlag = 0x80;
// Station, function | 0x80, exception code, CRC.
constexpr qint32 ExceptionReplyLength = 5;

qint32 ByteAt(const QByteArray &bytes, qint32 index)
{
    return quint8(bytes.at(index));
}

// What is wrong with a reply whose CRC is intact: it comes from another
// station, is an exception, answers another function, or only its length is
// wrong (or nothing is).
void DiagnoseWholeFrame(const SentRequest &request, const QByteArray &reply, qint32 function,
                        bool exception, ReplyDiagnosis *diagnosis)
{
    if (ByteAt(reply, 0) != ExpectedStation(request)) {
        diagnosis->problem = ReplyProblem::OtherStation;
        diagnosis->code = ByteAt(reply, 0);
    } else if (exception) {
        diagnosis->problem = ReplyProblem::Exception;
        diagnosis->code = ByteAt(reply, 2);
    } else if (ByteAt(reply, 1) != function) {
        diagnosis->problem = ReplyProblem::OtherFunction;
        diagnosis->code = ByteAt(reply, 1);
    } else if (!ConfirmsWrite(request, reply.constData(), diagnosis->received)) {
        diagnosis->problem = ReplyProblem::WrongConfirmation;
    } else if (diagnosis->received != diagnosis->expected) {
        diagnosis->problem = ReplyProblem::BadLength;
    }
}

// A reply whose CRC fails still names its request's station and function
// (or the exception to it) and, for a read, the byte count it expects; bytes
// that do not are no reply cut short but the request's answer garbled.
bool Plausible(const SentRequest &request, const QByteArray &reply, qint32 function,
               qint32 expected)
{
    if (ByteAt(reply, 0) != ExpectedStation(request))
        return false;
    if (reply.size() < 2)
        return true;
    if (ByteAt(reply, 1) == (function | ExceptionFlag))
        return true;
    if (ByteAt(reply, 1) != function)
        return false;
    // A read's reply: station, function, byte count, data, CRC.
    const bool read = function >= 1 && function <= 4;
    return !read || reply.size() < 3 || ByteAt(reply, 2) == expected - 5;
}

} // namespace

bool CrcIntact(const QByteArray &bytes, qint32 length)
{
    if (length < 4 || bytes.size() < length)
        return false;
    const quint16 crc =
        Crc16Modbus(reinterpret_cast<const quint8 *>(bytes.constData()), length - 2);
    return quint8(bytes.at(length - 2)) == (crc & 0xFF) && quint8(bytes.at(length - 1)) == crc >> 8;
}

QString ExceptionName(qint32 code)
{
    static const char *const names[] = {nullptr,
                                        "illegal function",
                                        "illegal data address",
                                        "illegal data value",
                                        "server device failure",
                                        "acknowledge",
                                        "server device busy",
                                        "negative acknowledge",
                                        "memory parity error",
                                        nullptr,
                                        "gateway path unavailable",
                                        "gateway target device failed to respond"};
    if (code > 0 && code < qint32(sizeof names / sizeof names[0]) && names[code] != nullptr)
        return QLatin1String(names[code]);
    return QStringLiteral("unknown exception");
}

qint32 ExpectedFunction(const SentRequest &request)
{
    if (request.linkMode == 0 && request.frameLength > 1)
        return quint8(request.frame[1]);
    // A descriptor frame is answered as the Modbus request of the same access.
    const RequestScope &scope = request.scope;
    const qint32 area = scope.area;
    if (scope.requestKind == 0)
        return ModbusReadFunction(area);
    if (IsBitArea(area))
        return scope.count == 1 ? 5 : 15;
    return scope.count == 1 ? 6 : 16;
}

ReplyDiagnosis DiagnoseReply(const SentRequest &request, const QByteArray &reply)
{
    ReplyDiagnosis diagnosis;
    diagnosis.received = static_cast<qint32>(reply.size());
    diagnosis.expected = request.replyLength;
    if (reply.isEmpty()) {
        diagnosis.problem = ReplyProblem::NoReply;
        return diagnosis;
    }
    // A single write is answered by its echo; for any other request the
    // request's own bytes in front of the reply come from the line itself
    // (an RS-485 adapter without echo suppression).
    const QByteArray sent = QByteArray::fromRawData(request.frame, request.frameLength);
    const qint32 function = ExpectedFunction(request);
    if (function != 5 && function != 6 && !sent.isEmpty() && reply.startsWith(sent)) {
        diagnosis.problem = ReplyProblem::Echo;
        return diagnosis;
    }
    const bool exception = reply.size() >= ExceptionReplyLength &&
                           ByteAt(reply, 1) == (function | ExceptionFlag) &&
                           CrcIntact(reply, ExceptionReplyLength);
    const qint32 whole = exception ? ExceptionReplyLength : diagnosis.received;
    if (exception || CrcIntact(reply, whole)) {
        DiagnoseWholeFrame(request, reply, function, exception, &diagnosis);
        return diagnosis;
    }
    diagnosis.problem = !Plausible(request, reply, function, diagnosis.expected)
                            ? ReplyProblem::Garbled
                        : diagnosis.received == diagnosis.expected ? ReplyProblem::BadCrc
                                                                   : ReplyProblem::BadLength;
    return diagnosis;
}

QString ReplyDiagnosis::text() const
{
    switch (problem) {
    case ReplyProblem::None:
        break;
    case ReplyProblem::NoReply:
        return QString::fromUtf8("no reply \u2014 check baud, parity, station, wiring");
    case ReplyProblem::Exception:
        return QStringLiteral("exception %1 %2")
            .arg(QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0')),
                 ExceptionName(code));
    case ReplyProblem::OtherStation:
        return QStringLiteral("reply from another station (%1)").arg(code);
    case ReplyProblem::OtherFunction:
        return QStringLiteral("reply for another function (%1)").arg(code);
    case ReplyProblem::BadCrc:
        return QStringLiteral("bad CRC");
    case ReplyProblem::BadLength:
        return QStringLiteral("reply of %1 bytes, %2 expected").arg(received).arg(expected);
    case ReplyProblem::Echo:
        return QStringLiteral("the request came back (an adapter echoing what it sends?)");
    case ReplyProblem::TooLate:
        return QString::fromUtf8("reply too late (%1 ms after the request; responseTimeoutMs "
                                 "%2) \u2014 raise responseTimeoutMs")
            .arg(code)
            .arg(expected);
    case ReplyProblem::Garbled:
        return QStringLiteral("garbled reply (bad CRC): check baud and parity");
    case ReplyProblem::LinkDown:
        return QStringLiteral("not sent: the link is down (see its state above)");
    case ReplyProblem::WrongConfirmation:
        return QStringLiteral("the write's confirmation names another address, value or "
                              "quantity than was sent");
    }
    return QString();
}

qint32 ReplyDiagnosis::packed() const
{
    const auto byte = [](qint32 value) { return quint32(qBound(0, value, 255)); };
    if (problem == ReplyProblem::TooLate)
        return static_cast<qint32>(quint32(problem) << 24 | quint32(qBound(0, code, 0xFFFFFF)));
    return static_cast<qint32>(quint32(problem) << 24 | byte(code) << 16 | byte(received) << 8 |
                               byte(expected));
}

ReplyDiagnosis ReplyDiagnosis::unpacked(qint32 packed)
{
    ReplyDiagnosis diagnosis;
    if (packed < 0)
        return diagnosis;
    diagnosis.problem = static_cast<ReplyProblem>(packed >> 24);
    if (diagnosis.problem == ReplyProblem::TooLate) {
        diagnosis.code = packed & 0xFFFFFF;
        return diagnosis;
    }
    diagnosis.code = (packed >> 16) & 0xFF;
    diagnosis.received = (packed >> 8) & 0xFF;
    diagnosis.expected = packed & 0xFF;
    return diagnosis;
}

} // namespace host
