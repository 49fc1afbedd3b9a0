// A freshly built driver and the set-up calls, on driver objects of the
// tests' own: what the library's static initialisation gives the host before
// its first call, what SetComInfo, FlashLocalRegister,
// RegistCallBackFuncIntf and QueryFinishFlag do (and do not) touch, and that
// every export is harmless before the host has handed over its record.
#include "HostRecords.h"
#include "Printing.h"
#include "ReferenceCrc.h"

#include "driver/Vantrell.h"
#include "varlist/AddressConversion.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every part of a driver's state, by name, as text: two snapshots compare
// equal exactly when nothing has changed, and a failure names what did.
using Snapshot = std::vector<std::pair<std::string, std::string>>;

// Turns each field into text, so records are compared field by field without needing an
// operator==. Quotes and brackets mark where the strings and the data begin and end, so an empty
// one still shows in a failure.
std::string Text(const VarInfo &v)
{
    std::ostringstream text;
    // The data goes in as hex, because a zero byte inside it would otherwise end the C string
    // early.
    text << v.callerTag << ' ' << v.callerTag2 << ' ' << v.requestKind << ' ' << v.linkMode << ' '
         << v.linkId << ' ' << v.status << " '" << v.label.toStdString() << "' '"
         << v.addressText.toStdString() << "' " << v.area << ' ' << v.address << ' ' << v.station
         << ' ' << v.count << ' ' << v.auxA << ' ' << v.auxB << " [" << v.data.toHex().constData()
         << ']';
    return text.str();
}

// Any list of VarInfo records: the driver's lists and queues.
template <typename List> std::string Text(const List &list)
{
    // The leading count sets an empty list ("0:") apart. Inside the loop the plain VarInfo
    // overload is chosen over this template, so the call does not recurse into itself.
    std::string text = std::to_string(list.size()) + ":";
    for (const VarInfo &v : list)
        text += " {" + Text(v) + "}";
    return text;
}

// A hash keeps a failure message to 40 characters for each area, where a dump of the largest one
// would run to thousands.
std::string Digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().constData();
}

// Reads the driver without changing it and adds the parts in a fixed order, which matters because
// two snapshots are compared position by position. Pointers go in as numbers: a snapshot tells
// which record is attached, not what its words hold, so tests that care about the words compare
// the record themselves.
Snapshot Take(Vantrell &d)
{
    Snapshot s;
    // Captures the snapshot by reference, so the order of the calls below is the order of the
    // entries.
    auto add = [&s](const char *name, std::string value) {
        s.emplace_back(name, std::move(value));
    };
    auto number = [&add](const char *name, qint64 value) { add(name, std::to_string(value)); };
    add("comInfo", std::to_string(reinterpret_cast<quintptr>(d.comInfo.load())));
    add("ReadVarList", Text(d.ReadVarList));
    add("WriteVarList", Text(d.WriteVarList));
    add("OnceReadVarList", Text(d.OnceReadVarList));
    // For a request, the frame bytes and the variable it was built for are recorded, so a rebuilt
    // frame shows even when the number of requests stays the same.
    std::string requests = std::to_string(d.RequestList.size());
    for (const ComRequest &r : d.RequestList)
        requests += " {" + std::string(r.frame.toHex().constData()) + " " + Text(r.var) + "}";
    add("RequestList", requests);
    number("blockCache", d.blockCache.size());
    add("StatusCallback", std::to_string(reinterpret_cast<quintptr>(d.StatusCallback.load())));
    number("callbackArg", d.callbackArg);
    add("ResultVar", Text(d.ResultVar));
    number("currentSource", d.currentSource);
    number("writeBurst", d.writeBurst);
    number("onceReadBurst", d.onceReadBurst);
    number("cycleCount", d.cycleCount);
    number("commError", d.commError.load());
    // Codes 0 to 5 are the six areas. They share one entry name and carry the code in the value,
    // so leaving out "image area" would leave out all six.
    for (qint32 code = 0; code <= 5; ++code) {
        const AreaSpan area = d.registerImage.area(code);
        add("image area",
            std::to_string(code) + " " +
                Digest(QByteArray(reinterpret_cast<const char *>(area.bytes), area.size)));
    }
    number("flashArgs[0]", d.flashArgs[0]);
    number("flashArgs[1]", d.flashArgs[1]);
    number("flashArgs[2]", d.flashArgs[2]);
    return s;
}

// The snapshot without the named parts (those a call is meant to change).
Snapshot Without(Snapshot s, std::initializer_list<const char *> names)
{
    // A name may occur more than once, so the whole list is searched for each. erase returns the
    // element after the removed one, and the iterator moves on by itself only when nothing was
    // removed. Take the same names out of both snapshots, or they differ in length.
    for (const char *name : names)
        for (auto it = s.begin(); it != s.end();)
            it = it->first == name ? s.erase(it) : it + 1;
    return s;
}

// The expected result is a blank record whose status alone is set. A ResultVar that DataCom has
// never filled has status 0 and would not pass.
void ExpectEmptyResult(const VarInfo &v)
{
    VarInfo empty = VarInfo();
    empty.status = StatusOk;
    EXPECT_EQ(Text(v), Text(empty));
}

// A cyclic read of MW words 0..3 of station 1 (4 registers from 3000).
VarInfo BlockRead(qint32 linkId)
{
    // address stays 0 and agrees with the text "0", so the same record serves the calls that take
    // the number as it is and the one that converts the text. The link comes from the caller so
    // that it can match the one in the host's record.
    VarInfo var = VarInfo();
    var.callerTag2 = -1;
    var.linkId = linkId;
    var.label = QString::fromLatin1("block");
    var.addressText = QString::fromLatin1("0");
    var.area = AreaMW;
    var.station = 1;
    var.count = 4;
    return var;
}

// Switches on coil 3 of station 1. The data holds one byte for the coil, and the request built
// from it is 01 05 0003 FF00 plus the checksum.
VarInfo CoilWrite()
{
    VarInfo var = VarInfo();
    var.requestKind = 1;
    var.area = AreaQX;
    var.address = 3;
    var.station = 1;
    var.count = 1;
    var.data = QByteArray(1, '\1');
    return var;
}

// fromHex skips characters that are not hex digits, so a mistyped digit gives a shorter array, not
// an error.
QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Counts over the whole process and is not reset between tests. That works because the tests that
// read it expect 0: registering a function must not call it.
int statusCalls = 0;
void CountingStatus(qint32, qint32, qint32, qint32)
{
    ++statusCalls;
}
// A second function with another address, so that replacing the registered one can be seen.
void OtherStatus(qint32, qint32, qint32, qint32) {}

// The test framework builds a new fixture object for each test, so no test sees a driver that
// another one has used.
class FreshDriver : public ::testing::Test {
protected:
    std::unique_ptr<Vantrell> driver = std::make_unique<Vantrell>();
};

TEST_F(FreshDriver, StartsEmptyWithZeroedImage)
{
    Vantrell &d = *driver;
    EXPECT_EQ(d.comInfo.load(), nullptr);
    EXPECT_TRUE(d.ReadVarList.isEmpty());
    EXPECT_TRUE(d.WriteVarList.isEmpty());
    EXPECT_TRUE(d.OnceReadVarList.isEmpty());
    EXPECT_TRUE(d.RequestList.isEmpty());
    EXPECT_EQ(d.blockCache.size(), 0);
    EXPECT_EQ(d.StatusCallback.load(), nullptr);
    EXPECT_EQ(d.callbackArg, 0);
    // The start value is 100, not 0 like the counters around it. The queued-work test below sees
    // it change to SourceWrite once a write has been built.
    EXPECT_EQ(d.currentSource, 100);
    EXPECT_EQ(d.writeBurst, 0);
    EXPECT_EQ(d.onceReadBurst, 0);
    EXPECT_EQ(d.cycleCount, 0);
    EXPECT_EQ(d.commError.load(), 0);
    EXPECT_EQ(d.flashArgs[0], 0);
    EXPECT_EQ(d.flashArgs[1], 0);
    EXPECT_EQ(d.flashArgs[2], 0);
    // Before the first DataCom even the status is 0, unlike the result that ExpectEmptyResult
    // describes.
    VarInfo zero = VarInfo();
    EXPECT_EQ(Text(d.ResultVar), Text(zero));

    // Sizes are in bytes. The 512 bytes of a bit area are 4096 bits, and the 8190 bytes of MW are
    // 4095 words.
    const struct {
        qint32 code;
        qint32 size;
    } areas[] = {{AreaIX, 512}, {AreaQX, 512},  {AreaIW, 512},
                 {AreaQW, 512}, {AreaMX, 7816}, {AreaMW, 8190}};
    for (const auto &expected : areas) {
        const AreaSpan area = d.registerImage.area(expected.code);
        // Stops the test here on a null pointer, since the count below would read through it.
        ASSERT_NE(area.bytes, nullptr) << "area " << expected.code;
        EXPECT_EQ(area.size, expected.size) << "area " << expected.code;
        // Counts the zero bytes; the number equals the size only if no byte differs from zero.
        EXPECT_EQ(std::count(area.bytes, area.bytes + area.size, 0), expected.size)
            << "area " << expected.code << " is not all zero";
    }
    // -1 and 6 lie just outside the valid codes 0 to 5. Such a code must give a null pointer
    // together with size 0, so that a caller checking either one stops in time.
    for (qint32 code : {-1, 6, 100}) {
        EXPECT_EQ(d.registerImage.area(code).bytes, nullptr) << code;
        EXPECT_EQ(d.registerImage.area(code).size, 0) << code;
    }
}

TEST_F(FreshDriver, DataComBeforeAnythingReportsSuccessAndChangesNothing)
{
    const Snapshot before = Take(*driver);
    // A well-formed reply with a correct checksum: one register from station 1. It cannot be
    // turned down for its form, so the unchanged state shows that a reply nobody asked for is not
    // stored.
    const QByteArray reply = vtest::WithCrc(Hex("010302ABCD"));
    VarInfo *result = driver->DataCom(&reply, reply.size());
    // The result is the driver's own member, not a new object: the caller does not free it, and
    // the next DataCom writes to the same place.
    EXPECT_EQ(result, &driver->ResultVar);
    ExpectEmptyResult(*result);
    // ResultVar is left out because its status goes from 0 to StatusOk even here.
    EXPECT_EQ(Without(Take(*driver), {"ResultVar"}), Without(before, {"ResultVar"}));
}

TEST_F(FreshDriver, SetComInfoClearsWordsTenAndThirteenOnly)
{
    // No word of the pattern is zero, so each word that the call clears shows up. Comparing all 32
    // words also covers the 13 that lie behind the driver's part of the record.
    LongRecord record = Patterned();
    std::vector<qint32> expected = Words(record);
    expected[ComInfo::attachClearA] = 0;
    expected[ComInfo::attachClearB] = 0;
    const Snapshot before = Take(*driver);

    driver->SetComInfo(&record.info);

    EXPECT_EQ(Words(record), expected);
    EXPECT_EQ(driver->comInfo.load(), &record.info);
    EXPECT_EQ(Without(Take(*driver), {"comInfo"}), Without(before, {"comInfo"}));
}

// After a second SetComInfo the driver reads and writes the new record only:
// the old one, filled with settings that would change the frame (descriptor
// frames, another station and link), stays as it is, word for word.
TEST_F(FreshDriver, SecondSetComInfoReplacesTheRecord)
{
    LongRecord old = Patterned();
    ComInfo current = WorkingRecord();
    driver->SetComInfo(&old.info);
    driver->SetComInfo(&current);
    // The first SetComInfo cleared two words of the old record. Filling it again makes them
    // non-zero, so a late write to either would be noticed.
    old = Patterned();
    // If these were still read, the request would come out in the other frame format, or the block
    // of four words would be split by a limit of one.
    old.info.words[ComInfo::descriptorFrames] = 1;
    old.info.words[ComInfo::maxWords] = 1;
    old.info.words[ComInfo::cycleDone] = 0;
    const std::vector<qint32> oldWords = Words(old);

    // The entry carries the link of the new record, because the old one holds a different number
    // there.
    const VarInfo block = BlockRead(current.words[ComInfo::linkId]);
    ASSERT_EQ(driver->AddListReadVar(&block), 1);
    ComRequest *request = driver->ComCommunication();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->frame, Hex("01030BB80004C608")); // Modbus RTU, not a descriptor frame
    // One reply is expected and none has arrived yet; the DataCom call below raises the second
    // number to 1.
    EXPECT_EQ(current.words[ComInfo::replyParts], 1);
    EXPECT_EQ(current.words[ComInfo::replyPartsDone], 0);

    // The byte count 08 matches the four registers that were asked for, two bytes each.
    const QByteArray reply = vtest::WithCrc(Hex("0103081122334455667788"));
    EXPECT_EQ(driver->DataCom(&reply, reply.size())->status, StatusOk);
    EXPECT_EQ(current.words[ComInfo::replyPartsDone], 1);
    EXPECT_EQ(Words(old), oldWords);
}

TEST_F(FreshDriver, SetComInfoNullLeavesTheOldRecordAlone)
{
    LongRecord record = Patterned();
    driver->SetComInfo(&record.info);
    // Restores the words that attaching cleared, so the comparison below can tell whether
    // detaching clears them again.
    record = Patterned();
    driver->SetComInfo(nullptr);
    EXPECT_EQ(driver->comInfo.load(), nullptr);
    EXPECT_EQ(Words(record), Words(Patterned()));
}

TEST_F(FreshDriver, FlashLocalRegisterStoresInOrderAndNothingElse)
{
    ComInfo info = WorkingRecord();
    driver->SetComInfo(&info);
    // The snapshot holds only the address of the record, so its words are copied here and compared
    // separately.
    const ComInfo infoBefore = info;
    const Snapshot before = Take(*driver);

    driver->FlashLocalRegister(7, 8, 9);

    EXPECT_EQ(driver->flashArgs[0], 7);
    EXPECT_EQ(driver->flashArgs[1], 8);
    EXPECT_EQ(driver->flashArgs[2], 9);
    const char *flash[] = {"flashArgs[0]", "flashArgs[1]", "flashArgs[2]"};
    EXPECT_EQ(Without(Take(*driver), {flash[0], flash[1], flash[2]}),
              Without(before, {flash[0], flash[1], flash[2]}));
    EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0);

    // A second call replaces the stored values instead of adding to them, and negative and largest
    // values are kept as they are.
    driver->FlashLocalRegister(-1, 0, 0x7FFFFFFF);
    EXPECT_EQ(driver->flashArgs[0], -1);
    EXPECT_EQ(driver->flashArgs[1], 0);
    EXPECT_EQ(driver->flashArgs[2], 0x7FFFFFFF);
}

TEST_F(FreshDriver, RegistCallBackFuncIntfStoresFunctionAndArgument)
{
    const Snapshot before = Take(*driver);
    driver->RegistCallBackFuncIntf(CountingStatus, 5);
    EXPECT_EQ(driver->StatusCallback.load(), &CountingStatus);
    EXPECT_EQ(driver->callbackArg, 5);
    EXPECT_EQ(Without(Take(*driver), {"StatusCallback", "callbackArg"}),
              Without(before, {"StatusCallback", "callbackArg"}));

    // There is one slot: a later registration replaces both the function and its argument, and
    // null takes the function out again.
    driver->RegistCallBackFuncIntf(OtherStatus, -3);
    EXPECT_EQ(driver->StatusCallback.load(), &OtherStatus);
    EXPECT_EQ(driver->callbackArg, -3);
    driver->RegistCallBackFuncIntf(nullptr, 0);
    EXPECT_EQ(driver->StatusCallback.load(), nullptr);
    EXPECT_EQ(statusCalls, 0);
}

TEST_F(FreshDriver, QueryFinishFlagIsAlwaysOne)
{
    EXPECT_EQ(driver->QueryFinishFlag(), 1);
    ComInfo info = WorkingRecord();
    driver->SetComInfo(&info);
    driver->FlashLocalRegister(0, 0, 0);
    driver->RegistCallBackFuncIntf(OtherStatus, 1);
    const VarInfo write = CoilWrite();
    driver->AddListWriteVar(&write, 1);
    ASSERT_NE(driver->ComCommunication(), nullptr);
    // The answer is 1 even while the write is out and its reply has not come.
    EXPECT_EQ(driver->QueryFinishFlag(), 1);
    driver->DataCom(nullptr, 0); // a silent PLC: the write is retried
    // Taken while a failed write is waiting to be retried, to show that the query leaves pending
    // work and the record alone.
    const Snapshot before = Take(*driver);
    const ComInfo infoBefore = info;
    EXPECT_EQ(driver->QueryFinishFlag(), 1);
    EXPECT_EQ(Take(*driver), before);
    EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0);
    driver->SetComInfo(nullptr);
    EXPECT_EQ(driver->QueryFinishFlag(), 1);
}

// Every export before the host has handed over its record, and again after
// SetComInfo(nullptr): nothing crashes, the exports that need the record
// report "nothing happened" (null, 0, or ResultVar with status 1) and change
// nothing; those that never read the record work as always.
enum class NoRecord { NeverSet, SetToNull };
const char *Name(NoRecord when)
{
    return when == NoRecord::NeverSet ? "NeverSet" : "SetToNull";
}
// The test framework finds this function through the namespace of the enum and prints the name in
// failures instead of the raw bytes.
void PrintTo(NoRecord when, std::ostream *os)
{
    *os << Name(when);
}

class BeforeSetComInfo : public ::testing::TestWithParam<NoRecord> {
protected:
    void SetUp() override
    {
        // Attaching and then detaching must leave the driver in the same position as one that
        // never had a record.
        if (GetParam() == NoRecord::SetToNull) {
            driver->SetComInfo(&info);
            driver->SetComInfo(nullptr);
        }
        info = WorkingRecord();
    }

    // Declared before the driver and so destroyed after it: a driver still attached to this record
    // at the end of a test never outlives it.
    ComInfo info = WorkingRecord();
    std::unique_ptr<Vantrell> driver = std::make_unique<Vantrell>();
};

struct ExportCall {
    const char *name;
    // Makes the call and checks its result; returns the parts of the state it
    // is meant to change.
    std::function<std::vector<const char *>(Vantrell &)> call;
};

// The address is given as text, the way the host writes it: "1.2" for a bit, "0" for a word.
HostVar MakeHostVar(quint8 area, const char *address, qint32 count)
{
    HostVar var = HostVar();
    var.area = area;
    var.station = 1;
    var.addressText = QString::fromLatin1(address);
    var.label = QString::fromLatin1("v");
    var.count = count;
    return var;
}

const std::vector<ExportCall> &ExportCalls()
{
    // Built once, at the first use, and shared by both parameter values. The entries capture
    // nothing and work on the driver passed in, so they can be run again.
    static const std::vector<ExportCall> calls = {
        {"ComCommunication",
         [](Vantrell &d) {
             EXPECT_EQ(d.ComCommunication(), nullptr);
             return std::vector<const char *>();
         }},
        {"DataCom",
         [](Vantrell &d) {
             const QByteArray reply = vtest::WithCrc(Hex("010302ABCD"));
             VarInfo *result = d.DataCom(&reply, reply.size());
             EXPECT_EQ(result, &d.ResultVar);
             ExpectEmptyResult(*result);
             // A length without a buffer: the pointer has to be checked before the length is
             // believed.
             EXPECT_EQ(d.DataCom(nullptr, 7), &d.ResultVar);
             ExpectEmptyResult(d.ResultVar);
             return std::vector<const char *>{"ResultVar"};
         }},
        {"ReCreatReadVarList",
         [](Vantrell &d) {
             // Both variables are valid, so the result 0 comes from the absent record and not from
             // their contents.
             HostVar a = MakeHostVar(AreaMW, "0", 4), b = MakeHostVar(AreaQX, "1.2", 3);
             const QList<HostVar *> vars{&a, &b};
             EXPECT_EQ(d.ReCreatReadVarList(&vars), 0);
             EXPECT_EQ(d.ReCreatReadVarList(nullptr), 0);
             return std::vector<const char *>();
         }},
        {"AddListOnceReadVar (converting)",
         [](Vantrell &d) {
             VarInfo var = BlockRead(3);
             const std::string before = Text(var);
             EXPECT_EQ(d.AddListOnceReadVar(&var, 0), 0);
             // The call receives a record it could write to, so the text is compared to show that
             // no half-finished conversion is left in it.
             EXPECT_EQ(Text(var), before);
             return std::vector<const char *>();
         }},
        {"GetRegisterData",
         [](Vantrell &d) {
             const QString address = QString::fromLatin1("0");
             // Filled beforehand with three bytes, a size that two words would not give, so both
             // clearing and filling the buffer would be seen.
             QByteArray out = Hex("A1A2A3");
             EXPECT_EQ(d.GetRegisterData(AreaMW, &address, 1, &out, 2), 0);
             EXPECT_EQ(out, Hex("A1A2A3"));
             return std::vector<const char *>();
         }},
        {"SetRegisterData",
         [](Vantrell &d) {
             const QString label = QString::fromLatin1("v"), address = QString::fromLatin1("4");
             const QByteArray data = Hex("3412");
             EXPECT_EQ(d.SetRegisterData(&label, AreaQW, &address, 1, &data, 1, 0, 0), 0);
             EXPECT_EQ(d.SetRegisterData(&label, AreaMX, &address, 1, &data, 1, 0, 0), 0);
             return std::vector<const char *>();
         }},
        {"PLCAddressChangeIntef",
         [](Vantrell &) {
             // The conversion is a free function and needs no driver: byte 1, bit 2 gives 1 * 8 +
             // 2 = 10, while a word address stays the number it is.
             EXPECT_EQ(PLCAddressChange(AreaQX, QString::fromLatin1("1.2")), 10);
             EXPECT_EQ(PLCAddressChange(AreaMW, QString::fromLatin1("100")), 100);
             return std::vector<const char *>();
         }},
        {"QueryFinishFlag",
         [](Vantrell &d) {
             EXPECT_EQ(d.QueryFinishFlag(), 1);
             return std::vector<const char *>();
         }},
        {"FlashLocalRegister",
         [](Vantrell &d) {
             d.FlashLocalRegister(1, 2, 3);
             EXPECT_EQ(d.flashArgs[2], 3);
             return std::vector<const char *>{"flashArgs[0]", "flashArgs[1]", "flashArgs[2]"};
         }},
        {"RegistCallBackFuncIntf",
         [](Vantrell &d) {
             d.RegistCallBackFuncIntf(CountingStatus, 9);
             EXPECT_EQ(d.StatusCallback.load(), &CountingStatus);
             return std::vector<const char *>{"StatusCallback", "callbackArg"};
         }},
        // These read no setting: they append as always.
        {"AddListReadVar",
         [](Vantrell &d) {
             const VarInfo var = BlockRead(3);
             EXPECT_EQ(d.AddListReadVar(&var), 1);
             return std::vector<const char *>{"ReadVarList"};
         }},
        {"AddListWriteVar",
         [](Vantrell &d) {
             const VarInfo var = CoilWrite();
             EXPECT_EQ(d.AddListWriteVar(&var, 1), 1);
             return std::vector<const char *>{"WriteVarList"};
         }},
        {"AddListOnceReadVar (appending)",
         [](Vantrell &d) {
             VarInfo var = BlockRead(3);
             // The second argument 1 appends the entry as it stands; with 0, as in the converting
             // case above, the record is needed and nothing is queued.
             EXPECT_EQ(d.AddListOnceReadVar(&var, 1), 1);
             return std::vector<const char *>{"OnceReadVarList"};
         }},
    };
    return calls;
}

TEST_P(BeforeSetComInfo, EveryExportIsHarmless)
{
    for (const ExportCall &call : ExportCalls()) {
        SCOPED_TRACE(call.name);
        // A new driver for each call, so that entries queued by one export cannot hide or cause a
        // change in the next.
        Vantrell d;
        if (GetParam() == NoRecord::SetToNull) {
            d.SetComInfo(&info);
            d.SetComInfo(nullptr);
        }
        const Snapshot before = Take(d);
        const std::vector<const char *> changed = call.call(d);
        Snapshot after = Take(d);
        Snapshot expected = before;
        // The parts a call is meant to change are dropped from both sides; everything else has to
        // match the snapshot taken before the call.
        for (const char *name : changed) {
            after = Without(after, {name});
            expected = Without(expected, {name});
        }
        EXPECT_EQ(after, expected);
        EXPECT_EQ(d.comInfo.load(), nullptr);
    }
    EXPECT_EQ(statusCalls, 0);
}

// Work queued while there is no record waits: nothing is built (building
// reads the record), nothing is dropped, and it goes out once the record
// comes.
TEST_P(BeforeSetComInfo, QueuedWorkWaitsForTheRecord)
{
    Vantrell &d = *driver;
    // Link 3 is also the link in the record attached later, so the queued work belongs to it.
    const VarInfo block = BlockRead(3), write = CoilWrite();
    ASSERT_EQ(d.AddListReadVar(&block), 1);
    ASSERT_EQ(d.AddListWriteVar(&write, 1), 1);
    VarInfo once = BlockRead(3);
    ASSERT_EQ(d.AddListOnceReadVar(&once, 1), 1);
    const Snapshot before = Take(d);
    // Several rounds, because a missing reply must not count as a failed attempt while no request
    // is out: the status stays StatusOk and the queues keep their entries.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.ComCommunication(), nullptr);
        EXPECT_EQ(d.DataCom(nullptr, 0)->status, StatusOk);
    }
    EXPECT_EQ(Without(Take(d), {"ResultVar"}), Without(before, {"ResultVar"}));

    d.SetComInfo(&info);
    ComRequest *request = d.ComCommunication();
    ASSERT_NE(request, nullptr);
    // Coil 3 is switched on with the value FF00. The cyclic and the one-shot read were queued as
    // well but have to wait.
    EXPECT_EQ(request->frame, Hex("01050003FF007C3A")); // the write goes first
    EXPECT_EQ(d.currentSource, SourceWrite);
}

INSTANTIATE_TEST_SUITE_P(, BeforeSetComInfo,
                         ::testing::Values(NoRecord::NeverSet, NoRecord::SetToNull),
                         [](const ::testing::TestParamInfo<NoRecord> &param) {
                             return std::string(Name(param.param));
                         });

} // namespace
