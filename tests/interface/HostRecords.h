#ifndef VANTRELL_TESTS_INTERFACE_HOSTRECORDS_H
#define VANTRELL_TESTS_INTERFACE_HOSTRECORDS_H

// Host records for the interface tests.
#include "vantrell.h"

#include <cstring>
#include <vector>

// A host record longer than the driver's 19 words: the words beyond 18 are
// the host's, like words 0-3 and 5, and must never be touched.
struct LongRecord {
    ComInfo info;
    qint32 beyond[13];
};
const int LongRecordWords = 32;
static_assert(sizeof(LongRecord) == LongRecordWords * 4, "no padding");

inline std::vector<qint32> Words(const LongRecord &record)
{
    std::vector<qint32> words(LongRecordWords);
    std::memcpy(words.data(), &record, sizeof record);
    return words;
}

// Every word a distinct non-zero pattern.
inline LongRecord Patterned()
{
    std::vector<qint32> words(LongRecordWords);
    for (int i = 0; i < LongRecordWords; ++i)
        words[i] = static_cast<qint32>(0x5A000000u | (unsigned(i + 1) * 0x010101u));
    LongRecord record;
    std::memcpy(&record, words.data(), sizeof record);
    return record;
}

// The settings of a host polling one station (1) over Modbus RTU, online,
// with at most 32 words per request.
inline void SetWorkingSettings(ComInfo &info)
{
    info.words[ComInfo::maxWords] = 32;
    info.words[ComInfo::defaultStation] = 1;
    info.words[ComInfo::retryLimit] = 2;
    info.words[ComInfo::retryCount] = 0;
    info.words[ComInfo::multiStation] = 0;
    info.words[ComInfo::descriptorFrames] = 0;
    info.words[ComInfo::linkId] = 3;
    info.words[ComInfo::runMode] = 2;
    info.words[ComInfo::cycleDone] = 0;
}

inline ComInfo WorkingRecord()
{
    ComInfo info = ComInfo();
    SetWorkingSettings(info);
    return info;
}

#endif
