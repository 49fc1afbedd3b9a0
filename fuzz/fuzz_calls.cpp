// Call sequences: any sequence of every export's logic, with any arguments,
// on one driver object; the poll loop runs in between against a PLC that
// answers well, late, wrongly or not at all.
//
// Checked after every call:
//   - nothing outside the call's own range of the image changed (the six
//     areas are compared byte for byte with a copy, the state behind them in
//     the object as well, and the block cache block by block);
//   - a fetch wrote exactly the image's values into the output at the
//     positions of units inside the area and left every other byte alone;
//   - DataCom's status lies in the defined families and ResultVar carries no
//     data;
//   - at most one request is pending; a pending request is handed out again
//     unchanged; a built frame carries a good CRC (Modbus RTU) or a good
//     length byte and sum (packed descriptor);
//   - the scheduler's counters stay in their ranges.
#include "FuzzSupport.h"

#include "driver/Vantrell.h"
#include "varlist/AddressConversion.h"

#include <map>
#include <tuple>

using namespace vfuzz;

namespace {

qint32 callbackCalls = 0;

void Callback(qint32, qint32, qint32, qint32 outcome)
{
    Require(outcome == 1 || outcome == 2, "the callback reports success or failure");
    ++callbackCalls;
}

// Keeps a fuzz run fast where size adds no new path. Each new write is
// compared with every waiting one, and no branch depends on how many wait.
const qint32 WriteQueueLimit = 512;
// A fetch or store of more units than this begins near the end of its area:
// the run is cut there as it would be from any address (an online bit write
// queues one request per bit, a fetch in the block form makes a block per
// unit), so a long run costs no more than a short one.
const qint32 LongRun = 64;

// An address text for a run of count units: a long run near the area's end.
QString RunText(FuzzedDataProvider &in, qint32 area, qint32 count)
{
    return count > LongRun || in.ConsumeBool() ? TextNearEnd(in, area) : AddressText(in);
}

class Session {
public:
    Session(FuzzedDataProvider &input, ImageShadow &imageBefore) : in(input), shadow(imageBefore)
    {
        for (ComInfo &info : records) {
            info = ComInfo();
            info.words[ComInfo::maxWords] = in.ConsumeIntegralInRange<qint32>(-1, 130);
            info.words[ComInfo::defaultStation] = in.ConsumeIntegralInRange<qint32>(0, 3);
            info.words[ComInfo::retryLimit] = in.ConsumeIntegralInRange<qint32>(0, 3);
            info.words[ComInfo::multiStation] = in.ConsumeBool() ? 1 : 0;
            info.words[ComInfo::descriptorFrames] = in.ConsumeBool() ? 1 : 0;
            info.words[ComInfo::linkId] = in.ConsumeIntegralInRange<qint32>(0, 1);
            info.words[ComInfo::runMode] = in.ConsumeBool() ? 2 : 0;
        }
        if (in.ConsumeBool())
            useRecord(0);
    }

    void step()
    {
        shadow.take(driver);
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
            useRecord(in.ConsumeIntegralInRange<int>(-1, 1));
            shadow.check(driver, Nothing(), Nothing());
            break;
        case 1:
            changeSetting();
            break;
        case 2: {
            driver.FlashLocalRegister(in.ConsumeIntegral<qint32>(), in.ConsumeIntegral<qint32>(),
                                      in.ConsumeIntegral<qint32>());
            break;
        }
        case 3:
            driver.RegistCallBackFuncIntf(in.ConsumeBool() ? Callback : nullptr,
                                          in.ConsumeIntegral<qint32>());
            break;
        case 4:
            Require(driver.QueryFinishFlag() == 1, "QueryFinishFlag gives 1");
            break;
        case 5:
            communicate();
            break;
        case 6:
            dataCom(Bytes(in, 300), true);
            break;
        case 7:
            rebuild();
            break;
        case 8: {
            const VarInfo var = entry(0);
            driver.AddListReadVar(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &var);
            shadow.check(driver, Nothing(), Nothing());
            break;
        }
        case 9: {
            const VarInfo var = entry(1);
            if (driver.WriteVarList.size() < WriteQueueLimit)
                driver.AddListWriteVar(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &var,
                                       in.ConsumeIntegralInRange<qint32>(-1, 2));
            shadow.check(driver, Nothing(), Nothing());
            break;
        }
        case 10: {
            VarInfo var = entry(0);
            // Mostly a run of few chunks; now and then one long enough to
            // fill the queue to its limit in one call.
            if (IsLongRun(var.area, var.count, maxWords()) && in.ConsumeIntegral<quint8>() != 0)
                var.addressText = TextNearEnd(in, var.area);
            const qint32 mode = in.ConsumeIntegralInRange<qint32>(-1, 2);
            const qint32 size = driver.AddListOnceReadVar(&var, mode);
            Require(size == 0 || size == driver.OnceReadVarList.size(),
                    "AddListOnceReadVar gives 0 or the queue's size");
            shadow.check(driver, Nothing(), Nothing());
            break;
        }
        case 11:
            fetch();
            break;
        case 12:
            store();
            break;
        default:
            poll(in.ConsumeIntegralInRange<int>(1, 12));
            break;
        }
        checkState();
    }

private:
    // An entry for a list: mostly a plain read or write of the current link
    // (so that its exchange can succeed), sometimes anything at all.
    VarInfo entry(qint32 kind)
    {
        VarInfo var = AnyVarInfo(in);
        if (in.ConsumeIntegralInRange<int>(0, 3) != 0) {
            var.requestKind = kind;
            if (driver.hasComInfo())
                var.linkId = driver.setting(ComInfo::linkId);
        }
        return var;
    }

    qint32 maxWords() const { return driver.hasComInfo() ? driver.setting(ComInfo::maxWords) : 1; }

    void useRecord(int which)
    {
        if (which < 0) {
            driver.SetComInfo(nullptr);
            return;
        }
        ComInfo &info = records[which];
        info.words[ComInfo::attachClearA] = 7;
        info.words[ComInfo::attachClearB] = 7;
        driver.SetComInfo(&info);
        Require(info.words[ComInfo::attachClearA] == 0 && info.words[ComInfo::attachClearB] == 0,
                "SetComInfo clears words 10 and 13");
    }

    void changeSetting()
    {
        ComInfo &info = records[in.ConsumeIntegralInRange<int>(0, 1)];
        static const ComInfo::Word words[] = {
            ComInfo::maxWords,       ComInfo::defaultStation,   ComInfo::retryLimit,
            ComInfo::retryCount,     ComInfo::multiStation,     ComInfo::replyParts,
            ComInfo::replyPartsDone, ComInfo::descriptorFrames, ComInfo::linkId,
            ComInfo::runMode,        ComInfo::cycleDone,        ComInfo::callbackTag};
        const ComInfo::Word word =
            words[in.ConsumeIntegralInRange<size_t>(0, sizeof words / sizeof *words - 1)];
        info.words[word] =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<qint32>(-1, 3) : Interesting(in);
        // The fuzz run's own limit on retries, so that a poll makes progress.
        if (word == ComInfo::retryLimit || word == ComInfo::retryCount)
            info.words[word] = qBound(-1, info.words[word], 8);
    }

    // ComCommunication: a pending request comes back unchanged; otherwise
    // at most one new request, whose frame closes with its checksum, and a
    // write's value may enter the image in the write's range.
    ComRequest *communicate()
    {
        const bool pending = !driver.RequestList.isEmpty();
        const ComRequest *head = pending ? &driver.RequestList.first() : nullptr;
        const QByteArray frameBefore = pending ? head->frame : QByteArray();
        const qint32 sourceBefore = driver.currentSource;
        Allowed allowed;
        if (!pending && driver.hasComInfo() && !driver.WriteVarList.isEmpty() &&
            driver.writeBurst <= 4)
            allowed = WriteRange(driver.WriteVarList.first());
        const bool descriptors =
            driver.hasComInfo() && driver.setting(ComInfo::descriptorFrames) != 0;

        ComRequest *request = driver.ComCommunication();
        shadow.check(driver, allowed, allowed);
        Require(driver.RequestList.size() <= 1, "at most one request is pending");
        if (!driver.hasComInfo()) {
            Require(request == nullptr, "nothing is built without the host's record");
            return nullptr;
        }
        if (pending) {
            Require(request == head && request->frame == frameBefore &&
                        driver.currentSource == sourceBefore,
                    "a pending request is handed out again unchanged");
            return request;
        }
        Require(request == (driver.RequestList.isEmpty() ? nullptr : &driver.RequestList.first()),
                "ComCommunication hands out the pending request or null");
        if (request)
            CheckFrame(*request, descriptors);
        return request;
    }

    static void CheckFrame(const ComRequest &request, bool descriptors)
    {
        const QByteArray &frame = request.frame;
        Require(frame.size() == request.frameLength, "frameLength is the frame's size");
        if (descriptors) {
            Require(frame.size() >= 22, "a descriptor frame has its header and checksum");
            unsigned sum = 0;
            for (int i = 0; i + 1 < frame.size(); ++i)
                sum += static_cast<quint8>(frame.at(i));
            Require(static_cast<quint8>(frame.at(0)) == (frame.size() & 0xFF),
                    "byte 0 holds the frame length");
            Require(static_cast<quint8>(frame.at(frame.size() - 1)) == (sum & 0xFF),
                    "a descriptor frame ends in its byte sum");
            return;
        }
        Require(frame.size() >= 8, "a Modbus frame has station, function, fields and CRC");
        const quint16 crc = vtest::ModbusCrc(frame, frame.size() - 2);
        Require(static_cast<quint8>(frame.at(frame.size() - 2)) == (crc & 0xFF) &&
                    static_cast<quint8>(frame.at(frame.size() - 1)) == (crc >> 8),
                "a Modbus frame ends in its CRC");
        Require(static_cast<quint8>(frame.at(0)) == (request.var.station & 0xFF),
                "a Modbus frame starts with the station");
    }

    void dataCom(const QByteArray &reply, bool anyCount)
    {
        const bool pending = !driver.RequestList.isEmpty();
        const qint32 replyLength = pending ? driver.RequestList.first().replyLength : 0;
        qint32 received = reply.size();
        if (anyCount) {
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                received = replyLength;
                break;
            case 1:
                received = Interesting(in);
                break;
            default:
                break;
            }
        }
        const bool passNull = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        const Allowed allowed = DecodeRange(driver);
        const qint32 onceReads = driver.OnceReadVarList.size();
        const qint32 cyclic = driver.ReadVarList.size();

        VarInfo *result = driver.DataCom(passNull ? nullptr : &reply, received);
        Require(result == &driver.ResultVar, "DataCom returns ResultVar");
        Require(IsDefinedStatus(result->status), "the status is a defined code");
        Require(result->data.size() <= 1, "ResultVar carries no data but an exception code");
        Require(driver.ReadVarList.size() == cyclic, "DataCom never shrinks the poll list");
        Require(driver.OnceReadVarList.size() <= onceReads, "DataCom adds no one-shot reads");
        if (!pending)
            Require(result->status == StatusOk, "nothing pending: status 1");
        shadow.check(driver, allowed, allowed);
    }

    // The PLC's answer to the pending request: good, or one of the faults
    // of a real line.
    QByteArray answer(const ComRequest &request)
    {
        const int fault = in.ConsumeIntegralInRange<int>(0, 7);
        QByteArray reply;
        if (request.replyLength > 0 && request.replyLength <= 70000) {
            reply = Bytes(in, static_cast<size_t>(request.replyLength))
                        .leftJustified(request.replyLength, '\0', true);
            reply[0] = static_cast<char>(request.var.station);
            FixCrc(reply);
        }
        switch (fault) {
        case 1:
            return QByteArray(); // silence
        case 2:
            if (!reply.isEmpty())
                reply[reply.size() - 1] = static_cast<char>(~reply.at(reply.size() - 1));
            return reply;
        case 3: { // exception reply
            QByteArray exception(5, '\0');
            exception[0] = static_cast<char>(request.var.station);
            exception[1] = static_cast<char>(0x83);
            exception[2] = 2;
            FixCrc(exception);
            return exception;
        }
        case 4:
            reply.chop(1);
            return reply;
        case 5:
            return reply + QByteArray(3, static_cast<char>(0xA5)); // stray bytes
        case 6:
            return Bytes(in, 40);
        default:
            return reply;
        }
    }

    void poll(int turns)
    {
        for (int turn = 0; turn < turns; ++turn) {
            shadow.take(driver);
            const ComRequest *request = communicate();
            checkState();
            if (!request)
                continue;
            const QByteArray reply = answer(*request);
            shadow.take(driver);
            dataCom(reply, false);
            checkState();
        }
    }

    void rebuild()
    {
        const int n = in.ConsumeIntegralInRange<int>(0, 8);
        std::vector<HostVar> vars(static_cast<size_t>(n));
        QList<HostVar *> list;
        for (HostVar &var : vars) {
            var = HostVar();
            var.area = in.ConsumeIntegralInRange<quint8>(0, 7);
            var.station = in.ConsumeIntegralInRange<quint8>(0, 3);
            var.count = Interesting(in);
            var.addressText = IsLongRun(var.area, var.count, maxWords()) ? TextNearEnd(in, var.area)
                                                                         : AddressText(in);
            var.label = QStringLiteral("v");
            list.append(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &var);
        }
        const qint32 result =
            driver.ReCreatReadVarList(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &list);
        Require(result == 0 || result == driver.ReadVarList.size(),
                "ReCreatReadVarList gives 0 or the list's size");
        shadow.check(driver, Nothing(), Nothing());
    }

    // GetRegisterData: the output gets exactly the image's values at the
    // units inside the area and keeps every other byte.
    void fetch()
    {
        const qint32 area = AreaCode(in);
        const qint32 count = Interesting(in) % 100000;
        const QString text = RunText(in, area, count);
        const qint32 station = in.ConsumeIntegralInRange<qint32>(0, 3);
        QByteArray out = Bytes(in, 40);
        const QByteArray before = out;
        const bool multi = driver.hasComInfo() && driver.setting(ComInfo::multiStation) != 0;
        const qint32 address = PLCAddressChange(static_cast<quint32>(area), text);

        const qint32 result = driver.GetRegisterData(area, &text, station, &out, count);
        const bool works = driver.hasComInfo() && address >= 0;
        Require(result == (works ? 1 : 0), "GetRegisterData gives 1, or 0 for no address");
        const Allowed made = works && multi ? Range(area, station, address, count) : Nothing();
        shadow.check(driver, Nothing(), made);
        if (!works) {
            Require(out == before, "a refused fetch leaves the output alone");
            return;
        }
        Require(out == ExpectedFetch(shadow, before, multi, area, station, address, count),
                "a fetch gives the image's values inside the area and nothing else");
    }

    static QByteArray ExpectedFetch(const ImageShadow &shadow, QByteArray out, bool multi,
                                    qint32 area, qint32 station, qint32 address, qint32 count)
    {
        if (!IsBit(area) && !IsWord(area))
            return out;
        std::map<std::tuple<qint32, qint32, qint32>, BlockCopy> blocks;
        if (multi)
            for (const DataBlock &block : shadow.blockCopies())
                blocks.emplace(std::make_tuple(block.station, block.area, block.address),
                               ImageShadow::Copy(block));
        const qint64 size = AreaBytes[area];
        if (IsBit(area)) {
            const qint64 end = qMin<qint64>(count, size * 8 - address);
            for (qint64 i = 0; i < end; ++i) {
                const qint64 k = address + i;
                quint8 byte = 0;
                if (!multi) {
                    byte = shadow.area(area)[static_cast<size_t>(k / 8)];
                } else {
                    const auto it = blocks.find(std::make_tuple(station, area, qint32(k / 8 * 8)));
                    byte = it == blocks.end() ? 0 : it->second.b0;
                }
                if (out.size() <= i)
                    out.append('\0');
                out[int(i)] = static_cast<char>((byte >> (k % 8)) & 1);
            }
            return out;
        }
        const qint64 end =
            qint64(address) + 1 < size ? qMin<qint64>(count, (size - 2 - address) / 2 + 1) : 0;
        for (qint64 w = 0; w < end; ++w) {
            const qint64 at = address + 2 * w;
            quint8 low = 0, high = 0;
            if (!multi) {
                low = shadow.area(area)[static_cast<size_t>(at + 1)];
                high = shadow.area(area)[static_cast<size_t>(at)];
            } else {
                const auto it = blocks.find(std::make_tuple(station, area, qint32(at)));
                if (it != blocks.end() && it->second.size >= 2) {
                    low = it->second.b0;
                    high = it->second.b1;
                }
            }
            while (out.size() < 2 * (w + 1))
                out.append('\0');
            out[int(2 * w)] = static_cast<char>(low);
            out[int(2 * w + 1)] = static_cast<char>(high);
        }
        return out;
    }

    // SetRegisterData: only the units of the call's own range may change,
    // offline at once and online through the write-through of a failed link.
    void store()
    {
        const QString label = QStringLiteral("w");
        const qint32 area = AreaCode(in);
        const qint32 count = Interesting(in);
        const QString text = RunText(in, area, count);
        const qint32 station = in.ConsumeIntegralInRange<qint32>(0, 3);
        const QByteArray data = Bytes(in, 64);
        const bool online = driver.hasComInfo() && driver.setting(ComInfo::runMode) == 2;
        if (online && driver.WriteVarList.size() >= WriteQueueLimit)
            return;
        const qint32 address = PLCAddressChange(static_cast<quint32>(area), text);
        const bool multi = driver.hasComInfo() && driver.setting(ComInfo::multiStation) != 0;
        const qint32 used =
            multi ? station : (driver.hasComInfo() ? driver.setting(ComInfo::defaultStation) : 0);
        const Allowed allowed = address >= 0 ? Range(area, used, address, count) : Nothing();
        const qint32 writes = driver.WriteVarList.size();

        const qint32 result = driver.SetRegisterData(
            in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &label, area, &text, station,
            &data, count, in.ConsumeIntegral<qint32>(), in.ConsumeIntegral<qint32>());
        shadow.check(driver, allowed, allowed);
        if (!driver.hasComInfo() || address < 0)
            Require(result == 0 && driver.WriteVarList.size() == writes,
                    "a refused store queues nothing");
        else if (!online)
            Require(driver.WriteVarList.size() == writes, "an offline store queues nothing");
        for (int i = writes; i < driver.WriteVarList.size(); ++i) {
            const VarInfo &write = driver.WriteVarList.at(i);
            const qint32 areaSize = AreaBytes[write.area];
            const qint64 begin = write.address;
            Require(begin >= 0 &&
                        (IsBit(write.area) ? begin < qint64(areaSize) * 8 : begin < areaSize),
                    "an online write begins inside its area");
            Require(write.data.size() == (IsBit(write.area) ? 1 : 2 * write.count),
                    "an online write carries its data in full");
        }
    }

    void checkState()
    {
        CheckRequests(driver);
        Require(driver.writeBurst >= 0 && driver.writeBurst <= 5 && driver.onceReadBurst >= 0 &&
                    driver.onceReadBurst <= 5,
                "the burst counters stay within five");
        const qint32 source = driver.currentSource;
        Require(source == SourceRead || source == SourceWrite || source == SourceOnceRead ||
                    source == SourceNone,
                "currentSource names a list");
        Require(driver.cycleCount >= 0, "the cycle count is not negative");
        Require(driver.ResultVar.data.size() <= 1,
                "ResultVar carries no data but an exception code");
    }

    FuzzedDataProvider &in;
    Vantrell driver;
    ComInfo records[2];
    // The image before the call under test.
    ImageShadow &shadow;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Its buffers serve every call of every input.
    static ImageShadow shadow;
    Session session(in, shadow);
    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call)
        session.step();
    return 0;
}
