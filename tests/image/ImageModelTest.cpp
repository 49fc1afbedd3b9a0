// The image against a plain model: sequences of stores (write-through),
// reply decodings and fetches whose runs start before, across and after the
// ends of every area, in both storage forms, with one station and several.
// After every step each key has exactly one block, the blocks are exactly the
// keys touched so far, and every fetch returns the last value stored there.
#include "ImageFixture.h"

#include "image/ImageStore.h"

#include <QtCore/QMutexLocker>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

enum class Kind { Store, Decode, Fetch };

struct Step {
    Kind kind;
    qint32 station;
    qint32 area;
    qint32 start; // bit number, or byte offset of a word area
    qint32 count; // bits or words (a decoding of a bit area: bytes)
};

const char *KindName(Kind kind)
{
    return kind == Kind::Store ? "store" : kind == Kind::Decode ? "decode" : "fetch";
}

std::ostream &operator<<(std::ostream &os, const Step &r)
{
    return os << KindName(r.kind) << " station " << r.station << " area " << r.area << " at "
              << r.start << " count " << r.count;
}

using Key = std::tuple<qint32, qint32, qint32>; // station, area, key

// What the image must hold, as a map of units. The block form keeps one value
// per key: a byte of eight bits keyed by its first bit, a word (host order)
// keyed by its byte offset, each station apart. The fixed form keeps one
// value per bit of a bit area and per byte (wire order) of a word area, the
// station playing no part. A unit is kept only when it lies wholly inside its
// area; a key never touched reads as zero.
class Model {
public:
    explicit Model(bool blocks) : blockForm(blocks) {}

    // A write's data: one byte per bit (1 sets it), two per word, low first.
    void store(const Step &r, const QByteArray &data)
    {
        for (qint32 i = 0; i < r.count; ++i) {
            if (IsBitArea(r.area)) {
                const qint64 bit = qint64(r.start) + i;
                if (!bitInside(r.area, bit))
                    continue;
                const bool on = data.at(i) == 1;
                if (blockForm) {
                    quint16 &byte = value(r.station, r.area, qint32(bit / 8 * 8));
                    const quint16 mask = quint16(1u << (bit % 8));
                    byte = on ? quint16(byte | mask) : quint16(byte & ~mask);
                } else {
                    value(0, r.area, qint32(bit)) = on ? 1 : 0;
                }
            } else {
                const qint64 at = qint64(r.start) + 2 * i;
                if (!wordInside(r.area, at))
                    continue;
                const quint8 low = quint8(data.at(2 * i));
                const quint8 high = quint8(data.at(2 * i + 1));
                setWord(r.station, r.area, qint32(at), high, low);
            }
        }
    }

    // A read reply's data run: bytes of eight bits from the byte of the first
    // bit, or words high byte first.
    void decode(const Step &r, const QByteArray &run)
    {
        if (IsBitArea(r.area)) {
            const qint64 firstByte = FloorDiv8(r.start);
            for (qint32 j = 0; j < r.count; ++j) {
                const qint64 byte = firstByte + j;
                if (byte < 0 || byte >= AreaSize(r.area))
                    continue;
                const quint8 b = quint8(run.at(j));
                if (blockForm)
                    value(r.station, r.area, qint32(byte * 8)) = b;
                else
                    for (qint32 k = 0; k < 8; ++k)
                        value(0, r.area, qint32(byte * 8 + k)) = (b >> k) & 1;
            }
        } else {
            for (qint32 w = 0; w < r.count; ++w) {
                const qint64 at = qint64(r.start) + 2 * w;
                if (wordInside(r.area, at))
                    setWord(r.station, r.area, qint32(at), quint8(run.at(2 * w)),
                            quint8(run.at(2 * w + 1)));
            }
        }
    }

    // The expected fetch: each unit inside the area, in the host's layout, at
    // its place in the output (a fetch that starts before the area leaves
    // the places of the units outside alone). The runs here never ask for
    // more units than their area holds.
    std::map<qint32, quint8> fetch(const Step &r)
    {
        std::map<qint32, quint8> out;
        for (qint32 i = 0; i < r.count; ++i) {
            if (IsBitArea(r.area)) {
                const qint64 bit = qint64(r.start) + i;
                if (!bitInside(r.area, bit))
                    continue;
                out[i] =
                    blockForm
                        ? quint8((value(r.station, r.area, qint32(bit / 8 * 8)) >> (bit % 8)) & 1)
                        : quint8(value(0, r.area, qint32(bit)));
            } else {
                const qint64 at = qint64(r.start) + 2 * i;
                if (!wordInside(r.area, at))
                    continue;
                quint8 high;
                quint8 low;
                if (blockForm) {
                    const quint16 word = value(r.station, r.area, qint32(at));
                    high = quint8(word >> 8);
                    low = quint8(word);
                } else {
                    high = quint8(value(0, r.area, qint32(at)));
                    low = quint8(value(0, r.area, qint32(at) + 1));
                }
                out[2 * i] = low;
                out[2 * i + 1] = high;
            }
        }
        return out;
    }

    // The keys of the block form touched so far.
    const std::set<Key> &keys() const { return touched; }

private:
    static qint64 FloorDiv8(qint64 v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }
    static bool bitInside(qint32 area, qint64 bit) { return bit >= 0 && bit < AreaSize(area) * 8; }
    static bool wordInside(qint32 area, qint64 at) { return at >= 0 && at + 2 <= AreaSize(area); }

    quint16 &value(qint32 station, qint32 area, qint32 key)
    {
        const Key k{station, area, key};
        if (blockForm)
            touched.insert(k);
        return values[k];
    }

    void setWord(qint32 station, qint32 area, qint32 at, quint8 high, quint8 low)
    {
        if (blockForm) {
            value(station, area, at) = quint16(high << 8 | low);
        } else {
            value(0, area, at) = high;
            value(0, area, at + 1) = low;
        }
    }

    bool blockForm;
    std::map<Key, quint16> values;
    std::set<Key> touched;
};

class ImageModelTest : public ImageFixture, public ::testing::WithParamInterface<qint32> {
protected:
    ImageModelTest() : model(GetParam() != 0), pattern(7)
    {
        set(ComInfo::multiStation, GetParam());
    }

    ImageStore store()
    {
        return ImageStore::forSetting(driver.registerImage, driver.blockCache, GetParam() != 0);
    }

    // Fresh data for a run, so that each store differs from the last.
    QByteArray data(qint32 n)
    {
        QByteArray bytes(n, '\0');
        for (qint32 i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(pattern());
        return bytes;
    }

    void apply(const Step &r)
    {
        SCOPED_TRACE(::testing::Message() << r);
        const bool bits = IsBitArea(r.area);
        switch (r.kind) {
        case Kind::Store: {
            VarInfo var{};
            var.station = r.station;
            var.area = r.area;
            var.address = r.start;
            var.count = r.count;
            var.data = data(bits ? r.count : 2 * r.count);
            if (bits) // a bit store sets a bit for the value 1 only
                for (qint32 i = 0; i < var.data.size(); ++i)
                    var.data[i] = static_cast<char>(var.data.at(i) & 1);
            QMutexLocker lock(&driver.RegisterMutex);
            StoreWrite(store(), var);
            model.store(r, var.data);
            break;
        }
        case Kind::Decode: {
            ComRequest request = ComRequest();
            request.var.station = r.station;
            request.var.area = r.area;
            request.var.address = r.start;
            request.var.count = r.count;
            request.replyDataOffset = 3;
            request.replyDataLength = bits ? r.count : 2 * r.count;
            const QByteArray run = data(request.replyDataLength);
            const QByteArray reply =
                Bytes({r.station, 3, request.replyDataLength}) + run + Bytes({0, 0});
            QMutexLocker lock(&driver.RegisterMutex);
            DecodeReplyData(store(), request, reply);
            model.decode(r, run);
            break;
        }
        case Kind::Fetch: {
            const QByteArray before = Repeat(0xA5, 4);
            QByteArray out = before;
            {
                QMutexLocker lock(&driver.RegisterMutex);
                FetchForHost(store(), out, r.station, r.area, r.start, r.count);
            }
            for (const auto &expected : model.fetch(r)) {
                ASSERT_LT(expected.first, out.size());
                ASSERT_EQ(quint8(out.at(expected.first)), expected.second)
                    << "output byte " << expected.first;
            }
            break;
        }
        }
        checkBlocks();
    }

    // Each key has exactly one block, and the blocks are the keys touched.
    void checkBlocks()
    {
        if (GetParam() == 0) {
            ASSERT_EQ(driver.blockCache.size(), 0);
            return;
        }
        std::set<Key> seen;
        for (qint32 i = 0; i < driver.blockCache.size(); ++i) {
            const DataBlock &b = driver.blockCache.at(i);
            ASSERT_TRUE(seen.insert(Key{b.station, b.area, b.address}).second)
                << "a second block for station " << b.station << " area " << b.area << " key "
                << b.address;
        }
        ASSERT_EQ(seen, model.keys());
    }

    // Fetches every unit of every area of the stations used.
    void fetchAll(const std::vector<qint32> &stations)
    {
        for (qint32 station : stations)
            for (qint32 area = AreaIX; area <= AreaMW; ++area) {
                const qint32 units = IsBitArea(area) ? AreaSize(area) * 8 : AreaSize(area) / 2;
                ASSERT_NO_FATAL_FAILURE(apply(Step{Kind::Fetch, station, area, 0, units}));
                if (!IsBitArea(area)) { // the odd keys too
                    ASSERT_NO_FATAL_FAILURE(apply(Step{Kind::Fetch, station, area, 1, units - 1}));
                }
            }
    }

    Model model;
    std::mt19937 pattern;
};

// The smallest case found: a write whose run starts before QW and covers
// blocks made by an earlier write; a fetch must show the later write's words.
TEST_P(ImageModelTest, ARunStartingBeforeItsAreaRewritesTheBlocksThereAre)
{
    const Step runs[] = {
        {Kind::Store, 1, AreaQW, 8, 40},  {Kind::Store, 1, AreaQW, -8, 40},
        {Kind::Fetch, 1, AreaQW, 8, 40},  {Kind::Decode, 1, AreaQW, -8, 20},
        {Kind::Fetch, 1, AreaQW, 0, 40},  {Kind::Store, 1, AreaMX, -16, 40},
        {Kind::Decode, 1, AreaMX, -8, 4}, {Kind::Fetch, 1, AreaMX, 0, 40},
    };
    for (const Step &r : runs)
        ASSERT_NO_FATAL_FAILURE(apply(r));
}

// Every kind of run at starts before, across and after both ends of every
// area, for three stations, in a shuffled order, so that runs of every start
// meet the blocks that runs of other starts made.
TEST_P(ImageModelTest, RunsAroundTheEndsOfEveryAreaKeepOneBlockPerKey)
{
    std::vector<Step> runs;
    const std::vector<qint32> stations =
        GetParam() != 0 ? std::vector<qint32>{1, 2, 200} : std::vector<qint32>{1};
    for (qint32 area = AreaIX; area <= AreaMW; ++area) {
        const bool bits = IsBitArea(area);
        const qint32 size = AreaSize(area);
        // Bit numbers, or byte offsets with odd ones among them.
        const std::vector<qint32> starts =
            bits ? std::vector<qint32>{-24,
                                       -9,
                                       -8,
                                       -1,
                                       0,
                                       5,
                                       800,
                                       size * 8 - 20,
                                       size * 8 - 8,
                                       size * 8 - 1,
                                       size * 8,
                                       size * 8 + 8}
                 : std::vector<qint32>{-9,        -8,       -2,       -1,       0,    1,       100,
                                       size - 12, size - 3, size - 2, size - 1, size, size + 4};
        for (qint32 station : stations)
            for (qint32 start : starts)
                for (qint32 count : {1, 3, 9, 40})
                    for (Kind kind : {Kind::Store, Kind::Decode, Kind::Fetch}) {
                        // A bit read starts at the first bit of a byte and
                        // counts bytes.
                        const qint32 first =
                            bits && kind == Kind::Decode
                                ? (start >= 0 ? start / 8 : -((-start + 7) / 8)) * 8
                                : start;
                        const qint32 n = bits && kind == Kind::Decode ? (count + 7) / 8 + 1 : count;
                        runs.push_back(Step{kind, station, area, first, n});
                    }
    }
    std::shuffle(runs.begin(), runs.end(), std::mt19937(22));
    for (const Step &r : runs)
        ASSERT_NO_FATAL_FAILURE(apply(r));
    fetchAll(stations);
}

INSTANTIATE_TEST_SUITE_P(, ImageModelTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<qint32> &param) {
                             return param.param == 0 ? std::string("OneStation")
                                                     : std::string("SeveralStations");
                         });

} // namespace
