/*
 * Turns requests, replies and whole exchanges into readable trace lines. The small helpers decode
 * bytes and words, the request and reply describers build sentences from them, and TraceLinesOf
 * puts these together with times, raw bytes and, for a failed exchange, a diagnosis. Descriptions
 * are made from the RTU form of a frame even on Modbus TCP, where the CRC remark is then cut out
 * and the MBAP header put in front. Nothing here keeps state; the byte helpers do not check their
 * index, so callers test the length first.
 */
#include "FrameText.h"

#include "Areas.h"
#include "ReplyDiagnosis.h"
#include "Status.h"

#include <QStringList>

namespace host {

namespace {

// The cast keeps bytes from 0x80 up positive where char is signed: 0x83 gives 131, not -125.
qint32 ByteAt(const QByteArray &bytes, qint32 index)
{
    return quint8(bytes.at(index));
}

// Modbus sends the high byte first: 12 34 gives 0x1234, which is 4660.
qint32 WordAt(const QByteArray &bytes, qint32 index)
{
    return ByteAt(bytes, index) << 8 | ByteAt(bytes, index + 1);
}

const char *TableOfFunction(qint32 function, bool plural)
{
    // Functions 2 and 4 only read, so their names have no singular. The default takes in 3, 6 and
    // 16, the holding register functions.
    switch (function) {
    case 1:
    case 5:
    case 15:
        return plural ? "coils" : "coil";
    case 2:
        return "discrete inputs";
    case 4:
        return "input registers";
    default:
        return plural ? "holding registers" : "holding register";
    }
}

// Register values, or the bytes of packed bits, of `count` data bytes.
QString DataText(qint32 function, const QByteArray &bytes, qint32 at, qint32 count)
{
    QStringList values;
    // Registers take two bytes a value and print in decimal; packed bits print byte by byte as two
    // hex digits. The extra 1 in the loop condition drops an odd last byte of count: a count of 3
    // gives one register value.
    const bool registers = function == 3 || function == 4 || function == 16;
    for (qint32 i = 0; i + (registers ? 1 : 0) < count && at + i < bytes.size();
         i += registers ? 2 : 1)
        values.append(
            registers ? QString::number(WordAt(bytes, at + i))
                      : QStringLiteral("%1").arg(ByteAt(bytes, at + i), 2, 16, QLatin1Char('0')));
    return values.join(QLatin1Char(' '));
}

// The CRC of a Modbus frame: the last two bytes over the ones before.
QString CrcText(const QByteArray &frame)
{
    // Four bytes are the least that hold a station, a function and the two CRC bytes.
    if (frame.size() < 4)
        return QStringLiteral("too short for a CRC");
    return CrcIntact(frame, qint32(frame.size())) ? QStringLiteral("CRC ok")
                                                  : QStringLiteral("CRC bad");
}

// What a Modbus request asks for: "read coils 0..7", "write holding
// register 10 = 5", ...
QString RequestAction(const QByteArray &frame)
{
    // Reads up to byte 5, so the caller must have checked for six bytes. For functions 5 and 6 the
    // word called quantity is the value to write.
    const qint32 function = ByteAt(frame, 1);
    const qint32 first = WordAt(frame, 2);
    const qint32 quantity = WordAt(frame, 4);
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
        // The range includes its last address: first 10 and quantity 4 give 10..13.
        return QStringLiteral("read %1 %2..%3")
            .arg(QLatin1String(TableOfFunction(function, true)))
            .arg(first)
            .arg(first + quantity - 1);
    case 5:
        return QStringLiteral("write coil %1 = %2")
            .arg(first)
            .arg(quantity == 0xFF00 ? QStringLiteral("on") : QStringLiteral("off"));
    case 6:
        return QStringLiteral("write holding register %1 = %2").arg(first).arg(quantity);
    case 15:
    case 16: {
        // Byte 6 holds the number of data bytes and the data starts at byte 7. A frame that ends
        // before byte 6 is shown with a count of 0 and no data.
        const qint32 count = frame.size() > 6 ? ByteAt(frame, 6) : 0;
        return QStringLiteral("write %1 %2..%3, %4 bytes: %5")
            .arg(QLatin1String(TableOfFunction(function, true)))
            .arg(first)
            .arg(first + quantity - 1)
            .arg(count)
            .arg(DataText(function, frame, 7, count));
    }
    default:
        return QStringLiteral("function %1").arg(function);
    }
}

QString ModbusRequest(const QByteArray &frame)
{
    if (frame.size() < 6)
        return QStringLiteral("short frame, %1").arg(CrcText(frame));
    const qint32 station = ByteAt(frame, 0);
    return QStringLiteral("station %1 %2, %3")
        .arg(station)
        .arg(RequestAction(frame), CrcText(frame));
}

// An exception's code and name: "exception 02 illegal data address".
QString ExceptionText(qint32 code)
{
    // The code is shown as two upper-case hex digits, so 2 becomes 02 and 10 becomes 0A.
    return QStringLiteral("exception %1 %2")
        .arg(QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0')),
             ExceptionName(code));
}

// A read's reply: its table, its byte count and the data.
QString ReadReplyText(qint32 function, const QByteArray &reply)
{
    const qint32 count = ByteAt(reply, 2);
    // The data bytes there are before the CRC.
    const qint32 present = qint32(reply.size()) - 5;
    // The 5 taken off above is station, function, byte count and CRC. A reply of 11 bytes that
    // announces 8 data bytes has only 6, so it is shown as cut short and its CRC bytes are not
    // printed as data.
    return QStringLiteral("%1, %2 bytes: %3")
        .arg(QLatin1String(TableOfFunction(function, true)))
        .arg(count)
        .arg(present < count ? QStringLiteral("(cut short)") : DataText(function, reply, 3, count));
}

// A write's reply, which repeats what was written: "coil 5 = on written".
QString WriteEchoText(qint32 function, const QByteArray &reply)
{
    // The second word is the value written for functions 5 and 6, but the number of coils or
    // registers for 15 and 16, hence the range at the end.
    const qint32 first = WordAt(reply, 2);
    const qint32 second = WordAt(reply, 4);
    if (function == 5)
        return QStringLiteral("coil %1 = %2 written")
            .arg(first)
            .arg(second == 0xFF00 ? QStringLiteral("on") : QStringLiteral("off"));
    if (function == 6)
        return QStringLiteral("holding register %1 = %2 written").arg(first).arg(second);
    return QStringLiteral("%1 %2..%3 written")
        .arg(QLatin1String(TableOfFunction(function, true)))
        .arg(first)
        .arg(first + second - 1);
}

// What a Modbus reply of at least two bytes says after its station.
QString ReplyContent(const QByteArray &reply)
{
    // A set top bit marks an exception: 0x83 answers function 3. A reply too short for its kind
    // falls through to the bare function number, so a two-byte reply with 0x83 reads "function
    // 131".
    const qint32 function = ByteAt(reply, 1);
    if ((function & 0x80) != 0 && reply.size() >= 3)
        return ExceptionText(ByteAt(reply, 2));
    if (function >= 1 && function <= 4 && reply.size() >= 3)
        return ReadReplyText(function, reply);
    if ((function == 5 || function == 6 || function == 15 || function == 16) && reply.size() >= 6)
        return WriteEchoText(function, reply);
    return QStringLiteral("function %1").arg(function);
}

} // namespace

QString DescribeModbusRequest(const QByteArray &frame)
{
    return ModbusRequest(frame);
}

QString DescribeRequest(const ComRequest &request)
{
    // Link mode 0 carries a Modbus frame, which is cut to frameLength so that the CRC is sought at
    // its end. In other modes the text comes from the request's variable record instead of its
    // bytes.
    if (request.var.linkMode == 0)
        return ModbusRequest(request.frame.left(request.frameLength));
    const VarInfo &var = request.var;
    return QStringLiteral("station %1 descriptor %2 %3 %4, count %5")
        .arg(var.station)
        .arg(var.requestKind == 0 ? QStringLiteral("read") : QStringLiteral("write"),
             AreaName(var.area), var.addressText)
        .arg(var.count);
}

// With replyLength 13, an intact reply 01 03 08 12 34 56 78 00 00 00 00 and its CRC reads "station
// 1 holding registers, 8 bytes: 4660 22136 0 0, CRC ok".
QString DescribeReply(qint32 replyLength, const QByteArray &reply)
{
    if (reply.size() < 2)
        return QStringLiteral("%1 byte, %2 expected").arg(reply.size()).arg(replyLength);
    const qint32 station = ByteAt(reply, 0);
    const qint32 function = ByteAt(reply, 1);
    QString text =
        QStringLiteral("station %1 %2, %3").arg(station).arg(ReplyContent(reply), CrcText(reply));
    // An exception reply has a length of its own, whatever the request expected, so a difference
    // is mentioned only for normal replies.
    if (reply.size() != replyLength && (function & 0x80) == 0)
        text +=
            QStringLiteral(", %1 bytes where %2 were expected").arg(reply.size()).arg(replyLength);
    return text;
}

namespace {

qint32 BigEndianAt(const QByteArray &bytes, qint32 at)
{
    return ByteAt(bytes, at) << 8 | ByteAt(bytes, at + 1);
}

// The MBAP header of a Modbus TCP message: "transaction 5, length 6, unit 1".
QString MbapText(const QByteArray &adu)
{
    // The header is seven bytes: transaction at 0, protocol at 2, length at 4 and unit at 6. The
    // protocol field is not shown.
    if (adu.size() < 7)
        return QStringLiteral("%1 bytes, no MBAP header").arg(adu.size());
    return QStringLiteral("transaction %1, length %2, unit %3")
        .arg(BigEndianAt(adu, 0))
        .arg(BigEndianAt(adu, 4))
        .arg(ByteAt(adu, 6));
}

// An RTU frame's description for the PDU it carries: a PDU has no CRC.
QString WithoutCrc(QString text)
{
    // These texts must match what CrcText produces, with the comma and space that the describers
    // put before it; a change of wording there has to be made here too.
    text.remove(QStringLiteral(", CRC ok"));
    text.remove(QStringLiteral(", CRC bad"));
    return text;
}

// A message of another transaction or unit, thrown away: which it was.
QString ThrownText(const QByteArray &adu, const QByteArray &sent)
{
    // The transaction is compared first, so a message differing in both is reported by its
    // transaction. One too short for a header takes the second text, with -1 for the unit.
    if (adu.size() >= 7 && sent.size() >= 7 && BigEndianAt(adu, 0) != BigEndianAt(sent, 0))
        return QStringLiteral("%1: transaction %2 is not the request's %3, thrown away")
            .arg(MbapText(adu))
            .arg(BigEndianAt(adu, 0))
            .arg(BigEndianAt(sent, 0));
    return QStringLiteral("%1: unit %2 is not the request's %3, thrown away")
        .arg(MbapText(adu))
        .arg(adu.size() >= 7 ? ByteAt(adu, 6) : -1)
        .arg(sent.size() >= 7 ? ByteAt(sent, 6) : -1);
}

} // namespace

QVector<TraceLine> TraceLinesOf(const ExchangeEvent &event, const QString &requestText)
{
    QVector<TraceLine> lines;
    // This comes before the test of transmitted, so a link that goes down is still traced when no
    // request was sent.
    if (event.linkChange != nullptr)
        lines.append({event.endedNs, "--", QByteArray(), *event.linkChange});
    if (!event.transmitted)
        return lines;
    const SentRequest &request = event.request;
    // The end of sending is reckoned from the baud rate; a pseudo-terminal
    // delivers the reply sooner than a real line could.
    // On Modbus TCP the lines show the messages as they were on the wire.
    const WireFrames *wire = event.wire;
    // The smaller time keeps the request from being stamped after its reply: sent at 5000000 and
    // ended at 4200000, it is shown at 4200000.
    if (wire != nullptr)
        lines.append({qMin(event.sentNs, event.endedNs), "TX", wire->sent,
                      QStringLiteral("%1: %2").arg(MbapText(wire->sent), WithoutCrc(requestText))});
    else
        lines.append({qMin(event.sentNs, event.endedNs), "TX",
                      QByteArray(request.frame, request.frameLength), requestText});
    if (wire != nullptr) {
        // WireFrames keeps no arrival times, so thrown messages are stamped with the end of the
        // exchange. They are listed even for a broadcast, which returns just below.
        for (const QByteArray &adu : wire->thrown)
            lines.append({event.endedNs, "RX", adu, ThrownText(adu, wire->sent)});
    }
    if (request.replyLength == 0)
        return lines; // a broadcast: nothing comes back
    if (event.reply.isEmpty()) {
        // The time shown runs from the last request byte to the end of the wait: 50300000 ns gives
        // "50.3 ms".
        lines.append({event.endedNs, "--", QByteArray(),
                      QStringLiteral("time-out: nothing in %1 ms")
                          .arg(double(event.endedNs - event.sentNs) / 1e6, 0, 'f', 1)});
        return lines;
    }
    QString summary = DescribeReply(request.replyLength, event.reply);
    if (!IsSuccess(event.result.status)) {
        // What the bytes alone do not say: that they answer another request,
        // are the request itself, or are the answer garbled on the line.
        const ReplyDiagnosis diagnosis = DiagnoseReply(request, event.reply);
        // Other problems add no bracketed note to the summary.
        if (diagnosis.problem == ReplyProblem::OtherStation ||
            diagnosis.problem == ReplyProblem::OtherFunction ||
            diagnosis.problem == ReplyProblem::Echo || diagnosis.problem == ReplyProblem::Garbled ||
            diagnosis.problem == ReplyProblem::WrongConfirmation)
            summary += QStringLiteral(" [%1]").arg(diagnosis.text());
    }
    // The bytes shown are the TCP message while the words come from the RTU reply. Without
    // received wire bytes the RTU reply is shown itself.
    if (wire != nullptr && !wire->received.isEmpty())
        lines.append({event.endedNs, "RX", wire->received,
                      QStringLiteral("%1: %2").arg(MbapText(wire->received), WithoutCrc(summary))});
    else
        lines.append({event.endedNs, "RX", event.reply, summary});
    return lines;
}

// The time is when the first discarded byte arrived, whereas a reply in TraceLinesOf carries the
// end of its exchange. Such a line can therefore bear an earlier time than lines made before it.
TraceLine DiscardedLine(const Discard &discard)
{
    if (discard.kind == Discard::Stale)
        return {discard.atNs, "RX", discard.bytes,
                QStringLiteral("stale reply discarded: it began before the request could have "
                               "been answered")};
    return {discard.atNs, "RX", discard.bytes,
            QStringLiteral("late reply discarded: %1 ms after the request (%2 bytes)")
                .arg(double(discard.lateNs) / 1e6, 0, 'f', 1)
                .arg(discard.bytes.size())};
}

QString TraceLineText(const TraceLine &line, qint64 startNs)
{
    // Division drops the part below a microsecond: 1520900 ns after the start shows as 1520,
    // right-aligned in ten columns. The last three texts go in with one arg() call, so a percent
    // sign and digit within the summary are not taken for a placeholder.
    return QStringLiteral("%1 %2 %3| %4")
        .arg((line.atNs - startNs) / 1000, 10)
        .arg(QLatin1String(line.direction),
             line.bytes.isEmpty()
                 ? QString()
                 : QString::fromLatin1(line.bytes.toHex(' ').toUpper()) + QLatin1Char(' '),
             line.summary);
}

} // namespace host
