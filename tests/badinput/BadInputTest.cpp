// Bad input for every export, one table per export. Each row starts from a
// fresh driver that holds work of every kind (a poll list, a queued write, a
// queued one-shot read, values in the fixed image and in the block cache),
// makes one call with bad arguments, and states the result and the parts of
// the driver that may change; every other part must be exactly as before.
//
// The rules in force: null pointers give the result of an invalid address
// (0; -1 for the address conversion) and change nothing; without the host's
// record every export that needs it does nothing (null, 0, or ResultVar with
// status 1); maxWords below 1 counts as 1; nothing outside an area is stored
// or fetched; an online write is queued only for bits or chunks that begin
// inside their area; negative host counts are skipped or refused; a null
// reply is an empty reply and a negative received count one that does not
// fit; an entry for which no frame can be built leaves its list.
#include "DriverSnapshot.h"

#include "ScriptedPlc.h"

#include "driver/Vantrell.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using vbad::Snapshot;
using vtest::Hex;
using vtest::WithCrc;

// Plain globals, because the status callback is registered as a bare function pointer and has no
// object to write to. The Busy constructor zeroes both, and RunTable zeroes the count again just
// before the tested call.
int statusCalls = 0;
int lastOutcome = 0;

// Keeps the fourth argument and drops the three before it; the failure checks compare that outcome
// with 2.
void CountingStatus(qint32, qint32, qint32, qint32 outcome)
{
    ++statusCalls;
    lastOutcome = outcome;
}

// The driver takes texts by pointer, so callers keep the result in a named local that lives until
// the call returns.
QString S(const char *text)
{
    return QString::fromLatin1(text);
}

// HostVar() value-initialises the record, so a field not set here does not hold a random value
// that changes from run to run. The area is a quint8, so a host variable cannot carry area -1; the
// rebuild rows use 6 and 255 as bad areas instead.
HostVar MakeHostVar(quint8 area, const char *text, qint32 count, quint8 station = 1)
{
    HostVar var = HostVar();
    var.area = area;
    var.station = station;
    var.addressText = S(text);
    var.label = S(text);
    var.count = count;
    return var;
}

// Builds a record whose address is already a number; the text "x" is just a filler. Data is given
// in hex, low byte of a word first, so "3412" is the word 0x1234. The callerTag of 4 shows up
// again in the DataCom table, where a failed exchange reports its code plus 4.
VarInfo Request(qint32 area, qint32 address, qint32 count, qint32 kind, const char *data = "")
{
    VarInfo var = VarInfo();
    var.callerTag = 4;
    var.callerTag2 = 9;
    var.requestKind = kind;
    var.linkId = 1;
    var.label = S("r");
    var.addressText = S("x");
    var.area = area;
    var.address = address;
    var.station = 1;
    var.count = count;
    var.data = Hex(data);
    return var;
}

// A driver with work of every kind, as a host leaves it between two turns of
// its communication loop.
struct Busy {
    // The driver is handed the address of this member. It is declared before the driver and so
    // destroyed after it, which keeps the pointer good for the driver's whole life. For the same
    // reason a Busy must stay where it was built; the rows pass it by reference.
    ComInfo info;
    std::unique_ptr<Vantrell> driver = std::make_unique<Vantrell>();

    Busy()
    {
        info = ComInfo();
        // With a limit of 4, the 4 words and the 8 bits polled below fit into one block each,
        // which is why the rebuild returns 2. Rows that test splitting set their own limit.
        info.words[ComInfo::maxWords] = 4;
        info.words[ComInfo::defaultStation] = 1;
        info.words[ComInfo::retryLimit] = 0;
        info.words[ComInfo::linkId] = 1;
        info.words[ComInfo::callbackTag] = 3;
        Vantrell &d = *driver;
        // The record has to be in place first: without it ReCreatReadVarList and SetRegisterData
        // refuse, and the expectations below would fail.
        d.SetComInfo(&info);
        d.RegistCallBackFuncIntf(CountingStatus, 0);

        HostVar words = MakeHostVar(AreaMW, "0", 4), bits = MakeHostVar(AreaQX, "0.0", 8);
        const QList<HostVar *> vars{&words, &bits};
        EXPECT_EQ(d.ReCreatReadVarList(&vars), 2);

        // With multiStation at 0 these two values land in the fixed image. Words take two bytes
        // each and bits one byte each, so "34127856" is 2 words and "010001" is 3 bits.
        store(AreaMW, "0", 1, "34127856", 2);
        store(AreaQX, "0.0", 1, "010001", 3);
        // While this word is 1, values go to the block cache instead, which gives the snapshot two
        // blocks to watch. It goes back to 0 below, because the rows assume a single station
        // unless they call for several.
        info.words[ComInfo::multiStation] = 1;
        store(AreaMW, "4", 2, "AABB", 1);
        store(AreaQX, "1.0", 2, "01", 1);
        info.words[ComInfo::multiStation] = 0;

        // The queue calls return the new queue length, so a 1 here means that the entry is the
        // sole one. Later rows build on these lengths: one more write gives 2, and three more
        // one-shot chunks give 4.
        const VarInfo write = Request(AreaQW, 10, 1, 1, "3412");
        EXPECT_EQ(d.AddListWriteVar(&write, 1), 1);
        // Not const, unlike the write above, because AddListOnceReadVar takes a pointer through
        // which it may alter the caller's record.
        VarInfo once = Request(AreaMW, 20, 2, 0);
        EXPECT_EQ(d.AddListOnceReadVar(&once, 1), 1);
        statusCalls = 0;
        lastOutcome = 0;
    }

    // The units of count follow the area: two data bytes per word, one data byte per bit. An
    // expected result of 1 makes a failed set-up visible here rather than as an odd difference in
    // some row.
    void store(qint32 area, const char *text, qint32 station, const char *data, qint32 count)
    {
        const QString label = S("s"), address = S(text);
        const QByteArray bytes = Hex(data);
        EXPECT_EQ(driver->SetRegisterData(&label, area, &address, station, &bytes, count, 0, 0), 1);
    }

    // The one-shot read goes out: the pending request is MW 20, 2 words,
    // tag 4, expecting 9 bytes.
    void pendingRead()
    {
        // A queued write is served before a one-shot read, so it has to go or it would become the
        // pending request.
        driver->WriteVarList.clear();
        // A failed ASSERT leaves this function but not the row that called it, so the row runs on
        // and may report further failures that follow from this one.
        ASSERT_NE(driver->ComCommunication(), nullptr);
        // The 9 bytes are station, function and byte count (3), two words of data (4) and the CRC
        // (2). The replies in the DataCom table are built to this length.
        ASSERT_EQ(driver->RequestList.first().replyLength, 9);
    }
};

using Prepare = std::function<void(Busy &)>;

// Rows are filled in by position, so the order of these fields matters. The changes set gives
// permission and does not demand: a listed part that stays the same passes too. What must change
// has to be proved by result or check, and check can be left out because it has a default.
struct Row {
    const char *name;
    Prepare prepare;
    std::function<qint64(Vantrell &)> call;
    qint64 result;
    std::set<std::string> changes; // the parts that may change
    std::function<void(Busy &)> check = nullptr;
};

// The queues and lists stay filled, so a refusal seen afterwards comes from the absent record and
// not from a lack of work.
void Detach(Busy &b)
{
    b.driver->SetComInfo(nullptr);
}

// Writes straight into the record the driver already points to, without a new SetComInfo. The rows
// rely on the driver looking at these words when it is called.
void Set(Busy &b, ComInfo::Word word, qint32 value)
{
    b.info.words[word] = value;
}

// The order of steps carries the meaning: prepare runs before the first snapshot, so its effects
// are not charged to the call, and check runs after the second, so it is free to drive the driver
// further. A new Busy for each row keeps one row's leftovers out of the next.
void RunTable(const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        // Adds the row's name to a failure message; without it every row would report the same
        // source line.
        SCOPED_TRACE(row.name);
        Busy busy;
        if (row.prepare)
            row.prepare(busy);
        const Snapshot before = vbad::Take(*busy.driver);
        // The preparation may itself have finished a read and called the host, so the count
        // restarts here and the checks see the calls made by the tested function.
        statusCalls = 0;
        EXPECT_EQ(row.call(*busy.driver), row.result);
        EXPECT_EQ(vbad::Changes(before, vbad::Take(*busy.driver), row.changes), "");
        if (row.check)
            row.check(busy);
    }
}

// For calls that must leave no trace at all in the driver.
const std::set<std::string> Nothing;

// ---- set-up calls ----------------------------------------------------------

TEST(BadInput, SetUpCalls)
{
    // These calls return nothing of interest, so most of their lambdas return a fixed 0 and the
    // row's weight lies in the changes set and the check.
    RunTable({
        {"SetComInfo(null) lets go of the record and nothing else",
         [](Busy &b) {
             // Marks other than 0, so that a clearing of these words during the detach would show.
             // The driver's own view cannot tell, since after the call it has no record to look
             // at; the check therefore reads the host's copy.
             Set(b, ComInfo::attachClearA, 7);
             Set(b, ComInfo::attachClearB, 7);
         },
         [](Vantrell &d) {
             d.SetComInfo(nullptr);
             return 0;
         },
         0,
         {"comInfo", "ComInfo words"},
         [](Busy &b) {
             // The host's record is left as it is, and no longer used.
             EXPECT_EQ(b.info.words[ComInfo::attachClearA], 7);
             EXPECT_EQ(b.info.words[ComInfo::attachClearB], 7);
             // The poll list, a write and a one-shot read are still queued at this point, so the
             // null can only be due to the missing record.
             EXPECT_EQ(b.driver->ComCommunication(), nullptr);
             EXPECT_EQ(b.info.words[ComInfo::replyParts], 0);
         }},
        {"FlashLocalRegister with extreme values stores them only",
         nullptr,
         [](Vantrell &d) {
             d.FlashLocalRegister(INT_MIN, -1, INT_MAX);
             return 0;
         },
         0,
         {"flashArgs"}},
        {"RegistCallBackFuncIntf(null, -1): a finished one-shot read calls nothing",
         nullptr,
         [](Vantrell &d) {
             d.RegistCallBackFuncIntf(nullptr, -1);
             return 0;
         },
         0,
         {"StatusCallback", "callbackArg"},
         [](Busy &b) {
             // Runs a whole exchange with the null callback in place. The constructor's driver has
             // CountingStatus registered, and the failure rows show that it is called when a
             // one-shot read ends; here the same ending has to pass without a call through the
             // null pointer.
             b.pendingRead();
             // Seven bytes plus two of CRC match the 9 that the pending read expects, so the reply
             // is accepted and the read finishes normally.
             const QByteArray reply = WithCrc(Hex("010304000A000B"));
             EXPECT_EQ(b.driver->DataCom(&reply, reply.size())->status, StatusOk);
             EXPECT_EQ(statusCalls, 0);
         }},
        {"QueryFinishFlag without a record", Detach,
         [](Vantrell &d) { return d.QueryFinishFlag(); }, 1, Nothing},
    });
}

// ---- ComCommunication --------------------------------------------------------

// Replaces the head of one list with an entry no frame can be built for.
Prepare UnbuildableWrite(VarInfo var)
{
    // The record is captured by value because the row runs long after this function has returned.
    // The one-shot read is left in its queue on purpose: WriteRetired needs it as the next thing
    // to serve.
    return [var](Busy &b) {
        b.driver->WriteVarList.clear();
        b.driver->AddListWriteVar(&var, 1);
    };
}

// Puts a bad entry at the head of the one-shot queue. It is queued with mode 1, since mode 0
// converts and checks the record and would refuse bad areas before they reached the queue. Both
// queues are emptied first, as a waiting write or an older read would be served ahead of it.
Prepare UnbuildableOnceRead(VarInfo var)
{
    return [var](Busy &b) {
        // A captured value is const inside this lambda, while the call needs a record it may write
        // to.
        VarInfo copy = var;
        b.driver->WriteVarList.clear();
        b.driver->OnceReadVarList.clear();
        b.driver->AddListOnceReadVar(&copy, 1);
    };
}

// Appends directly to the list and then moves the entry to the front, so the driver meets it
// first. With both queues empty the turn falls to polling, and the list holds three entries: the
// bad one and the constructor's two blocks.
Prepare UnbuildableCyclic(VarInfo var)
{
    return [var](Busy &b) {
        b.driver->WriteVarList.clear();
        b.driver->OnceReadVarList.clear();
        b.driver->ReadVarList.append(var);
        b.driver->ReadVarList.move(b.driver->ReadVarList.size() - 1, 0);
    };
}

// Turns the returned pointer into a number a row can state: 0 for null, 1 for the head of
// RequestList, and -1 for some other pointer, which no row expects. Comparing addresses proves
// that the request is the driver's own pending entry and not a copy.
qint64 Communicate(Vantrell &d)
{
    ComRequest *request = d.ComCommunication();
    if (!request)
        return 0;
    return request == &d.RequestList.first() ? 1 : -1;
}

// The entry that failed must be gone, or the driver would try it again on the next turn and block
// what waits behind it. It still counts as one write in writeBurst, although nothing was sent.
void WriteRetired(Busy &b)
{
    EXPECT_TRUE(b.driver->WriteVarList.isEmpty());
    EXPECT_EQ(b.driver->writeBurst, 1);
    // The next turn serves the one-shot read behind it.
    EXPECT_EQ(Communicate(*b.driver), 1);
    EXPECT_EQ(b.driver->currentSource, SourceOnceRead);
}

// The count is exactly 1 because RunTable zeroed it before the call: one failed read gives one
// report, not several.
void OnceReadRetired(Busy &b)
{
    EXPECT_TRUE(b.driver->OnceReadVarList.isEmpty());
    EXPECT_EQ(statusCalls, 1);
    EXPECT_EQ(lastOutcome, 2); // the host hears that its read failed
}

// Unlike a queued entry, a failed poll entry is kept and rotated to the end, so the list still has
// three entries. The QX block now leads, which also relies on the rebuilt list placing it before
// the MW block although the host named the words first.
void CyclicMovedBack(Busy &b)
{
    ASSERT_EQ(b.driver->ReadVarList.size(), 3);
    EXPECT_EQ(b.driver->ReadVarList.first().area, AreaQX); // polling goes on
    EXPECT_EQ(Communicate(*b.driver), 1);
}

TEST(BadInput, ComCommunication)
{
    // A turn that builds no frame still leaves traces: the entry moves or goes, a burst counter
    // may change and the source is noted. RequestList is in none of these sets, so a half-built
    // request left behind would fail the row.
    const std::set<std::string> writeTurn = {"WriteVarList", "writeBurst", "currentSource"};
    const std::set<std::string> onceTurn = {"OnceReadVarList", "onceReadBurst", "currentSource"};
    const std::set<std::string> cyclicTurn = {"ReadVarList", "writeBurst", "onceReadBurst",
                                              "currentSource"};
    // The station takes one byte in a Modbus frame, so 256 is the first value that does not fit;
    // cut to a byte it would become 0, the broadcast address. In the same way -1 would become 255.
    // Request fixes the station at 1, hence the assignments after it.
    VarInfo farStation = Request(AreaQW, 0, 1, 1, "0100");
    farStation.station = 256;
    VarInfo negativeStation = Request(AreaMW, 0, 1, 0);
    negativeStation.station = -1;
    // The count of a bit read is in bytes here: 8192 bytes are 65536 bits, one more than the
    // 16-bit quantity of a Modbus request can hold. The results are those of Communicate, so 0
    // means that no request came back.
    RunTable({
        {"without a record: null, nothing built", Detach, Communicate, 0, Nothing},
        {"a pending request comes back unchanged",
         [](Busy &b) { ASSERT_EQ(Communicate(*b.driver), 1); }, Communicate, 1, Nothing},
        {"write of area -1 leaves its queue", UnbuildableWrite(Request(-1, 0, 1, 1, "01")),
         Communicate, 0, writeTurn, WriteRetired},
        {"write of area 6 leaves its queue", UnbuildableWrite(Request(6, 0, 1, 1, "01")),
         Communicate, 0, writeTurn, WriteRetired},
        {"write of area 255 leaves its queue", UnbuildableWrite(Request(255, 0, 1, 1, "01")),
         Communicate, 0, writeTurn, WriteRetired},
        // IX and IW have no Modbus write function. The write-through still
        // offers the value to the image (the link works), as for any write.
        {"IX write leaves its queue",
         UnbuildableWrite(Request(AreaIX, 3, 1, 1, "01")),
         Communicate,
         0,
         {"WriteVarList", "writeBurst", "currentSource", "image IX"},
         WriteRetired},
        {"IW write leaves its queue",
         UnbuildableWrite(Request(AreaIW, 0, 1, 1, "3412")),
         Communicate,
         0,
         {"WriteVarList", "writeBurst", "currentSource", "image IW"},
         WriteRetired},
        {"register write with count -1 leaves its queue",
         UnbuildableWrite(Request(AreaQW, 0, -1, 1, "3412")), Communicate, 0, writeTurn,
         WriteRetired},
        // Never sent, so the value does not enter the image either.
        {"write to station 256 leaves its queue", UnbuildableWrite(farStation), Communicate, 0,
         writeTurn, WriteRetired},
        {"one-shot read of area 7 fails and leaves its queue",
         UnbuildableOnceRead(Request(7, 0, 1, 0)), Communicate, 0, onceTurn, OnceReadRetired},
        {"one-shot bit read of 8192 bytes (65536 bits) fails",
         UnbuildableOnceRead(Request(AreaQX, 0, 8192, 0)), Communicate, 0, onceTurn,
         OnceReadRetired},
        {"one-shot read of station -1 fails", UnbuildableOnceRead(negativeStation), Communicate, 0,
         onceTurn, OnceReadRetired},
        {"cyclic read of area -1 goes to the back", UnbuildableCyclic(Request(-1, 0, 1, 0)),
         Communicate, 0, cyclicTurn, CyclicMovedBack},
        {"cyclic word read of count -1 goes to the back",
         UnbuildableCyclic(Request(AreaMW, 0, -1, 0)), Communicate, 0, cyclicTurn, CyclicMovedBack},
    });
}

// ---- DataCom -----------------------------------------------------------------

qint64 Status(Vantrell &d, const QByteArray *reply, qint32 received)
{
    // The result is the driver's own ResultVar, not a new record. The status is read at once,
    // because the next DataCom call reports through the same object.
    VarInfo *result = d.DataCom(reply, received);
    EXPECT_EQ(result, &d.ResultVar);
    return result->status;
}

// The data and the received count are given separately so that a row can make them disagree. The
// seven-byte reply used below becomes 9 bytes once the CRC is added. The text pointer is stored as
// it is, which is fine for string literals because they live as long as the program.
std::function<qint64(Vantrell &)> Reply(const char *bytes, qint32 received, bool crc = false)
{
    return [bytes, received, crc](Vantrell &d) {
        const QByteArray reply = crc ? WithCrc(Hex(bytes)) : Hex(bytes);
        return Status(d, &reply, received);
    };
}

std::function<qint64(Vantrell &)> NullReply(qint32 received)
{
    return [received](Vantrell &d) { return Status(d, nullptr, received); };
}

// A free function with the signature of Prepare, so that rows can name it in place of a lambda.
void PendingRead(Busy &b)
{
    b.pendingRead();
}

// The exchange was given up: the one-shot read is retired with a failure,
// the queues are cleared, the image is as it was (the row's snapshot says
// so), and polling resumes.
void GivenUp(Busy &b)
{
    // An abandoned request must not stay pending, since ComCommunication would hand it out again.
    EXPECT_TRUE(b.driver->RequestList.isEmpty());
    EXPECT_TRUE(b.driver->OnceReadVarList.isEmpty());
    EXPECT_EQ(statusCalls, 1);
    EXPECT_EQ(lastOutcome, 2);
    // The write queue was emptied by pendingRead and the one-shot read has just been retired, so
    // the poll list is all that is left to serve.
    EXPECT_EQ(Communicate(*b.driver), 1);
    EXPECT_EQ(b.driver->currentSource, SourceRead);
}

TEST(BadInput, DataCom)
{
    // What a final failure of the pending one-shot read changes.
    const std::set<std::string> givenUp = {"RequestList", "OnceReadVarList", "ResultVar",
                                           "commError", "ComInfo words"};
    // Tag 4 is added to every failure code.
    RunTable({
        {"without a record: status 1",
         [](Busy &b) {
             // The request has to be sent before the record is taken away, because
             // ComCommunication gives null without one. The check then finds that request still
             // pending, so the reply was not consumed.
             b.pendingRead();
             b.driver->SetComInfo(nullptr);
         },
         Reply("01030400010002", 9, true),
         StatusOk,
         {"ResultVar"},
         [](Busy &b) { EXPECT_EQ(b.driver->RequestList.size(), 1); }},
        {"nothing pending, null reply", nullptr, NullReply(5), StatusOk, {"ResultVar"}},
        {"nothing pending, count -1", nullptr, Reply("0103", -1), StatusOk, {"ResultVar"}},
        {"nothing pending, count INT_MAX",
         nullptr,
         Reply("0103", INT_MAX),
         StatusOk,
         {"ResultVar"}},
        {"null reply, nothing received: no reply", PendingRead, NullReply(0), StatusNoReply + 4,
         givenUp, GivenUp},
        {"null reply with the expected count is an empty reply: bad reply", PendingRead,
         NullReply(9), StatusBadReply + 4, givenUp, GivenUp},
        {"empty reply with the expected count: bad reply", PendingRead, Reply("", 9),
         StatusBadReply + 4, givenUp, GivenUp},
        {"short data with the expected count: bad reply", PendingRead, Reply("010304", 9),
         StatusBadReply + 4, givenUp, GivenUp},
        {"count -1: bad length", PendingRead, Reply("01030400010002", -1, true),
         StatusBadLength + 4, givenUp, GivenUp},
        {"count INT_MIN: bad length", PendingRead, Reply("01030400010002", INT_MIN, true),
         StatusBadLength + 4, givenUp, GivenUp},
        {"count INT_MAX: bad length", PendingRead, Reply("01030400010002", INT_MAX, true),
         StatusBadLength + 4, givenUp, GivenUp},
        {"null reply while retries remain: retry, nothing else",
         [](Busy &b) {
             // The constructor's limit is 0, which makes the first bad reply final in the other
             // rows. With 1 there is one attempt left, and it must be set before the reply is
             // judged.
             Set(b, ComInfo::retryLimit, 1);
             b.pendingRead();
         },
         NullReply(0),
         StatusRetry,
         {"ResultVar", "commError", "ComInfo words"},
         [](Busy &b) {
             // The retry is counted in the host's record, and the request stays in RequestList so
             // that the next turn can send it again. The one-shot read is not retired, which is
             // why its queue is missing from the changes set.
             EXPECT_EQ(b.info.words[ComInfo::retryCount], 1);
             EXPECT_EQ(b.driver->RequestList.size(), 1);
         }},
        // The control row: a good reply is stored and nothing else changes.
        {"good reply",
         PendingRead,
         Reply("01030400010002", 9, true),
         StatusOk,
         {"RequestList", "OnceReadVarList", "ResultVar", "cycleCount", "ComInfo words", "image MW"},
         [](Busy &b) {
             // The pending read began at MW 20, so its two words are fetched back from there.
             const QString address = S("20");
             QByteArray out;
             b.driver->GetRegisterData(AreaMW, &address, 1, &out, 2);
             // The reply carries its words high byte first, 00 01 and 00 02, while the image gives
             // them low byte first, 01 00 and 02 00.
             EXPECT_EQ(out, Hex("01000200"));
         }},
    });
}

// ---- PLCAddressChangeIntef (the library's export) -----------------------------

TEST(BadInput, PLCAddressChangeIntef)
{
    // A bit address is byte × 8 + bit: "-1.2" gives -8 + 2 = -6, and 268435456 × 8 is 2^31, which
    // wraps to INT_MIN. A byte number out of range counts as 0, so "99999999999.1" leaves just the
    // bit, 1. The word rule takes a plain integer and gives 0 for what it cannot read, such as
    // "2.5" or 2147483648, which is one above INT_MAX. Unknown areas follow the word rule.
    struct Case {
        const char *name;
        quint32 area;
        const char *text; // null: a null pointer
        qint32 result;
    } cases[] = {
        {"null text", AreaMW, nullptr, -1},
        {"null text, bit area", AreaQX, nullptr, -1},
        {"area -1 takes the word rule", quint32(-1), "2.5", 0},
        {"area 6 takes the word rule", 6, "2.5", 0},
        {"area 255 takes the word rule", 255, "7", 7},
        {"bit area, empty text", AreaIX, "", -1},
        {"bit area, number out of range", AreaMX, "99999999999.1", 1},
        {"bit area, byte number that wraps", AreaMX, "268435456.0", INT_MIN},
        {"bit area, negative", AreaQX, "-1.2", -6},
        {"word area, negative", AreaMW, "-4", -4},
        {"word area, out of range", AreaMW, "2147483648", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Null and empty text are kept apart: a null entry sends a null pointer, while "" sends a
        // real but empty string.
        QString text = c.text ? S(c.text) : QString();
        EXPECT_EQ(PLCAddressChangeIntef(c.area, c.text ? &text : nullptr), c.result);
    }
}

// ---- ReCreatReadVarList / AddListReadVar ---------------------------------------

std::function<qint64(Vantrell &)> Rebuild(std::vector<HostVar> vars, int nulls = 0)
{
    // The list holds non-const pointers into the captured variables, so the lambda must be
    // mutable. The pointers stay good for the length of the call, as the variables belong to the
    // lambda.
    return [vars, nulls](Vantrell &d) mutable {
        QList<HostVar *> list;
        // The null entries go first, so a row that mixes them with real variables also proves that
        // the walk continues past them.
        for (int i = 0; i < nulls; ++i)
            list.append(nullptr);
        for (HostVar &var : vars)
            list.append(&var);
        return d.ReCreatReadVarList(&list);
    };
}

// Each wanted block is {area, address, count}, compared in list order.
void ExpectBlocks(Busy &b, const std::vector<std::vector<qint32>> &blocks)
{
    const CyclicList &list = b.driver->ReadVarList;
    // Stops here on a wrong size, because the loop would otherwise index past the end of the
    // expected blocks.
    ASSERT_EQ(list.size(), static_cast<int>(blocks.size()));
    for (int i = 0; i < list.size(); ++i) {
        const std::vector<qint32> &want = blocks[static_cast<size_t>(i)];
        EXPECT_EQ(list.at(i).area, want[0]);
        EXPECT_EQ(list.at(i).address, want[1]);
        EXPECT_EQ(list.at(i).count, want[2]);
    }
}

TEST(BadInput, ReCreatReadVarList)
{
    // A refused call changes nothing, but a rebuild that ends up empty or stops halfway has
    // already replaced the old list and started a new cycle, so these parts may change even where
    // the result is 0.
    const std::set<std::string> rebuilt = {"ReadVarList", "cycleCount", "ComInfo words"};
    // In the last row MW is 8190 bytes long and a chunk of 100 words covers 200 bytes. Chunks
    // begin at 0, 200 and so on up to 8000, which makes 41; the last one runs past the end but
    // begins inside, while the next would begin at 8200.
    RunTable({
        {"null list", nullptr, [](Vantrell &d) { return d.ReCreatReadVarList(nullptr); }, 0,
         Nothing},
        {"without a record", Detach, Rebuild({MakeHostVar(AreaMW, "0", 2)}), 0, Nothing},
        {"only null entries: an empty poll list, a new cycle", nullptr, Rebuild({}, 2), 0, rebuilt,
         [](Busy &b) {
             EXPECT_TRUE(b.driver->ReadVarList.isEmpty());
             EXPECT_EQ(b.info.words[ComInfo::cycleDone], 0);
         }},
        {"areas 6 and 255 are skipped (one station)", nullptr,
         Rebuild({MakeHostVar(6, "0", 2), MakeHostVar(255, "0", 2), MakeHostVar(AreaQW, "4", 1)},
                 1),
         1, rebuilt,
         [](Busy &b) {
             // With one station the walk goes on after a bad area: the null entry and two bad
             // variables come and go, and the good one still gets its block.
             ExpectBlocks(b, {{AreaQW, 4, 1}});
         }},
        {"area 6 stops a multi-station rebuild", [](Busy &b) { Set(b, ComInfo::multiStation, 1); },
         Rebuild(
             {MakeHostVar(AreaQW, "4", 1), MakeHostVar(6, "0", 2), MakeHostVar(AreaMW, "0", 1)}),
         0, rebuilt,
         [](Busy &b) {
             // With several stations the bad area ends the walk. The block made before it stays in
             // the list, the MW variable after it is not reached, and the result is 0 although the
             // list is not empty.
             ExpectBlocks(b, {{AreaQW, 4, 1}});
         }},
        {"negative counts are skipped", nullptr,
         Rebuild({MakeHostVar(AreaMW, "0", -1), MakeHostVar(AreaQX, "0.0", INT_MIN),
                  MakeHostVar(AreaIW, "2", 1)}),
         1, rebuilt,
         [](Busy &b) {
             ExpectBlocks(b, {{AreaIW, 2, 1}});
         }},
        {"negative counts are skipped (several stations)",
         [](Busy &b) { Set(b, ComInfo::multiStation, 1); },
         Rebuild({MakeHostVar(AreaMW, "0", -5), MakeHostVar(AreaIW, "2", 1)}), 1, rebuilt,
         [](Busy &b) {
             ExpectBlocks(b, {{AreaIW, 2, 1}});
         }},
        {"negative addresses are skipped", nullptr,
         Rebuild({MakeHostVar(AreaQX, "-1.2", 4), MakeHostVar(AreaMW, "-4", 1),
                  MakeHostVar(AreaIX, "3", 8)}),
         0, rebuilt},
        {"maxWords 0 counts as 1", [](Busy &b) { Set(b, ComInfo::maxWords, 0); },
         Rebuild({MakeHostVar(AreaMW, "0", 3)}), 3, rebuilt,
         [](Busy &b) {
             // Word addresses count bytes, so one-word blocks step by 2: three words from 0 give
             // 0, 2 and 4.
             ExpectBlocks(b, {{AreaMW, 0, 1}, {AreaMW, 2, 1}, {AreaMW, 4, 1}});
         }},
        {"maxWords -1 counts as 1 (bits: one byte)", [](Busy &b) { Set(b, ComInfo::maxWords, -1); },
         Rebuild({MakeHostVar(AreaQX, "0.0", 12)}), 2, rebuilt,
         [](Busy &b) {
             // For bits the smallest block is one byte, and what is left over is rounded up: 12
             // bits give a block at bit 0 and another at bit 8, of which 4 bits were asked for.
             ExpectBlocks(b, {{AreaQX, 0, 1}, {AreaQX, 8, 1}});
         }},
        {"a huge count reads only chunks that begin inside the area",
         [](Busy &b) { Set(b, ComInfo::maxWords, 100); },
         Rebuild({MakeHostVar(AreaMW, "0", INT_MAX)}), 41, rebuilt},
    });
}

TEST(BadInput, AddListReadVar)
{
    RunTable({
        {"null record", nullptr, [](Vantrell &d) { return d.AddListReadVar(nullptr); }, 0, Nothing},
        {"without a host record it appends as always",
         Detach,
         [](Vantrell &d) {
             // Appending needs nothing from the host's record; the result of 3 is the
             // constructor's two blocks plus this one.
             const VarInfo var = Request(AreaMW, 0, 1, 0);
             return d.AddListReadVar(&var);
         },
         3,
         {"ReadVarList"}},
    });
}

// ---- AddListWriteVar / AddListOnceReadVar --------------------------------------

std::function<qint64(Vantrell &)> OnceRead(VarInfo var, qint32 mode, VarInfo *after = nullptr)
{
    // Mutable, because the call may rewrite the record. A caller that wants to see what became of
    // it passes a target, which is filled after the call and must outlive the row.
    return [var, mode, after](Vantrell &d) mutable {
        const qint64 result = d.AddListOnceReadVar(&var, mode);
        if (after)
            *after = var;
        return result;
    };
}

// The converting mode works from the text, so the number stays 0. Station 7 and the aux values 5
// and 6 are marks that differ from what the call would put there, so any rewriting is visible.
VarInfo HostRead(qint32 area, const char *text, qint32 count)
{
    VarInfo var = Request(area, 0, count, 0);
    var.addressText = S(text);
    var.station = 7;
    var.auxA = 5;
    var.auxB = 6;
    return var;
}

TEST(BadInput, AddListWriteVar)
{
    RunTable({
        {"null record", nullptr, [](Vantrell &d) { return d.AddListWriteVar(nullptr, 0); }, 0,
         Nothing},
        {"null record, mode 1", nullptr, [](Vantrell &d) { return d.AddListWriteVar(nullptr, 1); },
         0, Nothing},
        {"mode -1 coalesces like mode 0: an equal head is not replaced",
         nullptr,
         [](Vantrell &d) {
             // Same area, address and count as the queued write, but with other data. The queue
             // grows from 1 to 2 and the head keeps 3412, so a value that may be next in line is
             // not swapped under way.
             const VarInfo again = Request(AreaQW, 10, 1, 1, "FFFF");
             return d.AddListWriteVar(&again, -1);
         },
         2,
         {"WriteVarList"},
         [](Busy &b) { EXPECT_EQ(b.driver->WriteVarList.first().data, Hex("3412")); }},
        {"without a host record it queues as always",
         Detach,
         [](Vantrell &d) {
             // The 2 is the queue length: the constructor's write and this one.
             const VarInfo var = Request(AreaMW, 0, 1, 1, "0100");
             return d.AddListWriteVar(&var, 0);
         },
         2,
         {"WriteVarList"}},
    });
}

TEST(BadInput, AddListOnceReadVar)
{
    // Static, so that the check lambdas can read it without a capture. The rows share it, but each
    // row that reads it has its own call fill it first.
    static VarInfo after;
    // Must be built with the same arguments as the row that uses it, since the two records are
    // compared as text.
    const VarInfo untouched = HostRead(AreaMW, "0", 2);
    auto Untouched = [untouched](Busy &) { EXPECT_EQ(vbad::Text(after), vbad::Text(untouched)); };
    // Accepted reads return the queue length, counting the one already waiting: 3 one-word chunks
    // give 4, 12 bits in one-byte chunks give 3, and the 41 chunks of the huge count give 42. A
    // refusal gives 0, although the queue is not empty, while a count of 0 is no refusal and gives
    // 1.
    RunTable({
        {"null record", nullptr, [](Vantrell &d) { return d.AddListOnceReadVar(nullptr, 0); }, 0,
         Nothing},
        {"null record, mode 1", nullptr,
         [](Vantrell &d) { return d.AddListOnceReadVar(nullptr, 1); }, 0, Nothing},
        {"without a record the converting mode refuses", Detach,
         OnceRead(HostRead(AreaMW, "0", 2), 0, &after), 0, Nothing, Untouched},
        {"area -1: refused, tags of step 2 only", nullptr,
         OnceRead(HostRead(-1, "0", 2), 0, &after), 0, Nothing,
         [](Busy &) {
             // A bad area is found after the first part of the conversion, so the caller's record
             // has already been altered: the aux marks 5 and 6 are cleared and station 7 is
             // replaced. Without a host record the refusal comes earlier and the caller's record
             // stays whole.
             EXPECT_EQ(after.auxA, 0);
             EXPECT_EQ(after.auxB, 0);
             EXPECT_EQ(after.station, 1); // the default station
             EXPECT_EQ(after.address, 0);
         }},
        {"area 6: refused", nullptr, OnceRead(HostRead(6, "0", 2), 0), 0, Nothing},
        {"area 255: refused", nullptr, OnceRead(HostRead(255, "0", 2), 0), 0, Nothing},
        {"negative count: refused, record untouched", nullptr,
         OnceRead(HostRead(AreaMW, "0", -2), 0, &after), 0, Nothing,
         [](Busy &) { EXPECT_EQ(after.count, -2); }},
        {"bit text without a full stop: refused", nullptr, OnceRead(HostRead(AreaQX, "3", 8), 0), 0,
         Nothing},
        {"negative address: refused", nullptr, OnceRead(HostRead(AreaMW, "-2", 1), 0), 0, Nothing},
        {"count 0: nothing queued, the queue's size", nullptr,
         OnceRead(HostRead(AreaMW, "0", 0), 0), 1, Nothing},
        {"maxWords 0 counts as 1",
         [](Busy &b) { Set(b, ComInfo::maxWords, 0); },
         OnceRead(HostRead(AreaMW, "0", 3), 0),
         4,
         {"OnceReadVarList"}},
        {"maxWords -1 counts as 1",
         [](Busy &b) { Set(b, ComInfo::maxWords, -1); },
         OnceRead(HostRead(AreaQX, "0.0", 12), 0),
         3,
         {"OnceReadVarList"}},
        {"a huge count queues only chunks that begin inside the area",
         [](Busy &b) { Set(b, ComInfo::maxWords, 100); },
         OnceRead(HostRead(AreaMW, "0", INT_MAX), 0),
         42,
         {"OnceReadVarList"}},
    });
}

// ---- GetRegisterData -----------------------------------------------------------

std::function<qint64(Vantrell &)> Fetch(qint32 area, const char *text, qint32 count,
                                        const char *expected = "EEEEEEEEEEEEEEEE",
                                        qint32 station = 1)
{
    // The output starts as eight bytes of EE, so a byte the call did not write can be recognised.
    // The default expectation is that whole pattern, meaning nothing was fetched.
    return [=](Vantrell &d) {
        const QString address = S(text);
        QByteArray out = Hex("EEEEEEEEEEEEEEEE");
        const qint32 result = d.GetRegisterData(area, &address, station, &out, count);
        EXPECT_EQ(out, Hex(expected));
        return result;
    };
}

// Sends register access to the block cache instead of the fixed image.
void MultiStation(Busy &b)
{
    Set(b, ComInfo::multiStation, 1);
}

TEST(BadInput, GetRegisterData)
{
    // A result of 1 does not mean that data was fetched: unknown areas, counts below 1 and
    // addresses past the end give 1 with the output untouched. The 0 is kept for null pointers, a
    // missing record and text that gives no usable address. The last QX bit, "511.7", is 511 × 8 +
    // 7 = 4095.
    RunTable({
        {"null text", nullptr,
         [](Vantrell &d) {
             QByteArray out = Hex("EE");
             const qint32 result = d.GetRegisterData(AreaMW, nullptr, 1, &out, 1);
             EXPECT_EQ(out, Hex("EE"));
             return result;
         },
         0, Nothing},
        {"null output", nullptr,
         [](Vantrell &d) {
             const QString address = S("0");
             return d.GetRegisterData(AreaMW, &address, 1, nullptr, 1);
         },
         0, Nothing},
        {"without a record", Detach, Fetch(AreaMW, "0", 1), 0, Nothing},
        {"area -1", nullptr, Fetch(-1, "0", 1), 1, Nothing},
        {"area 6", nullptr, Fetch(6, "0", 1), 1, Nothing},
        {"area 255", nullptr, Fetch(255, "0", 1), 1, Nothing},
        {"count 0", nullptr, Fetch(AreaMW, "0", 0), 1, Nothing},
        {"count -1", nullptr, Fetch(AreaMW, "0", -1), 1, Nothing},
        {"count INT_MIN", nullptr, Fetch(AreaQX, "0.0", INT_MIN), 1, Nothing},
        {"negative address", nullptr, Fetch(AreaMW, "-4", 1), 0, Nothing},
        {"bit text without a full stop", nullptr, Fetch(AreaQX, "5", 1), 0, Nothing},
        {"word just past MW", nullptr, Fetch(AreaMW, "8190", 1), 1, Nothing},
        {"last MW word and two beyond: one word fetched", nullptr,
         Fetch(AreaMW, "8188", 3, "0000EEEEEEEEEEEE"), 1, Nothing},
        {"last QX bit and two beyond: one bit fetched", nullptr,
         Fetch(AreaQX, "511.7", 3, "00EEEEEEEEEEEEEE"), 1, Nothing},
        {"MX bit just past the end", nullptr, Fetch(AreaMX, "7816.0", 8), 1, Nothing},
        {"huge count: the output grows to the area and no further", nullptr,
         [](Vantrell &d) {
             const QString address = S("0");
             QByteArray out;
             const qint32 result = d.GetRegisterData(AreaMW, &address, 1, &out, INT_MAX);
             // MW holds 4095 words of two bytes. The size has to come from the area, as twice
             // INT_MAX would not fit a 32-bit integer.
             EXPECT_EQ(out.size(), 8190);
             // Shows that the fetch began at the first word, where the constructor stored these
             // four bytes.
             EXPECT_EQ(out.left(4), Hex("34127856"));
             return result;
         },
         1, Nothing},
        {"block form, word past MW: no block made", MultiStation, Fetch(AreaMW, "8190", 2), 1,
         Nothing},
        {"block form, area 6: no block made", MultiStation, Fetch(6, "0", 2), 1, Nothing},
        {"block form, MX byte past the end: no block made", MultiStation,
         Fetch(AreaMX, "7816.0", 8), 1, Nothing},
        {"block form, last QX bit and beyond: one block, one bit",
         MultiStation,
         Fetch(AreaQX, "511.7", 3, "00EEEEEEEEEEEEEE", 2),
         1,
         {"BlockCache"},
         [](Busy &b) {
             // The constructor left two blocks, so the new one has index 2; the size is asserted
             // first to keep that index valid.
             ASSERT_EQ(b.driver->blockCache.size(), 3);
             // The block begins on a byte boundary: bit 4095 lies in byte 511, and 511 × 8 is
             // 4088.
             EXPECT_EQ(b.driver->blockCache.at(2).address, 4088);
         }},
    });
}

// ---- SetRegisterData -----------------------------------------------------------

std::function<qint64(Vantrell &)> Store(qint32 area, const char *text, const char *data,
                                        qint32 count, qint32 station = 1)
{
    // Data and count are independent, so a row can offer fewer bytes than the count needs.
    return [=](Vantrell &d) {
        const QString label = S("s"), address = S(text);
        const QByteArray bytes = Hex(data);
        return d.SetRegisterData(&label, area, &address, station, &bytes, count, 2, 3);
    };
}

// The constructor leaves this word at 0, the state of the offline rows, where values go to the
// image. At 2 they are queued as writes.
void Online(Busy &b)
{
    Set(b, ComInfo::runMode, 2);
}

// Describes the new writes alone, as {area, address, count} with the data at the same position of
// the second list. The constructor's write stays at the head, which accounts for the added 1 in
// the size and in the index.
std::function<void(Busy &)> Queued(std::vector<std::vector<qint32>> writes,
                                   std::vector<const char *> data)
{
    return [writes, data](Busy &b) {
        const WriteQueue &list = b.driver->WriteVarList;
        ASSERT_EQ(list.size(), static_cast<int>(writes.size()) + 1);
        for (size_t i = 0; i < writes.size(); ++i) {
            const VarInfo &w = list.at(static_cast<int>(i) + 1);
            EXPECT_EQ(w.area, writes[i][0]);
            EXPECT_EQ(w.address, writes[i][1]);
            EXPECT_EQ(w.count, writes[i][2]);
            EXPECT_EQ(w.data, Hex(data[i]));
        }
    };
}

// Reads back through the driver into an empty array, so the comparison also covers how many bytes
// were fetched.
std::function<void(Busy &)> Image(qint32 area, const char *text, qint32 count, const char *want)
{
    return [=](Busy &b) {
        const QString address = S(text);
        QByteArray out;
        b.driver->GetRegisterData(area, &address, 1, &out, count);
        EXPECT_EQ(out, Hex(want));
    };
}

TEST(BadInput, SetRegisterData)
{
    const std::set<std::string> queued = {"WriteVarList"};
    // Offline, a 1 is returned even if nothing could be stored. Online, the result is the queue
    // length, or 0 when nothing was queued. Short data is treated differently too: offline, AABBCC
    // for 3 words stores AABB, and the half word CC is dropped, leaving 7856 in place; online,
    // 112233 for 2 words is filled up with zeros to 1122 and 3300.
    RunTable({
        {"null label", nullptr,
         [](Vantrell &d) {
             const QString address = S("0");
             const QByteArray data = Hex("0100");
             return d.SetRegisterData(nullptr, AreaMW, &address, 1, &data, 1, 0, 0);
         },
         0, Nothing},
        {"null text", nullptr,
         [](Vantrell &d) {
             const QString label = S("s");
             const QByteArray data = Hex("0100");
             return d.SetRegisterData(&label, AreaMW, nullptr, 1, &data, 1, 0, 0);
         },
         0, Nothing},
        {"null data", Online,
         [](Vantrell &d) {
             // Run online, where empty data is sent as zeros; null data must be refused instead of
             // being taken for empty.
             const QString label = S("s"), address = S("0");
             return d.SetRegisterData(&label, AreaMW, &address, 1, nullptr, 1, 0, 0);
         },
         0, Nothing},
        {"without a record", Detach, Store(AreaMW, "0", "0100", 1), 0, Nothing},
        {"negative address", nullptr, Store(AreaMW, "-2", "0100", 1), 0, Nothing},
        {"offline, area -1: stored nowhere", nullptr, Store(-1, "0", "0100", 1), 1, Nothing},
        {"offline, area 6", nullptr, Store(6, "0", "0100", 1), 1, Nothing},
        {"online, area 255: nothing queued", Online, Store(255, "0", "0100", 1), 0, Nothing},
        {"online, IX cannot be written", Online, Store(AreaIX, "0.0", "01", 1), 0, Nothing},
        {"online, IW cannot be written", Online, Store(AreaIW, "0", "0100", 1), 0, Nothing},
        {"offline, count -1", nullptr, Store(AreaMW, "0", "0100", -1), 1, Nothing},
        {"online, count -1", Online, Store(AreaMW, "0", "0100", -1), 0, Nothing},
        {"online, count 0", Online, Store(AreaQX, "0.0", "01", 0), 0, Nothing},
        {"offline, word just past MW", nullptr, Store(AreaMW, "8190", "1122", 1), 1, Nothing},
        {"offline, last MW word and one beyond: only the last word",
         nullptr,
         Store(AreaMW, "8188", "11223344", 2),
         1,
         {"image MW"},
         Image(AreaMW, "8188", 1, "1122")},
        {"offline, last QX bit and one beyond: only the last bit",
         nullptr,
         Store(AreaQX, "511.7", "0101", 2),
         1,
         {"image QX"},
         Image(AreaQX, "511.7", 1, "01")},
        {"offline, short data: units without data are left alone",
         nullptr,
         Store(AreaMW, "0", "AABBCC", 3),
         1,
         {"image MW"},
         Image(AreaMW, "0", 3, "AABB78560000")},
        {"offline, empty data stores nothing", nullptr, Store(AreaMW, "0", "", 2), 1, Nothing},
        {"block form offline, word past MW: no block", MultiStation,
         Store(AreaMW, "8190", "1122", 1, 2), 1, Nothing},
        {"online, last QX bit and two beyond: one write", Online,
         Store(AreaQX, "511.7", "010101", 3), 2, queued, Queued({{AreaQX, 4095, 1}}, {"01"})},
        {"online, MX bit past the end: nothing queued", Online, Store(AreaMX, "7816.0", "01", 1), 0,
         Nothing},
        {"online, word chunks that begin inside MW only",
         [](Busy &b) {
             Online(b);
             // Chunks of 2 words cover 4 bytes, so five words from 8188 would begin at 8188, 8192
             // and 8196. The area ends at 8190, so the first alone is queued. It goes out whole,
             // with its second word beyond the end.
             Set(b, ComInfo::maxWords, 2);
         },
         Store(AreaMW, "8188", "11223344556677889900", 5), 2, queued,
         Queued({{AreaMW, 8188, 2}}, {"11223344"})},
        {"online, maxWords 0 counts as 1",
         [](Busy &b) {
             Online(b);
             // Two words in chunks of one give two writes, at 0 and 2, and a queue of three.
             Set(b, ComInfo::maxWords, 0);
         },
         Store(AreaQW, "0", "112233", 2), 3, queued,
         Queued({{AreaQW, 0, 1}, {AreaQW, 2, 1}}, {"1122", "3300"})},
        {"online, maxWords -1 counts as 1",
         [](Busy &b) {
             Online(b);
             Set(b, ComInfo::maxWords, -1);
         },
         Store(AreaMW, "100", "1122", 1), 2, queued, Queued({{AreaMW, 100, 1}}, {"1122"})},
        {"online, empty data is sent as zeros", Online, Store(AreaQW, "0", "", 2), 2, queued,
         Queued({{AreaQW, 0, 2}}, {"00000000"})},
        {"online with a failed link, beyond the area: nothing stored",
         [](Busy &b) {
             Online(b);
             // With the link marked as failed the value goes into the image as well as the queue,
             // unlike in the other online rows. The two follow different limits: the write keeps
             // both words, while the image takes the one word that fits.
             b.driver->commError.store(1);
         },
         Store(AreaMW, "8188", "1122334455", 2),
         2,
         {"WriteVarList", "image MW"},
         Image(AreaMW, "8188", 1, "1122")},
    });
}

// ---- A driver that never had a host record ------------------------------------

// The exports that read the host's record report "nothing happened" on a
// driver that was never given one, and change nothing; work queued through
// the exports that need no record stays queued.
TEST(BadInput, NeverGivenARecord)
{
    Vantrell d;
    const VarInfo block = Request(AreaMW, 0, 2, 0), write = Request(AreaQW, 0, 1, 1, "3412");
    VarInfo once = Request(AreaMW, 4, 1, 0);
    // These three calls work without a record, so each list has one entry and the refusals below
    // cannot be put down to empty lists. The one-shot read uses mode 1, as mode 0 would be
    // refused.
    ASSERT_EQ(d.AddListReadVar(&block), 1);
    ASSERT_EQ(d.AddListWriteVar(&write, 0), 1);
    ASSERT_EQ(d.AddListOnceReadVar(&once, 1), 1);
    // One snapshot serves all the calls below: they run on the same driver, and a single
    // comparison at the end must find nothing but ResultVar changed.
    const Snapshot before = vbad::Take(d);

    const QString text = S("0"), label = S("l");
    const QByteArray data = Hex("0100"), reply = WithCrc(Hex("01030400010002"));
    QByteArray out = Hex("EE");
    HostVar var = MakeHostVar(AreaMW, "0", 2);
    const QList<HostVar *> vars{&var};
    VarInfo host = HostRead(AreaMW, "0", 2);
    // Kept as text so that the record can be compared after the refused call, which receives it by
    // a writable pointer.
    const std::string hostBefore = vbad::Text(host);

    EXPECT_EQ(d.ComCommunication(), nullptr);
    EXPECT_EQ(Status(d, &reply, reply.size()), StatusOk);
    // Null data and a negative count together still give the plain result, because without a
    // record the reply is not examined.
    EXPECT_EQ(Status(d, nullptr, -1), StatusOk);
    EXPECT_EQ(d.ReCreatReadVarList(&vars), 0);
    EXPECT_EQ(d.AddListOnceReadVar(&host, 0), 0);
    EXPECT_EQ(vbad::Text(host), hostBefore);
    EXPECT_EQ(d.GetRegisterData(AreaMW, &text, 1, &out, 1), 0);
    EXPECT_EQ(out, Hex("EE"));
    EXPECT_EQ(d.SetRegisterData(&label, AreaMW, &text, 1, &data, 1, 0, 0), 0);
    EXPECT_EQ(d.SetRegisterData(&label, AreaQX, &text, 1, &data, 1, 0, 0), 0);
    // The same answer as after a detach: with no record the driver reports that it has finished,
    // although its lists hold work.
    EXPECT_EQ(d.QueryFinishFlag(), 1);
    EXPECT_EQ(vbad::Changes(before, vbad::Take(d), {"ResultVar"}), "");
    EXPECT_EQ(d.ResultVar.status, StatusOk);
}

} // namespace
