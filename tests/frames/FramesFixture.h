#ifndef VANTRELL_TESTS_FRAMES_FRAMESFIXTURE_H
#define VANTRELL_TESTS_FRAMES_FRAMESFIXTURE_H

#include "ReferenceCrc.h"
#include "driver/Vantrell.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <initializer_list>
#include <string>
#include <vector>

// Bytes from hex text such as "01 03 0B B8".
inline QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

inline std::string ToHex(const QByteArray &bytes)
{
    return bytes.toHex().toUpper().constData();
}

inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

// The reply a request expects: replyLength / replyDataOffset / replyDataLength.
struct Reply {
    qint32 length;
    qint32 dataOffset;
    qint32 dataLength;
};

inline bool operator==(const Reply &a, const Reply &b)
{
    return a.length == b.length && a.dataOffset == b.dataOffset && a.dataLength == b.dataLength;
}

inline std::ostream &operator<<(std::ostream &out, const Reply &r)
{
    return out << r.length << " / " << r.dataOffset << " / " << r.dataLength;
}

inline Reply ReplyOf(const ComRequest &request)
{
    return Reply{request.replyLength, request.replyDataOffset, request.replyDataLength};
}

// A request entry with every field set to something recognisable, so that a
// full copy can be told from a partial one.
inline VarInfo Entry(qint32 requestKind, qint32 area, qint32 address, qint32 station, qint32 count,
                     const QByteArray &data = QByteArray())
{
    VarInfo var = VarInfo();
    var.callerTag = 7;
    var.callerTag2 = 42;
    var.requestKind = requestKind;
    var.linkMode = 0;
    var.linkId = 1;
    var.status = 3;
    var.label = QString::fromLatin1("Pump.Speed");
    var.addressText = QString::fromLatin1("%1").arg(address);
    var.area = area;
    var.address = address;
    var.station = station;
    var.count = count;
    var.auxA = 0;
    var.auxB = 0;
    var.data = data;
    return var;
}

inline void ExpectFullCopy(const VarInfo &copy, const VarInfo &var)
{
    EXPECT_EQ(copy.callerTag, var.callerTag);
    EXPECT_EQ(copy.callerTag2, var.callerTag2);
    EXPECT_EQ(copy.requestKind, var.requestKind);
    EXPECT_EQ(copy.linkMode, var.linkMode);
    EXPECT_EQ(copy.linkId, var.linkId);
    EXPECT_EQ(copy.status, var.status);
    EXPECT_EQ(copy.label, var.label);
    EXPECT_EQ(copy.addressText, var.addressText);
    EXPECT_EQ(copy.area, var.area);
    EXPECT_EQ(copy.address, var.address);
    EXPECT_EQ(copy.station, var.station);
    EXPECT_EQ(copy.count, var.count);
    EXPECT_EQ(copy.auxA, var.auxA);
    EXPECT_EQ(copy.auxB, var.auxB);
    EXPECT_EQ(copy.data, var.data);
}

// A fresh driver with a host record whose reply counters hold leftovers of an
// earlier exchange, so that a build visibly resets them.
class FramesFixture : public ::testing::Test {
protected:
    enum { LeftoverParts = 5, LeftoverPartsDone = 3 };

    FramesFixture() : info()
    {
        info.words[ComInfo::maxWords] = 100;
        info.words[ComInfo::defaultStation] = 1;
        driver.SetComInfo(&info);
        info.words[ComInfo::replyParts] = LeftoverParts;
        info.words[ComInfo::replyPartsDone] = LeftoverPartsDone;
    }

    // The one request a build appended.
    const ComRequest &built()
    {
        EXPECT_EQ(driver.RequestList.size(), 1);
        static const ComRequest none = ComRequest();
        return driver.RequestList.isEmpty() ? none : driver.RequestList.first();
    }

    void expectOneExchange()
    {
        EXPECT_EQ(info.words[ComInfo::replyParts], 1);
        EXPECT_EQ(info.words[ComInfo::replyPartsDone], 0);
    }

    void expectNothingBuilt()
    {
        EXPECT_TRUE(driver.RequestList.isEmpty());
        EXPECT_EQ(info.words[ComInfo::replyParts], LeftoverParts);
        EXPECT_EQ(info.words[ComInfo::replyPartsDone], LeftoverPartsDone);
    }

    // A copy of one fixed area of the image.
    QByteArray area(qint32 code)
    {
        const AreaSpan span = driver.registerImage.area(code);
        return QByteArray(reinterpret_cast<const char *>(span.bytes), span.size);
    }

    Vantrell driver;
    ComInfo info;
};

#endif
