// Reply handling: checks the answer to the pending request, stores good read
// data into the image, retires the request, completes the list entry it was
// built from, counts retries and poll cycles, tells the host of finished
// one-shot reads and drops queued work after a communication failure.
//
// A reply of the current link's request must name the request's station and
// function (frames/ReplyHeader.h). One of the right length and CRC that names
// another answers some other request (a late reply of another station, a
// second master) and is refused like a damaged one, so that one variable's
// data is never stored under another's address. A well-formed exception
// reply is the PLC's refusal over a working line: the request ends at once
// with its exception code, and the queued work of other requests stays.
#include "driver/Completion.h"
#include "driver/Vantrell.h"
#include "frames/Checksums.h"
#include "frames/ReplyHeader.h"

#include <QtCore/QMutexLocker>
#include <algorithm>
#include <limits>

namespace {

// What the reply check found.
enum ReplyCheck {
    ReplyBad = 0,   // too short, longer than what arrived, bad CRC, unknown kind
    ReplyStore = 1, // a good read reply: its data goes into the image
    ReplyAccept = 2 // good, nothing to store (write confirmation, broadcast)
};

// A Modbus RTU reply is at most 256 bytes; replies up to 64 KiB and a CRC are
// taken for devices that answer larger blocks. A longer run is no reply of
// any device and fails as a bad reply, whatever its last two bytes hold.
const qint32 LongestReply = 0xFFFF + 2;

// Stands for the reply when the host passes none.
const QByteArray NoBytes;

// A failure code carries the item's tag when that lies in 0..11.
qint32 resultTag(const VarInfo &var)
{
    return var.callerTag >= 0 && var.callerTag <= 11 ? var.callerTag : 0;
}

bool IsSuccess(qint32 code)
{
    return code == StatusOk || code == StatusOkForeign;
}

// Both frame families are answered in the Modbus RTU reply shape, ending in
// the CRC-16 of all bytes before it, low byte first. Only the first
// `received` bytes count.
ReplyCheck checkReply(const ComRequest &request, const QByteArray &reply, qint32 received)
{
    // A request to station 0 reaches every station and none of them answers.
    if (request.var.station == 0 && received == 0)
        return ReplyAccept;
    if (received < 2 || received > reply.size() || received > LongestReply)
        return ReplyBad;

    const quint8 *bytes = reinterpret_cast<const quint8 *>(reply.constData());
    const quint16 crc = Crc16Modbus(bytes, received - 2);
    if (bytes[received - 2] != (crc & 0xFF) || bytes[received - 1] != (crc >> 8))
        return ReplyBad;

    switch (request.var.requestKind) {
    case 0:
        return ReplyStore;
    case 1:
        return ReplyAccept;
    default:
        return ReplyBad;
    }
}

// The reply's first two bytes name the request's station and its function,
// bit 7 clear: an answer with data (or a confirmation), not a refusal. The
// caller has made sure at least two bytes count.
bool NamesRequest(const ComRequest &request, FrameFamily family, const QByteArray &reply)
{
    const quint8 station = static_cast<quint8>(reply.at(0));
    const quint8 function = static_cast<quint8>(reply.at(1));
    return (function & ExceptionFlag) == 0 && AnswersRequest(request, family, station, function);
}

// A well-formed exception reply to the pending request: five bytes, the
// request's station, its function with bit 7 set, the exception code and a
// good CRC. A request to station 0 is never answered, so nothing refuses it.
bool IsExceptionReply(const ComRequest &request, FrameFamily family, const QByteArray &reply,
                      qint32 received)
{
    if (received != ExceptionReplyLength || reply.size() < ExceptionReplyLength ||
        request.var.station == 0)
        return false;
    const quint8 *bytes = reinterpret_cast<const quint8 *>(reply.constData());
    const quint16 crc = Crc16Modbus(bytes, ExceptionReplyLength - 2);
    return bytes[3] == (crc & 0xFF) && bytes[4] == (crc >> 8) && (bytes[1] & ExceptionFlag) != 0 &&
           AnswersRequest(request, family, bytes[0], bytes[1]);
}

// The pending request was made for the current link: a good read reply is
// stored. RegisterMutex is held around the decode alone, so a screen never
// sees half a reply, and is released before ListMutex is taken.
qint32 checkOwnReply(Vantrell &driver, const ComInfo *info, const ComRequest &request,
                     FrameFamily family, const QByteArray &reply, qint32 received)
{
    if (received == 0 && request.replyLength != 0)
        return StatusNoReply + resultTag(request.var);
    if (received != request.replyLength)
        return StatusBadLength + resultTag(request.var);

    ReplyCheck check = checkReply(request, reply, received);
    // Silence (a broadcast's answer) names nothing.
    if (check != ReplyBad && received != 0 && !NamesRequest(request, family, reply))
        check = ReplyBad;
    switch (check) {
    case ReplyStore: {
        QMutexLocker lock(&driver.RegisterMutex);
        DecodeReplyData(driver.imageStore(info), request, reply);
        return StatusOk;
    }
    case ReplyAccept:
        return StatusOk;
    default:
        return StatusBadReply + resultTag(request.var);
    }
}

// The pending request was made while the host's record named another link:
// its reply is checked the same way but never stored.
qint32 checkForeignReply(const ComRequest &request, const QByteArray &reply, qint32 received)
{
    const qint32 tag = resultTag(request.var);
    if (received == 0 && request.replyLength != 0)
        return StatusForeignNoReply + tag;
    if (received != request.replyLength)
        return StatusForeignBadLength + tag;
    return checkReply(request, reply, received) == ReplyBad ? StatusForeignBadReply + tag
                                                            : StatusOkForeign;
}

// Every own completed exchange counts toward the poll cycle, whichever list
// it came from; one more than the cyclic list holds completes the cycle.
void CountCycle(Vantrell &driver, ComInfo *info)
{
    if (HostRecord::Load(info, ComInfo::cycleDone) != 0)
        return;
    if (++driver.cycleCount > driver.ReadVarList.size()) {
        driver.cycleCount = 0;
        HostRecord::Store(info, ComInfo::cycleDone, 1);
    }
}

void RemoveStation(QList<VarInfo> &list, qint32 station)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [station](const VarInfo &var) { return var.station == station; }),
               list.end());
}

// A request was given up: the queued work behind it would most likely fail
// the same way. With several stations on the link only the failed station's
// writes and one-shot reads go (the others keep their order); with one
// station both queues go. The cyclic list stays, so polling resumes.
void DropQueuedWork(Vantrell &driver, const ComInfo *info, qint32 station)
{
    if (HostRecord::Load(info, ComInfo::multiStation) != 0) {
        RemoveStation(driver.OnceReadVarList, station);
        driver.WriteVarList.removeStation(station);
    } else {
        driver.OnceReadVarList.clear();
        driver.WriteVarList.clear();
    }
}

VarInfo *FinishSuccess(Vantrell &driver, ComInfo *info, bool own, qint32 code)
{
    driver.commError.store(0, std::memory_order_relaxed);
    driver.RequestList.removeFirst();

    QMutexLocker lock(&driver.ListMutex);
    // An exchange may take several replies; wait for the rest. The word is
    // the host's and may hold anything: counted on from the largest value it
    // wraps, and one more than the largest value waits for no further part.
    const qint64 partsDone = qint64(HostRecord::Load(info, ComInfo::replyPartsDone)) + 1;
    const qint64 largest = std::numeric_limits<qint32>::max();
    HostRecord::Store(info, ComInfo::replyPartsDone,
                      static_cast<qint32>(partsDone > largest ? -largest - 1 : partsDone));
    if (partsDone < HostRecord::Load(info, ComInfo::replyParts)) {
        driver.ResultVar.status = code;
        return &driver.ResultVar;
    }

    if (own)
        CountCycle(driver, info);
    RetireHead(driver, OutcomeSuccess, true);
    driver.ResultVar.status = code;
    return &driver.ResultVar;
}

VarInfo *FinishFailure(Vantrell &driver, ComInfo *info, qint32 code)
{
    driver.commError.store(1, std::memory_order_relaxed);

    QMutexLocker lock(&driver.ListMutex);
    driver.cycleCount = 0;
    HostRecord::Store(info, ComInfo::cycleDone, 0);

    // Failures add up across requests (a success does not reset the count)
    // until the limit is passed; up to then the request is sent again as it
    // is. The word is the host's and may hold anything: a negative count
    // counts as none so far (counted on from the most negative value, the
    // request would be sent again some 2^31 times, a give-up never), and the
    // sum is computed wide, so the largest count gives the request up.
    const qint64 failures =
        qint64(qMax<qint32>(0, HostRecord::Load(info, ComInfo::retryCount))) + 1;
    if (failures <= HostRecord::Load(info, ComInfo::retryLimit)) {
        HostRecord::Store(info, ComInfo::retryCount, static_cast<qint32>(failures));
        driver.ResultVar.status = StatusRetry;
        return &driver.ResultVar;
    }

    // Given up: every pending request goes, the entry is retired with the
    // failure code, and the queued work of the failed station is dropped.
    // The failed station is that of the entry retired; when there was none
    // (a rebuild emptied the cyclic list while the request was out),
    // ResultVar still names an earlier exchange, so the request's own
    // station is taken instead of dropping another station's work.
    HostRecord::Store(info, ComInfo::retryCount, 0);
    const qint32 requestStation = driver.RequestList.at(0).var.station;
    driver.RequestList.clear();
    const bool retired = RetireHead(driver, OutcomeFailure, true);
    // No exception code of an earlier exchange stays to name this one.
    if (!retired)
        driver.ResultVar.data = QByteArray();
    DropQueuedWork(driver, info, retired ? driver.ResultVar.station : requestStation);
    driver.ResultVar.status = code;
    return &driver.ResultVar;
}

// The PLC refused the request (an exception reply): the line works, so the
// request would be refused again, and the work queued behind it is no more
// likely to fail than before. The request ends at once as a failure with the
// status a five-byte reply has where a longer one is expected (StatusBadLength
// and the tag), its entry retired as after a give-up (a one-shot read is
// reported as failed), and the queues stay as they are. ResultVar.data holds
// the exception code. Like a give-up it starts the failure count afresh.
VarInfo *FinishException(Vantrell &driver, ComInfo *info, quint8 exceptionCode)
{
    const qint32 code = StatusBadLength + resultTag(driver.RequestList.first().var);
    driver.commError.store(1, std::memory_order_relaxed);
    driver.RequestList.removeFirst();

    QMutexLocker lock(&driver.ListMutex);
    driver.cycleCount = 0;
    HostRecord::Store(info, ComInfo::cycleDone, 0);
    HostRecord::Store(info, ComInfo::retryCount, 0);
    // With no entry retired (a rebuild emptied the cyclic list while the
    // request was out) ResultVar still names an earlier exchange.
    if (RetireHead(driver, OutcomeFailure, true))
        driver.ResultVar.data = QByteArray(1, static_cast<char>(exceptionCode));
    driver.ResultVar.status = code;
    return &driver.ResultVar;
}

} // namespace

// The host's record is read through one pointer for the whole exchange: the
// host may replace the record meanwhile (SetComInfo), and the exchange is
// finished against the record it was started with.
VarInfo *Vantrell::DataCom(const QByteArray *reply, qint32 received)
{
    ResultVar.status = StatusOk;
    ComInfo *const info = comInfo.load(std::memory_order_acquire);
    if (!info || RequestList.isEmpty())
        return &ResultVar;

    const QByteArray &bytes = reply ? *reply : NoBytes;
    const ComRequest &request = RequestList.first();
    const FrameFamily family = RequestList.firstFamily();
    const bool own = IsOwn(request.var, info);
    if (own && IsExceptionReply(request, family, bytes, received))
        return FinishException(*this, info, static_cast<quint8>(bytes.at(2)));
    const qint32 code = own ? checkOwnReply(*this, info, request, family, bytes, received)
                            : checkForeignReply(request, bytes, received);
    return IsSuccess(code) ? FinishSuccess(*this, info, own, code)
                           : FinishFailure(*this, info, code);
}
