// Replies: whatever the line delivers is handed to DataCom against a pending
// request of any kind, area, station, count and frame family. The reply is
// raw bytes, or bytes of the expected length with a good CRC (so that the
// fuzzer gets past the checksum to the decoding), with an arbitrary received
// count. Several exchanges run on one driver, so retries, give-ups and the
// clean-up after them meet replies of later requests.
//
// Checked after every DataCom: the status is the one the reply's length and
// CRC call for (from a model of the rules written here), it lies in the
// defined families, nothing outside the decoded range of the image changed,
// a good own read left its data in the fixed image, and at most one request
// is pending.
#include "FuzzSupport.h"

#include "driver/Vantrell.h"

using namespace vfuzz;

namespace {

using vtest::ReplyOutcome;

quint8 ByteAt(const QByteArray &reply, qint32 at)
{
    return static_cast<quint8>(reply.at(at));
}

bool CrcGood(const QByteArray &reply, qint32 length)
{
    const quint16 crc = vtest::ModbusCrc(reply, length);
    return ByteAt(reply, length) == (crc & 0xFF) && ByteAt(reply, length + 1) == (crc >> 8);
}

// Whether a reply's station and function (bit 7 aside) are those of the
// request: a Modbus frame's own, or for a descriptor frame those of the
// Modbus request of the same access (a write as the single or the multiple
// write of its kind); an area code with no Modbus table names its station
// alone.
bool NamesRequest(const ComRequest &request, bool descriptor, quint8 station, quint8 function)
{
    const VarInfo &var = request.var;
    const quint8 answered = function & 0x7F;
    if (station != static_cast<quint8>(var.station))
        return false;
    if (!descriptor)
        return request.frame.size() < 2 || answered == static_cast<quint8>(request.frame.at(1));
    if (var.area < AreaIX || var.area > AreaMW)
        return true;
    const bool bits = var.area <= AreaMX;
    if (var.requestKind == 0) {
        const quint8 reads[] = {2, 1, 1, 4, 3, 3};
        return answered == reads[var.area];
    }
    return bits ? answered == 5 || answered == 15 : answered == 6 || answered == 16;
}

// The outcome of a reply: a whole exception reply to an own request first,
// then length, the checksum, the kind of request and, for an own request,
// the station and function it names.
ReplyOutcome OutcomeOf(const ComRequest &request, bool descriptor, const QByteArray *reply,
                       qint32 received, bool own)
{
    const qint32 size = reply ? reply->size() : 0;
    if (own && received == 5 && size >= 5 && request.var.station != 0 && CrcGood(*reply, 3) &&
        (ByteAt(*reply, 1) & 0x80) != 0 &&
        NamesRequest(request, descriptor, ByteAt(*reply, 0), ByteAt(*reply, 1)))
        return ReplyOutcome::Refused;
    if (received == 0 && request.replyLength != 0)
        return ReplyOutcome::NoReply;
    if (received != request.replyLength)
        return ReplyOutcome::BadLength;
    if (request.var.station == 0 && received == 0)
        return ReplyOutcome::Good;
    if (received < 2 || received > size)
        return ReplyOutcome::BadReply;
    // No device answers with more than 64 KiB and a CRC (a Modbus RTU reply
    // is at most 256 bytes): a longer run does not pass.
    if (received - 2 > 0xFFFF || !CrcGood(*reply, received - 2))
        return ReplyOutcome::BadReply;
    if (request.var.requestKind != 0 && request.var.requestKind != 1)
        return ReplyOutcome::BadReply;
    if (own && ((ByteAt(*reply, 1) & 0x80) != 0 ||
                !NamesRequest(request, descriptor, ByteAt(*reply, 0), ByteAt(*reply, 1))))
        return ReplyOutcome::BadReply;
    return ReplyOutcome::Good;
}

// A good own read reply, stored in the fixed form: the image holds its data
// wherever the data lies inside the area.
void CheckStored(Vantrell &driver, const ComRequest &request, const QByteArray &reply)
{
    const VarInfo &var = request.var;
    const AreaSpan span = driver.registerImage.area(var.area);
    if (!span.bytes)
        return;
    const qint64 offset = request.replyDataOffset;
    if (IsBit(var.area)) {
        const qint64 address = var.address;
        const qint64 firstByte = address >= 0 ? address / 8 : -((-address + 7) / 8);
        for (qint64 j = 0; j < request.replyDataLength; ++j) {
            const qint64 at = firstByte + j;
            if (at >= 0 && at < span.size && offset + j < reply.size())
                Require(span.bytes[at] == static_cast<quint8>(reply.at(int(offset + j))),
                        "a bit reply byte was stored in its place");
        }
        return;
    }
    for (qint64 j = 0; j + 1 < request.replyDataLength; j += 2) {
        const qint64 at = qint64(var.address) + j;
        if (at >= 0 && at + 1 < span.size && offset + j + 1 < reply.size())
            Require(span.bytes[at] == static_cast<quint8>(reply.at(int(offset + j))) &&
                        span.bytes[at + 1] == static_cast<quint8>(reply.at(int(offset + j + 1))),
                    "a word reply was stored in its place, high byte first");
    }
}

void Callback(qint32, qint32, qint32, qint32 outcome)
{
    Require(outcome == 1 || outcome == 2, "the callback reports success or failure");
}

// Queues one entry of any kind and has the scheduler build its request.
// Mostly a plain write or read of the current link, so that good replies
// reach the decoding often; sometimes any kind and any link.
void MakePending(Vantrell &driver, const ComInfo &info, FuzzedDataProvider &in)
{
    VarInfo var = AnyVarInfo(in);
    const bool plain = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    if (plain)
        var.linkId = info.words[ComInfo::linkId];
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        if (plain)
            var.requestKind = 1;
        driver.AddListWriteVar(&var, 1);
        break;
    case 1:
        if (plain)
            var.requestKind = 0;
        driver.AddListOnceReadVar(&var, 1);
        break;
    default:
        if (plain)
            var.requestKind = 0;
        driver.AddListReadVar(&var);
        break;
    }
    driver.ComCommunication();
}

QByteArray ReplyFor(const ComRequest *request, FuzzedDataProvider &in)
{
    QByteArray reply = Bytes(in, 300);
    if (request && in.ConsumeBool()) {
        // The expected length with a good CRC, mostly under the request's own
        // station and function (an exception reply with bit 7 set): only the
        // data is the fuzzer's.
        const qint32 length = in.ConsumeBool() ? 5 : qMin(request->replyLength, 70000);
        reply = reply.leftJustified(length, '\0', true);
        if (reply.size() >= 2 && in.ConsumeBool()) {
            reply[0] = static_cast<char>(request->var.station);
            if (request->frame.size() >= 2)
                reply[1] = request->frame.at(1);
            if (in.ConsumeBool())
                reply[1] = static_cast<char>(reply.at(1) | 0x80);
        }
        FixCrc(reply);
    } else if (in.ConsumeBool()) {
        FixCrc(reply);
    }
    return reply;
}

qint32 ReceivedFor(const ComRequest *request, const QByteArray &reply, FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return reply.size();
    case 1:
    case 5:
        return request ? request->replyLength : 0;
    case 2:
        return 0;
    case 3:
        return reply.size() + in.ConsumeIntegralInRange<qint32>(-3, 3);
    default:
        return Interesting(in);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    ComInfo info = ComInfo();
    info.words[ComInfo::maxWords] = Interesting(in);
    info.words[ComInfo::defaultStation] = in.ConsumeIntegralInRange<qint32>(0, 2);
    info.words[ComInfo::retryLimit] = in.ConsumeIntegralInRange<qint32>(-1, 3);
    info.words[ComInfo::multiStation] = in.ConsumeBool() ? 1 : 0;
    info.words[ComInfo::descriptorFrames] = in.ConsumeBool() ? 1 : 0;
    info.words[ComInfo::linkId] = in.ConsumeIntegralInRange<qint32>(0, 2);
    info.words[ComInfo::runMode] = 2;

    Vantrell driver;
    driver.SetComInfo(&info);
    driver.RegistCallBackFuncIntf(Callback, 0);
    static ImageShadow shadow; // its buffers serve every input

    for (int exchange = 0; exchange < 16 && in.remaining_bytes() > 0; ++exchange) {
        if (driver.RequestList.isEmpty())
            MakePending(driver, info, in);
        CheckRequests(driver);
        shadow.take(driver);
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) // the host switches link meanwhile
            info.words[ComInfo::linkId] = in.ConsumeIntegralInRange<qint32>(0, 2);

        const ComRequest *pending =
            driver.RequestList.isEmpty() ? nullptr : &driver.RequestList.first();
        const QByteArray reply = ReplyFor(pending, in);
        const qint32 received = ReceivedFor(pending, reply, in);
        const bool passNull = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        const Allowed decode = DecodeRange(driver);

        qint32 expected = StatusOk;
        qint32 status = StatusOk;
        ReplyOutcome outcome = ReplyOutcome::Good;
        ComRequest before;
        if (pending) {
            before = *pending;
            const bool own = before.var.linkId == info.words[ComInfo::linkId];
            const bool descriptor = driver.RequestList.firstFamily() == FrameFamily::Descriptor;
            outcome = OutcomeOf(before, descriptor, passNull ? nullptr : &reply, received, own);
            expected = vtest::StatusOf(outcome, before.var, own);
            status = vtest::StatusAfter(outcome, before.var, own, info);
        }

        const QByteArray dataBefore = driver.ResultVar.data;
        VarInfo *result = driver.DataCom(passNull ? nullptr : &reply, received);
        Require(result == &driver.ResultVar, "DataCom returns ResultVar");
        Require(vtest::IsDefinedStatus(result->status), "the status is a defined code");
        RequireEqual(result->status, status, "the status is the one the reply calls for");
        // ResultVar's data is a refusal's exception code, or nothing: a
        // refusal leaves its code, an exchange that does not finish (a retry,
        // nothing pending) leaves ResultVar as it was.
        const bool finished = pending && status != StatusRetry;
        if (!finished)
            Require(result->data == dataBefore, "an unfinished exchange leaves ResultVar's data");
        else if (outcome == ReplyOutcome::Refused)
            Require(result->data == reply.mid(2, 1) || result->data == dataBefore,
                    "a refusal leaves its exception code in ResultVar's data");
        else
            Require(result->data.isEmpty() || result->data == dataBefore,
                    "a finished exchange carries no data");
        shadow.check(driver, pending ? decode : Nothing(), pending ? decode : Nothing());
        if (pending && expected == StatusOk && before.var.requestKind == 0 &&
            before.var.station != 0 && info.words[ComInfo::multiStation] == 0)
            CheckStored(driver, before, reply);
        CheckRequests(driver);
        if (status == StatusRetry)
            Require(driver.RequestList.size() == 1, "a retried request stays pending");
    }
    return 0;
}
