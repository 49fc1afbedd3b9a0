// Poll blocks that could never bring data into the image: the cyclic list
// rebuild makes none, with one station or several. Each case is the smallest
// host list that showed the fault in the one-station rebuild.
#include "ScriptedPlc.h"

#include "driver/Vantrell.h"

#include <gtest/gtest.h>

namespace {

class UselessBlocks : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        info = ComInfo();
        info.words[ComInfo::maxWords] = 16;
        info.words[ComInfo::defaultStation] = 1;
        info.words[ComInfo::multiStation] = GetParam();
        driver.SetComInfo(&info);
    }

    qint32 rebuild(quint8 area, const char *text, qint32 count)
    {
        var = HostVar();
        var.area = area;
        var.station = 1;
        var.addressText = QString::fromLatin1(text);
        var.label = var.addressText;
        var.count = count;
        const QList<HostVar *> list{&var};
        return driver.ReCreatReadVarList(&list);
    }

    ComInfo info;
    Vantrell driver;
    HostVar var;
};

// A variable of no length: the block would be a read of quantity 0, which a
// Modbus PLC refuses with an exception (illegal data value). Its five bytes
// happen to be the length such a read expects, so every poll cycle spends an
// exchange on a refused request that "succeeds".
TEST_P(UselessBlocks, NoBlockForAVariableOfNoLength)
{
    EXPECT_EQ(rebuild(AreaQW, "0", 0), 0);
    EXPECT_EQ(rebuild(AreaQX, "1.0", 0), 0);

    vtest::ScriptedPlc plc;
    ComRequest *request = driver.ComCommunication();
    if (request) {
        const QByteArray reply = plc.answer(request->frame);
        EXPECT_EQ(static_cast<quint8>(reply.at(1)) & 0x80, 0)
            << "the PLC refuses the poll: " << reply.toHex().constData();
    }
}

// A variable that lies wholly beyond its area (MW holds 8190 bytes): nothing
// of its reply could be stored. A longer variable at the same address makes
// no block already (its chunks begin outside the area); one that fits one
// request is polled every cycle. A PLC without that register answers with
// an exception, and after the retries the driver gives the request up and
// drops every queued write and one-shot read.
TEST_P(UselessBlocks, NoBlockWhollyOutsideItsArea)
{
    EXPECT_EQ(rebuild(AreaMW, "9000", 17), 0);
    EXPECT_EQ(rebuild(AreaMW, "9000", 1), 0);
    EXPECT_EQ(rebuild(AreaQX, "600.0", 8), 0);
}

INSTANTIATE_TEST_SUITE_P(, UselessBlocks, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &param) {
                             return param.param == 0 ? std::string("OneStation")
                                                     : std::string("SeveralStations");
                         });

} // namespace
