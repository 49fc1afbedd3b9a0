#ifndef VANTRELL_TESTS_IMAGE_IMAGEFIXTURE_H
#define VANTRELL_TESTS_IMAGE_IMAGEFIXTURE_H

#include "driver/Vantrell.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include <initializer_list>
#include <limits>

const qint32 MaxInt = std::numeric_limits<qint32>::max();
const qint32 MinInt = std::numeric_limits<qint32>::min();

// Bytes from a list of numbers, e.g. Bytes({0x12, 0x34}).
inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

inline QByteArray Repeat(int value, int n)
{
    return QByteArray(n, static_cast<char>(value));
}

// A fresh driver with a host record handed over, as a host sets it up.
class ImageFixture : public ::testing::Test {
protected:
    ImageFixture() : info()
    {
        info.words[ComInfo::maxWords] = 100;
        info.words[ComInfo::defaultStation] = 1;
        driver.SetComInfo(&info);
    }

    void set(ComInfo::Word word, qint32 value) { info.words[word] = value; }

    // A copy of one fixed area.
    QByteArray area(qint32 code)
    {
        const AreaSpan span = driver.registerImage.area(code);
        return QByteArray(reinterpret_cast<const char *>(span.bytes), span.size);
    }

    // Copies of all six fixed areas, to show that nothing else changed.
    QList<QByteArray> allAreas()
    {
        QList<QByteArray> result;
        for (qint32 code = 0; code < 6; ++code)
            result.append(area(code));
        return result;
    }

    // The value held by the block of a key, or "none" when there is no block.
    QByteArray block(qint32 station, qint32 areaCode, qint32 key)
    {
        for (qint32 i = 0; i < driver.blockCache.size(); ++i) {
            const DataBlock &b = driver.blockCache.at(i);
            if (b.station == station && b.area == areaCode && b.address == key)
                return b.bytes.toByteArray();
        }
        return QByteArray("none");
    }

    // True when every block's key lies inside its area.
    bool allBlocksInside()
    {
        for (qint32 i = 0; i < driver.blockCache.size(); ++i) {
            const DataBlock &b = driver.blockCache.at(i);
            const qint64 size = AreaSize(b.area);
            const qint64 limit = IsBitArea(b.area) ? size * 8 : size - 1;
            if (size == 0 || b.address < 0 || b.address >= limit)
                return false;
        }
        return true;
    }

    Vantrell driver;
    ComInfo info;
};

#endif
