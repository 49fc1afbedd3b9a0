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

qint32 ResultTag(const VarInfo &var)
{
    return var.callerTag >= 0 && var.callerTag <= 11 ? var.callerTag : 0;
}

// The code a reply earns, before the retry rule: length first, then the
// checksum, then the kind of request.
qint32 ExpectedCode(const ComRequest &request, const QByteArray *reply, qint32 received, bool own)
{
    const qint32 tag = ResultTag(request.var);
    const qint32 noReply = own ? StatusNoReply : StatusForeignNoReply;
    const qint32 badLength = own ? StatusBadLength : StatusForeignBadLength;
    const qint32 badReply = own ? StatusBadReply : StatusForeignBadReply;
    const qint32 ok = own ? StatusOk : StatusOkForeign;
    if (received == 0 && request.replyLength != 0)
        return noReply + tag;
    if (received != request.replyLength)
        return badLength + tag;
    if (request.var.station == 0 && received == 0)
        return ok;
    const qint32 size = reply ? reply->size() : 0;
    if (received < 2 || received > size)
        return badReply + tag;
    // The checksum routine counts 16 bits: a longer run cannot be checked
    // and does not pass (no RTU reply comes near that length).
    if (received - 2 > 0xFFFF)
        return badReply + tag;
    const quint16 crc = vtest::ModbusCrc(*reply, received - 2);
    if (static_cast<quint8>(reply->at(received - 2)) != (crc & 0xFF) ||
        static_cast<quint8>(reply->at(received - 1)) != (crc >> 8))
        return badReply + tag;
    return request.var.requestKind == 0 || request.var.requestKind == 1 ? ok : badReply + tag;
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
        // The expected length with a good CRC: only the data is the fuzzer's.
        reply = reply.leftJustified(qMin(request->replyLength, 70000), '\0', true);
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
        bool retry = false;
        ComRequest before;
        if (pending) {
            before = *pending;
            const bool own = before.var.linkId == info.words[ComInfo::linkId];
            expected = ExpectedCode(before, passNull ? nullptr : &reply, received, own);
            retry = !(expected == StatusOk || expected == StatusOkForeign) &&
                    qint64(info.words[ComInfo::retryCount]) + 1 <= info.words[ComInfo::retryLimit];
        }

        VarInfo *result = driver.DataCom(passNull ? nullptr : &reply, received);
        Require(result == &driver.ResultVar, "DataCom returns ResultVar");
        Require(IsDefinedStatus(result->status), "the status is a defined code");
        RequireEqual(result->status, retry ? StatusRetry : expected,
                     "the status is the one the reply calls for");
        Require(result->data.isEmpty(), "ResultVar carries no data");
        shadow.check(driver, pending ? decode : Nothing(), pending ? decode : Nothing());
        if (pending && expected == StatusOk && before.var.requestKind == 0 &&
            before.var.station != 0 && info.words[ComInfo::multiStation] == 0)
            CheckStored(driver, before, reply);
        CheckRequests(driver);
        if (retry)
            Require(driver.RequestList.size() == 1, "a retried request stays pending");
    }
    return 0;
}
