#ifndef VANTRELL_HOST_REPLYDIAGNOSIS_H
#define VANTRELL_HOST_REPLYDIAGNOSIS_H

#include "SentRequest.h"

#include <QByteArray>
#include <QString>

#include <cstring>

namespace host {

// What was wrong with the reply to a request, read from the bytes that came
// back: the driver's status only says "bad length" or "no reply", while an
// engineer needs to know that the PLC refused the address, or that another
// station answered.
enum class ReplyProblem {
    None,          // a good reply
    NoReply,       // nothing came back
    Exception,     // a well-formed exception reply: code
    OtherStation,  // a well-formed reply from another station: code is that station
    OtherFunction, // a well-formed reply for another function: code is that function
    BadCrc,        // as long as expected, but the CRC does not match
    BadLength,     // received bytes, expected bytes
    Echo,          // the request itself came back: an adapter that hears itself
    TooLate,       // nothing in the time-out, then the reply: code is its lateness in ms
    // The CRC does not match and the station, function or byte count is not
    // one the request can get back: bits taken at the wrong baud rate or
    // parity, rather than a reply cut short. Counted as a CRC error.
    Garbled,
    // A write's confirmation names another address, value or quantity than
    // was sent.
    WrongConfirmation,
    LinkDown, // nothing was sent: the link is down
};

struct ReplyDiagnosis {
    ReplyProblem problem = ReplyProblem::None;
    qint32 code = 0;
    qint32 received = 0;
    qint32 expected = 0; // TooLate: the response time-out in ms

    // "exception 02 illegal data address", "reply from station 7, not 1",
    // "no reply — check baud, parity, station, wiring", ...
    QString text() const;
    // The diagnosis in one 32-bit number (it rides where a status does),
    // and back; -1 is none. A lateness is kept up to 2^24 - 1 ms; the
    // time-out is the line's and not packed.
    qint32 packed() const;
    static ReplyDiagnosis unpacked(qint32 packed);
};

// True when the first `length` bytes end in the Modbus RTU CRC of the bytes
// before (low byte first): the register starts at 0xFFFF, each byte is XORed
// into it, then eight shifts right XOR 0xA001 when a 1 falls out.
bool CrcIntact(const QByteArray &bytes, qint32 length);

// The name of a Modbus exception code, e.g. "illegal data address".
QString ExceptionName(qint32 code);

// The station and function code a request expects in its reply.
inline qint32 ExpectedStation(const SentRequest &request)
{
    return request.scope.station & 0xFF;
}
qint32 ExpectedFunction(const SentRequest &request);

// A Modbus write is confirmed by what it sent: functions 5 and 6 echo the
// request, function 16 repeats its station, function, first register and
// quantity, all of them bytes 0-5. Other requests (and a reply of another
// length, which the driver refuses anyway) pass.
inline bool ConfirmsWrite(const SentRequest &request, const char *reply, qint32 received)
{
    constexpr qint32 Confirmed = 6;
    return request.linkMode != 0 || request.scope.requestKind != 1 ||
           received != request.replyLength || received < Confirmed ||
           request.frameLength < Confirmed || std::memcmp(reply, request.frame, Confirmed) == 0;
}

// Whether the bytes collected for a request may be handed to the driver as
// its reply: not the read request itself come back from the line (an RS-485
// adapter that hears itself; a read of 17-24 coils expects eight bytes, as
// long as the request, CRC and all), and a write's confirmation of what was
// sent. Bytes refused here reach the driver as no reply bytes at all, so the
// exchange fails as a bad reply and is sent again.
inline bool MayBeTheReply(const SentRequest &request, const char *reply, qint32 received)
{
    if (request.scope.requestKind == 0)
        return received != request.frameLength || received == 0 ||
               std::memcmp(reply, request.frame, size_t(received)) != 0;
    return ConfirmsWrite(request, reply, received);
}

// Reads the reply of a failed exchange. A reply that the driver accepted
// needs no diagnosis.
ReplyDiagnosis DiagnoseReply(const SentRequest &request, const QByteArray &reply);

} // namespace host

#endif
