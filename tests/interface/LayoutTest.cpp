// The records cross the interface by pointer, so their layout is part of it.
// A 32-bit host (the driver's home: a QString or QByteArray is one 4-byte
// handle) sees the layout its records are written in; a 64-bit host sees the
// natural layout of the same declarations, with 8-byte handles.
#include "vantrell.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// One row of a layout table: the position the compiler gave the field, or the size of the record,
// and what it must be for each pointer size.
struct Field {
    const char *name;
    std::size_t actual;
    std::size_t at32; // i386
    std::size_t at64; // x86_64
};

void ExpectLayout(const char *record, std::initializer_list<Field> fields)
{
    for (const Field &field : fields) {
        // The pointer size of the build selects the column, so one table serves both kinds of
        // host.
        const std::size_t expected = sizeof(void *) == 4 ? field.at32 : field.at64;
        EXPECT_EQ(field.actual, expected) << record << "::" << field.name;
    }
}

TEST(RecordLayout, ComInfoIsNineteenWordsAtTheirPositions)
{
    // 19 words of 4 bytes make 76 bytes. A word added or removed would shift whatever the host
    // keeps behind them.
    EXPECT_EQ(sizeof(ComInfo), 19u * 4u);
    // The positions are written out as plain numbers on purpose: comparing the constants with
    // themselves would not notice that one had moved.
    const struct {
        const char *name;
        int word;
        int position;
    } words[] = {
        {"maxWords", ComInfo::maxWords, 4},
        {"defaultStation", ComInfo::defaultStation, 6},
        {"retryLimit", ComInfo::retryLimit, 7},
        {"retryCount", ComInfo::retryCount, 8},
        {"multiStation", ComInfo::multiStation, 9},
        {"attachClearA", ComInfo::attachClearA, 10},
        {"replyParts", ComInfo::replyParts, 11},
        {"replyPartsDone", ComInfo::replyPartsDone, 12},
        {"attachClearB", ComInfo::attachClearB, 13},
        {"descriptorFrames", ComInfo::descriptorFrames, 14},
        {"linkId", ComInfo::linkId, 15},
        {"runMode", ComInfo::runMode, 16},
        {"cycleDone", ComInfo::cycleDone, 17},
        {"callbackTag", ComInfo::callbackTag, 18},
    };
    for (const auto &word : words)
        EXPECT_EQ(word.word, word.position) << word.name;
    // With the array at offset 0, word n lies at byte 4 * n; linkId, word 15, is at byte 60.
    EXPECT_EQ(offsetof(ComInfo, words), 0u);
}

TEST(RecordLayout, HostVar)
{
    // The text handles cause the difference: label follows addressText at 8 + 4 = 12 or 8 + 8 =
    // 16. With 8-byte handles count ends at byte 28, and the record is padded to 32 so that the
    // handles stay aligned in an array.
    ExpectLayout("HostVar", {{"area", offsetof(HostVar, area), 1, 1},
                             {"station", offsetof(HostVar, station), 2, 2},
                             {"addressText", offsetof(HostVar, addressText), 8, 8},
                             {"label", offsetof(HostVar, label), 12, 16},
                             {"count", offsetof(HostVar, count), 16, 24},
                             {"size", sizeof(HostVar), 20, 32}});
}

TEST(RecordLayout, VarInfo)
{
    // Both layouts agree up to label. The two handles there push area from 32 to 40, and the third
    // one, data, makes the whole record 12 bytes longer: 60 against 72.
    ExpectLayout("VarInfo", {{"callerTag", offsetof(VarInfo, callerTag), 0, 0},
                             {"callerTag2", offsetof(VarInfo, callerTag2), 4, 4},
                             {"requestKind", offsetof(VarInfo, requestKind), 8, 8},
                             {"linkMode", offsetof(VarInfo, linkMode), 12, 12},
                             {"linkId", offsetof(VarInfo, linkId), 16, 16},
                             {"status", offsetof(VarInfo, status), 20, 20},
                             {"label", offsetof(VarInfo, label), 24, 24},
                             {"addressText", offsetof(VarInfo, addressText), 28, 32},
                             {"area", offsetof(VarInfo, area), 32, 40},
                             {"address", offsetof(VarInfo, address), 36, 44},
                             {"station", offsetof(VarInfo, station), 40, 48},
                             {"count", offsetof(VarInfo, count), 44, 52},
                             {"auxA", offsetof(VarInfo, auxA), 48, 56},
                             {"auxB", offsetof(VarInfo, auxB), 52, 60},
                             {"data", offsetof(VarInfo, data), 56, 64},
                             {"size", sizeof(VarInfo), 60, 72}});
}

TEST(RecordLayout, ComRequest)
{
    // The VarInfo is embedded, not pointed to, so its size counts here: 20 + 60 = 80 or 24 + 72 =
    // 96. A field added to VarInfo changes this record too.
    ExpectLayout("ComRequest", {{"frame", offsetof(ComRequest, frame), 0, 0},
                                {"frameLength", offsetof(ComRequest, frameLength), 4, 8},
                                {"replyLength", offsetof(ComRequest, replyLength), 8, 12},
                                {"replyDataOffset", offsetof(ComRequest, replyDataOffset), 12, 16},
                                {"replyDataLength", offsetof(ComRequest, replyDataLength), 16, 20},
                                {"var", offsetof(ComRequest, var), 20, 24},
                                {"size", sizeof(ComRequest), 80, 96}});
}

} // namespace
