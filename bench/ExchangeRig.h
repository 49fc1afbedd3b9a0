#ifndef VANTRELL_BENCH_EXCHANGERIG_H
#define VANTRELL_BENCH_EXCHANGERIG_H

// One exchange as the host's communication thread makes it, through the
// library's exported functions: ComCommunication, a canned good reply, and
// DataCom. The reply's CRC is the reference CRC of the tests
// (tests/support/ReferenceCrc.h, written from the protocol, not from the
// driver), so the driver's four-bytes-a-step CRC is checked on every
// exchange as well.

#include "ReferenceCrc.h"
#include "vantrell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

enum class ExchangeMode {
    Read,     // cyclic read of 4 holding registers (MW 0), single-station
    Write,    // SetRegisterData of one MW word online, then its exchange
    MultiRead // the cyclic read of Read, multi-station (block cache)
};

inline bool ParseMode(const char *text, ExchangeMode *mode)
{
    if (std::strcmp(text, "read") == 0)
        *mode = ExchangeMode::Read;
    else if (std::strcmp(text, "write") == 0)
        *mode = ExchangeMode::Write;
    else if (std::strcmp(text, "multi") == 0)
        *mode = ExchangeMode::MultiRead;
    else
        return false;
    return true;
}

inline void AppendCrc(QByteArray &frame)
{
    const quint16 crc = vtest::ModbusCrc(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
}

[[noreturn]] inline void Fail(const char *what, int value)
{
    std::fprintf(stderr, "exchange rig: %s (%d)\n", what, value);
    std::exit(1);
}

// The library's one driver, set up for one kind of exchange. Only one rig
// may exist at a time: they share the library's singleton.
class ExchangeRig {
public:
    explicit ExchangeRig(ExchangeMode kind) : mode(kind), info()
    {
        info.words[ComInfo::maxWords] = 32;
        info.words[ComInfo::defaultStation] = 1;
        info.words[ComInfo::retryLimit] = 2;
        info.words[ComInfo::multiStation] = mode == ExchangeMode::MultiRead ? 1 : 0;
        info.words[ComInfo::linkId] = 1;
        info.words[ComInfo::runMode] = 2; // online: writes go to the PLC
        SetComInfo(&info);

        hostVar = HostVar();
        hostVar.area = AreaMW;
        hostVar.station = 1;
        hostVar.addressText = address;
        hostVar.label = label;
        hostVar.count = 4;
        if (mode != ExchangeMode::Write)
            hostVars.append(&hostVar);
        const qint32 blocks = ReCreatReadVarList(&hostVars);
        if (blocks != (mode == ExchangeMode::Write ? 0 : 1))
            Fail("unexpected number of poll blocks", blocks);

        if (mode == ExchangeMode::Write) {
            value.append('\x34').append('\x12');
            queueWrite();
            const ComRequest *request = nextRequest();
            if (request->frameLength != 8)
                Fail("no single-register write frame", request->frameLength);
            // Function 6 is confirmed by an echo of its request.
            reply = request->frame;
            expectReply(DataCom(&reply, reply.size()));
        } else {
            // Station 1, function 3, 8 data bytes.
            reply = QByteArray::fromHex("010308");
            reply.append(QByteArray::fromHex("00112233445566CC"));
            AppendCrc(reply);
        }
    }

    ~ExchangeRig()
    {
        // Leave the singleton without work and without a record of ours.
        hostVars.clear();
        ReCreatReadVarList(&hostVars);
        SetComInfo(nullptr);
    }

    // One exchange; the status is checked, so a bench of failing exchanges
    // cannot pass for a fast one.
    void exchange()
    {
        if (mode == ExchangeMode::Write)
            queueWrite();
        const ComRequest *request = nextRequest();
        if (request->replyLength != reply.size())
            Fail("unexpected reply length", request->replyLength);
        expectReply(DataCom(&reply, reply.size()));
    }

private:
    static const ComRequest *nextRequest()
    {
        const ComRequest *request = ComCommunication();
        if (!request) {
            // After five writes in a row with no cyclic list the scheduler
            // ends its burst with one empty turn.
            request = ComCommunication();
            if (!request)
                Fail("no request", 0);
        }
        return request;
    }

    void queueWrite()
    {
        if (SetRegisterData(&label, AreaMW, &address, 1, &value, 1, 0, 0) < 1)
            Fail("write not queued", 0);
    }

    static void expectReply(const VarInfo *result)
    {
        if (!result || result->status != StatusOk)
            Fail("exchange failed, status", result ? result->status : -1);
    }

    ExchangeMode mode;
    ComInfo info;
    HostVar hostVar;
    QList<HostVar *> hostVars;
    QString address = QStringLiteral("0");
    QString label = QStringLiteral("Level");
    QByteArray value;
    QByteArray reply;
};

} // namespace bench

#endif
