// The built library as a host uses it: loaded by path (dlopen, or LoadLibrary
// on Windows), every export resolved by name, and driven only through those
// exports, working on the library's own driver object. Each test case runs in
// a process of its own (ctest runs every case separately), so each sees a
// freshly loaded library.
#include "HostRecords.h"
#include "LoopRunner.h"
#include "Printing.h"
#include "ScriptedPlc.h"
#include "SharedLibrary.h"

#include "driver/Vantrell.h" // only for the size and members of a driver object

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vtest::Hex;
using vtest::WithCrc;

// The exported functions, typed as the public header declares them.
struct Exports {
    decltype(&::SetComInfo) SetComInfo = nullptr;
    decltype(&::FlashLocalRegister) FlashLocalRegister = nullptr;
    decltype(&::RegistCallBackFuncIntf) RegistCallBackFuncIntf = nullptr;
    decltype(&::QueryFinishFlag) QueryFinishFlag = nullptr;
    decltype(&::QueryDriverVersion) QueryDriverVersion = nullptr;
    decltype(&::QueryQtVersion) QueryQtVersion = nullptr;
    decltype(&::ComCommunication) ComCommunication = nullptr;
    decltype(&::DataCom) DataCom = nullptr;
    decltype(&::PLCAddressChangeIntef) PLCAddressChangeIntef = nullptr;
    decltype(&::ReCreatReadVarList) ReCreatReadVarList = nullptr;
    decltype(&::AddListReadVar) AddListReadVar = nullptr;
    decltype(&::AddListWriteVar) AddListWriteVar = nullptr;
    decltype(&::AddListOnceReadVar) AddListOnceReadVar = nullptr;
    decltype(&::GetRegisterData) GetRegisterData = nullptr;
    decltype(&::SetRegisterData) SetRegisterData = nullptr;
    // Vantrell::Vantrell(). A member function takes `this` in ECX on 32-bit
    // Windows (thiscall), as the first argument elsewhere. GCC applies the
    // attribute to a plain function pointer too, but says so under -Wpedantic.
#if defined(_WIN32) && defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
    void(__attribute__((thiscall)) * Constructor)(void *driver) = nullptr;
#pragma GCC diagnostic pop
#else
    void (*Constructor)(void *driver) = nullptr;
#endif
};

// What the host's status function was called with.
std::vector<std::tuple<qint32, qint32, qint32, qint32>> statusCalls;
void RecordStatus(qint32 callbackTag, qint32 callerTag, qint32 callerTag2, qint32 outcome)
{
    statusCalls.emplace_back(callbackTag, callerTag, callerTag2, outcome);
}

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        statusCalls.clear();
        if (vtest::SharedLibrary::isLoaded(VANTRELL_LIBRARY_PATH))
            FAIL() << "the library is still loaded from an earlier test case: its driver "
                      "object is not fresh (run each case in its own process, as ctest does)";
        library = std::make_unique<vtest::SharedLibrary>(VANTRELL_LIBRARY_PATH);
        ASSERT_TRUE(library->loaded()) << library->error();
        resolve(lib.SetComInfo, "SetComInfo");
        resolve(lib.FlashLocalRegister, "FlashLocalRegister");
        resolve(lib.RegistCallBackFuncIntf, "RegistCallBackFuncIntf");
        resolve(lib.QueryFinishFlag, "QueryFinishFlag");
        resolve(lib.QueryDriverVersion, "QueryDriverVersion");
        resolve(lib.QueryQtVersion, "QueryQtVersion");
        resolve(lib.ComCommunication, "ComCommunication");
        resolve(lib.DataCom, "DataCom");
        resolve(lib.PLCAddressChangeIntef, "PLCAddressChangeIntef");
        resolve(lib.ReCreatReadVarList, "ReCreatReadVarList");
        resolve(lib.AddListReadVar, "AddListReadVar");
        resolve(lib.AddListWriteVar, "AddListWriteVar");
        resolve(lib.AddListOnceReadVar, "AddListOnceReadVar");
        resolve(lib.GetRegisterData, "GetRegisterData");
        resolve(lib.SetRegisterData, "SetRegisterData");
        resolve(lib.Constructor, "_ZN8VantrellC1Ev");
        ASSERT_TRUE(unresolved.empty()) << "not exported:" << unresolved;
    }

    void TearDown() override { library.reset(); }

    template <typename Function> void resolve(Function &function, const char *name)
    {
        function = reinterpret_cast<Function>(library->symbol(name));
        if (!function)
            unresolved += std::string(" ") + name;
    }

    // Area data as the host reads it.
    QByteArray fetch(qint32 area, const char *address, qint32 count)
    {
        QString text = QString::fromLatin1(address);
        QByteArray out;
        EXPECT_EQ(lib.GetRegisterData(0, area, &text, 1, &out, count), 1) << address;
        return out;
    }

    std::unique_ptr<vtest::SharedLibrary> library;
    std::string unresolved;
    Exports lib;
};

// The exported constructor builds a driver object in the state the library's
// own starts in.
TEST_F(LoadedLibrary, ExportedConstructorBuildsAFreshDriver)
{
    // The class has no exported destructor (a host never destroys a driver);
    // a fresh driver owns no memory beyond its own, so releasing the storage
    // is all that is needed.
    struct Release {
        void operator()(void *p) const { ::operator delete(p); }
    };
    std::unique_ptr<void, Release> storage(::operator new(sizeof(Vantrell)));
    std::memset(storage.get(), 0xA5, sizeof(Vantrell));
    lib.Constructor(storage.get());
    Vantrell &driver = *static_cast<Vantrell *>(storage.get());

    EXPECT_EQ(driver.comInfo.load(), nullptr);
    EXPECT_EQ(driver.StatusCallback.load(), nullptr);
    EXPECT_TRUE(driver.ReadVarList.isEmpty() && driver.WriteVarList.isEmpty() &&
                driver.OnceReadVarList.isEmpty() && driver.RequestList.isEmpty());
    EXPECT_EQ(driver.blockCache.size(), 0);
    EXPECT_EQ(driver.currentSource, 100);
    EXPECT_EQ(driver.writeBurst + driver.onceReadBurst + driver.cycleCount + driver.callbackArg, 0);
    EXPECT_EQ(driver.commError.load(), 0);
    EXPECT_EQ(driver.flashArgs[0] | driver.flashArgs[1] | driver.flashArgs[2], 0);
    EXPECT_EQ(driver.ResultVar.status, 0);
    // The six areas, back to back, every byte zero (the storage was not).
    ASSERT_EQ(sizeof driver.registerImage, 4u * 512u + 7816u + 8190u);
    const char *image = reinterpret_cast<const char *>(&driver.registerImage);
    EXPECT_EQ(std::count(image, image + sizeof driver.registerImage, 0),
              std::ptrdiff_t(sizeof driver.registerImage));
}

// The library's driver right after loading: DataCom reports success with an
// empty result, the set-up calls do what they say, and the image is all zero
// in every area of its full size.
// The loaded library tells its version and the Qt it was built against: this
// test's own (the same build), so a host that compares them with its own
// finds a wrong pairing before it passes a Qt object.
TEST_F(LoadedLibrary, VersionAndQtAreThoseOfTheBuild)
{
    EXPECT_EQ(lib.QueryDriverVersion(), VANTRELL_VERSION);
    EXPECT_EQ(lib.QueryQtVersion(), QT_VERSION);
    EXPECT_EQ(lib.QueryDriverVersion() >> 16, VANTRELL_VERSION_MAJOR);
    const std::string text = VANTRELL_VERSION_STRING;
    EXPECT_EQ(text, std::to_string(VANTRELL_VERSION_MAJOR) + "." +
                        std::to_string(VANTRELL_VERSION_MINOR) + "." +
                        std::to_string(VANTRELL_VERSION_PATCH));
}

TEST_F(LoadedLibrary, FreshDriverAndSetUpCalls)
{
    EXPECT_EQ(lib.QueryFinishFlag(), 1);
    VarInfo *result = lib.DataCom(nullptr, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, StatusOk);
    EXPECT_EQ(std::make_tuple(result->callerTag, result->callerTag2, result->requestKind,
                              result->linkMode, result->linkId, result->area, result->address,
                              result->station, result->count, result->auxA, result->auxB),
              std::make_tuple(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(result->label.isEmpty() && result->addressText.isEmpty() && result->data.isEmpty());

    LongRecord record = Patterned();
    SetWorkingSettings(record.info);
    std::vector<qint32> expected = Words(record);
    expected[ComInfo::attachClearA] = 0;
    expected[ComInfo::attachClearB] = 0;
    lib.SetComInfo(&record.info);
    EXPECT_EQ(Words(record), expected);

    lib.FlashLocalRegister(7, 8, 9);
    lib.RegistCallBackFuncIntf(RecordStatus, 5);
    EXPECT_EQ(Words(record), expected);

    // Nothing to poll: no request, and the poll cycle counts as done.
    EXPECT_EQ(lib.ComCommunication(), nullptr);
    expected[ComInfo::cycleDone] = 1;
    EXPECT_EQ(Words(record), expected);
    EXPECT_EQ(lib.DataCom(nullptr, 0), result);
    EXPECT_EQ(result->status, StatusOk);

    // Each area read whole and one unit beyond: exactly its size, all zero.
    const struct {
        qint32 area;
        const char *start;
        qint32 units;    // bits or words in the area
        qint32 hostSize; // bytes the host receives for them
    } areas[] = {{AreaIX, "0.0", 512 * 8, 512 * 8},
                 {AreaQX, "0.0", 512 * 8, 512 * 8},
                 {AreaMX, "0.0", 7816 * 8, 7816 * 8},
                 {AreaIW, "0", 256, 512},
                 {AreaQW, "0", 256, 512},
                 {AreaMW, "0", 4095, 8190}};
    for (const auto &area : areas) {
        const QByteArray data = fetch(area.area, area.start, area.units + 1);
        EXPECT_EQ(data.size(), area.hostSize) << "area " << area.area;
        EXPECT_EQ(data.count('\0'), area.hostSize) << "area " << area.area;
    }
    EXPECT_EQ(lib.QueryFinishFlag(), 1);
    EXPECT_TRUE(statusCalls.empty());
}

// The driver exists once per loaded library: a host serves a second link by
// loading a copy of the library file, which is a driver of its own (record,
// lists, image); loading the same file again gives the same library and so
// the same driver.
TEST_F(LoadedLibrary, EachLoadedCopyIsADriverOfItsOwn)
{
    {
        const vtest::SharedLibrary again(VANTRELL_LIBRARY_PATH);
        EXPECT_EQ(again.symbol("SetComInfo"), reinterpret_cast<void *>(lib.SetComInfo));
    }

    // Beside the library, with its extension (the loader may want one).
    const QFileInfo original(QFile::decodeName(VANTRELL_LIBRARY_PATH));
    const QString copyPath = original.path() + QLatin1String("/copy") +
                             QString::number(QCoreApplication::applicationPid()) +
                             QLatin1Char('-') + original.fileName();
    QFile::remove(copyPath);
    ASSERT_TRUE(QFile::copy(QFile::decodeName(VANTRELL_LIBRARY_PATH), copyPath));
    {
        const vtest::SharedLibrary copy(QFile::encodeName(copyPath).constData());
        ASSERT_TRUE(copy.loaded()) << copy.error();
        const auto copySetComInfo =
            reinterpret_cast<decltype(&::SetComInfo)>(copy.symbol("SetComInfo"));
        const auto copyRebuild =
            reinterpret_cast<decltype(&::ReCreatReadVarList)>(copy.symbol("ReCreatReadVarList"));
        const auto copyRequest =
            reinterpret_cast<decltype(&::ComCommunication)>(copy.symbol("ComCommunication"));
        const auto copyReply = reinterpret_cast<decltype(&::DataCom)>(copy.symbol("DataCom"));
        const auto copyFetch =
            reinterpret_cast<decltype(&::GetRegisterData)>(copy.symbol("GetRegisterData"));
        ASSERT_TRUE(copySetComInfo && copyRebuild && copyRequest && copyReply && copyFetch);
        EXPECT_NE(reinterpret_cast<void *>(copySetComInfo),
                  reinterpret_cast<void *>(lib.SetComInfo));

        // The same variable (MW 0, one word) on two links, station 1 and 2.
        ComInfo first = WorkingRecord(), second = WorkingRecord();
        second.words[ComInfo::defaultStation] = 2;
        lib.SetComInfo(&first);
        copySetComInfo(&second);
        HostVar var = HostVar();
        var.area = AreaMW;
        var.addressText = QString::fromLatin1("0");
        var.count = 1;
        QList<HostVar *> vars;
        vars.append(&var);
        EXPECT_EQ(lib.ReCreatReadVarList(&vars), 1);
        EXPECT_EQ(copyRebuild(&vars), 1);

        const ComRequest *request = lib.ComCommunication();
        const ComRequest *copied = copyRequest();
        ASSERT_TRUE(request && copied);
        EXPECT_NE(request, copied);
        EXPECT_EQ(request->frame, WithCrc(Hex("01030BB80001")));
        EXPECT_EQ(copied->frame, WithCrc(Hex("02030BB80001")));

        // The second link's reply reaches its own image only.
        QByteArray reply = WithCrc(Hex("0203021234"));
        EXPECT_EQ(copyReply(&reply, reply.size())->status, StatusOk);
        QString text = QString::fromLatin1("0");
        QByteArray out;
        EXPECT_EQ(copyFetch(0, AreaMW, &text, 2, &out, 1), 1);
        EXPECT_EQ(out, Hex("3412"));
        EXPECT_EQ(fetch(AreaMW, "0", 1), Hex("0000"));
    }
    QFile::remove(copyPath);
}

// Before the host's record is handed over, and after SetComInfo(nullptr),
// every export that needs the record gives its "nothing happened" result.
TEST_F(LoadedLibrary, ExportsWithoutARecordDoNothing)
{
    auto expectNothingHappens = [this](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(lib.ComCommunication(), nullptr);
        QByteArray reply = WithCrc(Hex("010302ABCD"));
        EXPECT_EQ(lib.DataCom(&reply, reply.size())->status, StatusOk);
        EXPECT_EQ(lib.DataCom(nullptr, 5)->status, StatusOk);
        HostVar var = HostVar();
        var.area = AreaMW;
        var.addressText = QString::fromLatin1("0");
        var.count = 4;
        QList<HostVar *> vars{&var};
        EXPECT_EQ(lib.ReCreatReadVarList(&vars), 0);
        VarInfo once = VarInfo();
        once.area = AreaMW;
        once.addressText = QString::fromLatin1("0");
        once.count = 4;
        EXPECT_EQ(lib.AddListOnceReadVar(&once, 0), 0);
        QString label = QString::fromLatin1("v"), address = QString::fromLatin1("0");
        QByteArray data = Hex("3412"), out = Hex("A1A2");
        EXPECT_EQ(lib.SetRegisterData(&label, AreaMW, &address, 1, &data, 1, 0, 0), 0);
        EXPECT_EQ(lib.GetRegisterData(0, AreaMW, &address, 1, &out, 1), 0);
        EXPECT_EQ(out, Hex("A1A2"));
        EXPECT_EQ(lib.PLCAddressChangeIntef(AreaQX, &address), -1); // "0" has no full stop
        EXPECT_EQ(lib.QueryFinishFlag(), 1);
    };
    expectNothingHappens("before SetComInfo");
    ComInfo info = WorkingRecord();
    lib.SetComInfo(&info);
    lib.SetComInfo(nullptr);
    expectNothingHappens("after SetComInfo(nullptr)");

    // Nothing was queued or stored on the way.
    info.words[ComInfo::runMode] = 0;
    lib.SetComInfo(&info);
    EXPECT_EQ(lib.ComCommunication(), nullptr);
    EXPECT_EQ(fetch(AreaMW, "0", 2), Hex("00000000"));
}

// The host's own list calls, through the library: AddListReadVar appends a
// poll entry, AddListWriteVar queues a write (an equal one waiting behind the
// head takes the newer value), and the writes go out first, newest value
// sent, before the poll entries in their order.
TEST_F(LoadedLibrary, HostListCallsQueueAndTheLoopServesThem)
{
    ComInfo info = WorkingRecord();
    lib.SetComInfo(&info);
    VarInfo read = VarInfo();
    read.linkId = info.words[ComInfo::linkId];
    read.area = AreaMW;
    read.station = 1;
    read.count = 2;
    EXPECT_EQ(lib.AddListReadVar(&read), 1);
    read.address = 8;
    EXPECT_EQ(lib.AddListReadVar(&read), 2);

    VarInfo write = read;
    write.requestKind = 1;
    write.area = AreaQW;
    write.address = 20;
    write.count = 1;
    for (const char *value : {"1111", "2222", "3412"}) {
        write.data = Hex(value);
        EXPECT_EQ(lib.AddListWriteVar(&write, 0), value[0] == '1' ? 1 : 2) << value;
    }

    const QByteArray expected[] = {WithCrc(Hex("0106000A1111")), WithCrc(Hex("0106000A1234")),
                                   WithCrc(Hex("01030BB80002")), WithCrc(Hex("01030BBC0002"))};
    for (const QByteArray &frame : expected) {
        const ComRequest *request = lib.ComCommunication();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->frame.toHex(), frame.toHex());
        QByteArray reply = request->replyLength == 8 ? frame : WithCrc(Hex("010304ABCD1234"));
        EXPECT_EQ(lib.DataCom(&reply, reply.size())->status, StatusOk);
    }
    EXPECT_EQ(fetch(AreaMW, "8", 2), Hex("CDAB3412"));
}

// The test PLC's tables, as the driver maps its areas onto Modbus.
struct Mapped {
    qint32 area;
    const char *address;
    qint32 count; // bits or words
};

QByteArray PlcValue(vtest::ScriptedPlc::Station &plc, const Mapped &v, qint32 converted)
{
    QByteArray host;
    for (qint32 i = 0; i < v.count; ++i) {
        switch (v.area) {
        case AreaIX:
            host.append(char(plc.discreteInputs[converted + i]));
            break;
        case AreaQX:
            host.append(char(plc.coils[converted + i]));
            break;
        case AreaMX:
            host.append(char(plc.coils[3000 + converted + i]));
            break;
        default: {
            const std::vector<quint16> &table =
                v.area == AreaIW ? plc.inputRegisters : plc.holdingRegisters;
            const quint16 word = table[(v.area == AreaMW ? 3000 : 0) + converted / 2 + i];
            host.append(char(word & 0xFF));
            host.append(char(word >> 8));
        }
        }
    }
    return host;
}

quint8 Sum8(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<quint8>(c);
    return static_cast<quint8>(sum);
}

QByteArray WithSum(QByteArray bytes)
{
    bytes.append(char(Sum8(bytes)));
    return bytes;
}

enum class Family { Modbus, Descriptor };
const char *Name(Family family)
{
    return family == Family::Modbus ? "Modbus" : "Descriptor";
}
void PrintTo(Family family, std::ostream *os)
{
    *os << Name(family);
}

class LibraryCycle : public LoadedLibrary, public ::testing::WithParamInterface<Family> {};

// One host session through the exports: a mixed variable list covering all
// six areas is polled until the cycle is done and every variable reads back
// as the PLC holds it; two online writes travel as frames, reach the PLC and
// show in the image; a one-shot read is reported to the status function.
TEST_P(LibraryCycle, PollsEveryAreaWritesOnlineAndReportsOneShotReads)
{
    const bool descriptors = GetParam() == Family::Descriptor;
    vtest::ScriptedPlc plc;
    vtest::ScriptedPlc::Station &station = plc.station(1);
    for (int i = 0; i < 8000; ++i) {
        station.discreteInputs[i] = i % 3 == 0;
        station.coils[i] = i % 5 == 1;
        station.inputRegisters[i] = quint16(0x2000 + i * 7);
        station.holdingRegisters[i] = quint16(0x1000 + i * 3);
    }
    for (int i = 3000; i < 3200; ++i)
        station.coils[i] = i % 4 == 2;

    ComInfo info = WorkingRecord();
    info.words[ComInfo::descriptorFrames] = descriptors ? 1 : 0;
    info.words[ComInfo::callbackTag] = 42;
    lib.SetComInfo(&info);
    lib.RegistCallBackFuncIntf(RecordStatus, 5);

    const Mapped variables[] = {
        {AreaIX, "0.0", 16}, {AreaQX, "2.3", 5}, {AreaMX, "1.0", 8}, {AreaIW, "4", 2},
        {AreaQW, "10", 3},   {AreaMW, "0", 4},   {AreaMW, "200", 1},
    };
    std::vector<HostVar> records;
    for (const Mapped &v : variables) {
        HostVar var = HostVar();
        var.area = quint8(v.area);
        var.addressText = QString::fromLatin1(v.address);
        var.label = QString::fromLatin1("var%1").arg(records.size());
        var.count = v.count;
        records.push_back(var);
    }
    QList<HostVar *> hostList;
    for (HostVar &var : records)
        hostList.append(&var);
    // One block per area, MW in two: 200 is too far from 0 for 32 words.
    ASSERT_EQ(lib.ReCreatReadVarList(&hostList), 7);
    EXPECT_EQ(info.words[ComInfo::cycleDone], 0);

    vtest::LoopRunner loop(lib.ComCommunication, lib.DataCom, plc);
    ASSERT_TRUE(loop.runUntil([&info] { return info.words[ComInfo::cycleDone] == 1; }, 50));
    EXPECT_EQ(loop.exchanges().size(), 8u); // seven blocks and the first again
    for (const vtest::Exchange &exchange : loop.exchanges()) {
        EXPECT_TRUE(exchange.sent);
        EXPECT_EQ(exchange.frame.size(), descriptors ? 22 : 8)
            << exchange.frame.toHex().constData();
        EXPECT_EQ(exchange.status, StatusOk) << exchange.frame.toHex().constData();
    }
    for (const Mapped &v : variables) {
        QString text = QString::fromLatin1(v.address);
        const qint32 converted = lib.PLCAddressChangeIntef(quint32(v.area), &text);
        ASSERT_GE(converted, 0) << v.address;
        EXPECT_EQ(fetch(v.area, v.address, v.count), PlcValue(station, v, converted))
            << "area " << v.area << " at " << v.address;
    }

    // Online writes: a word write of two registers and a coil.
    QString label = QString::fromLatin1("setpoint"), wordAddress = QString::fromLatin1("20");
    QByteArray words = Hex("34127856");
    EXPECT_EQ(lib.SetRegisterData(&label, AreaMW, &wordAddress, 9, &words, 2, 3, 4), 1);
    QString coilLabel = QString::fromLatin1("lamp"), coilAddress = QString::fromLatin1("0.1");
    QByteArray on = Hex("01");
    station.coils[1] = 0;
    EXPECT_EQ(lib.SetRegisterData(&coilLabel, AreaQX, &coilAddress, 9, &on, 1, 8, 9), 2);
    loop.clear();
    ASSERT_EQ(loop.run(2), 2);
    const QByteArray expectedWordFrame =
        descriptors ? WithSum(Hex("1A 03 01 03 01 0005 00000014 0002 00000000 00000000 34127856"))
                    : WithCrc(Hex("01 10 0BC2 0002 04 12345678"));
    const QByteArray expectedCoilFrame =
        descriptors ? WithSum(Hex("17 08 01 03 01 0001 00000001 0001 00000000 00000000 01"))
                    : WithCrc(Hex("01 05 0001 FF00"));
    EXPECT_EQ(loop.exchanges()[0].frame, expectedWordFrame);
    EXPECT_EQ(loop.exchanges()[1].frame, expectedCoilFrame);
    EXPECT_EQ(plc.requests().mid(plc.requests().size() - 2),
              QList<QByteArray>({expectedWordFrame, expectedCoilFrame}));
    for (const vtest::Exchange &exchange : loop.exchanges())
        EXPECT_EQ(exchange.status, StatusOk);
    EXPECT_EQ(loop.exchanges()[1].result.callerTag, 8);
    EXPECT_EQ(loop.exchanges()[1].result.callerTag2, 9);
    EXPECT_EQ(station.holdingRegisters[3010], 0x1234);
    EXPECT_EQ(station.holdingRegisters[3011], 0x5678);
    EXPECT_EQ(station.coils[1], 1);
    EXPECT_EQ(fetch(AreaMW, "20", 2), Hex("34127856"));
    EXPECT_EQ(fetch(AreaQX, "0.1", 1), Hex("01"));

    // A one-shot read, reported with the host's callbackTag (not the 5 given
    // with the function) and the entry's tags.
    station.inputRegisters[40] = 0xBEEF;
    VarInfo once = VarInfo();
    once.callerTag = 6;
    once.callerTag2 = 77;
    once.linkId = info.words[ComInfo::linkId]; // a request of the current link
    once.area = AreaIW;
    once.addressText = QString::fromLatin1("80");
    once.count = 1;
    ASSERT_EQ(lib.AddListOnceReadVar(&once, 0), 1);
    ASSERT_TRUE(loop.runUntil([] { return !statusCalls.empty(); }, 5));
    EXPECT_EQ(statusCalls, (std::vector<std::tuple<qint32, qint32, qint32, qint32>>{
                               std::make_tuple(42, 6, 77, 1)}));
    EXPECT_EQ(fetch(AreaIW, "80", 1), Hex("EFBE"));
}

INSTANTIATE_TEST_SUITE_P(, LibraryCycle, ::testing::Values(Family::Modbus, Family::Descriptor),
                         [](const ::testing::TestParamInfo<Family> &param) {
                             return std::string(Name(param.param));
                         });

} // namespace
