// Storing the data of a verified read reply into the register image.
//
// Every read reply has the shape of a Modbus RTU read reply: station,
// function code, byte count, the data run, CRC. The request tells where the
// run starts (replyDataOffset) and how long it is (replyDataLength); the
// header bytes are not examined here. Bit data arrives packed eight bits to a
// byte, lowest bit number first; word data arrives high byte first.
#include "image/AreaBounds.h"
#include "image/ImageStore.h"

#include <cstring>

namespace {

// The data run of a reply: data byte j is present when it lies in the reply.
class DataRun {
public:
    DataRun(const QByteArray &reply, qint32 dataOffset)
        : bytes(reply.constData()), offset(dataOffset), size(reply.size())
    {
    }

    bool has(qint32 j) const
    {
        const qint64 at = qint64(offset) + j;
        return at >= 0 && at < size;
    }
    quint8 at(qint32 j) const { return static_cast<quint8>(bytes[offset + j]); }

    // length >= 0, and all of data bytes 0 .. length - 1 are present. (In
    // unsigned arithmetic a negative value is larger than any size.)
    bool holds(qint32 length) const
    {
        return quint32(offset) <= quint32(size) && quint32(length) <= quint32(size - offset);
    }
    const char *first() const { return bytes + offset; }

    // Stores each present data byte j of first .. end - 1 at target[base + j].
    // The present bytes are one contiguous run, so one copy does.
    void copyPresent(quint8 *target, qint64 base, qint64 first, qint64 end) const
    {
        first = qMax(first, -qint64(offset));
        end = qMin(end, qint64(size) - offset);
        if (first < end)
            std::memcpy(target + (base + first), bytes + (offset + first),
                        static_cast<size_t>(end - first));
    }

private:
    const char *bytes;
    qint32 offset;
    qint32 size;
};

// Bit reads cover whole bytes; the first is the byte of the request's first
// bit. Rounding down (not toward zero) keeps a negative address outside.
qint32 FirstByteOfBits(qint32 address)
{
    return address >= 0 ? address / 8 : static_cast<qint32>(-((-qint64(address) + 7) / 8));
}

// A run that reaches beyond the area or the reply: the part inside both.
void DecodeClippedBits(AreaSpan area, qint32 firstByte, const DataRun &run, qint32 length)
{
    const UnitRange bytes = UnitsInside(firstByte, 1, 1, area.size, length);
    if (bytes.first < bytes.end)
        run.copyPresent(area.bytes, firstByte, bytes.first, bytes.end);
}

void DecodeClippedWords(AreaSpan area, qint32 address, const DataRun &run, qint32 length)
{
    const UnitRange words = UnitsInside(address, 2, 2, area.size, (qint64(length) + 1) / 2);
    if (words.first < words.end)
        run.copyPresent(area.bytes, address, 2 * qint64(words.first),
                        qMin<qint64>(2 * qint64(words.end), length));
}

// The decoding of one reply, in the storage form and for the kind of area
// that InStorageForm chooses.
struct ReplyDecoder {
    const VarInfo &var;
    DataRun run;
    qint32 length;

    // Fixed form, bit area: whole bytes are replaced, all eight bits of each.
    void fixedBits(AreaSpan area) const
    {
        const qint32 firstByte = FirstByteOfBits(var.address);
        // The usual case, the whole run inside the area and the reply: one
        // copy, in 32-bit arithmetic (64-bit arithmetic is dear on a 32-bit
        // host), in which a negative value is larger than any size.
        if (quint32(firstByte) <= quint32(area.size) &&
            quint32(length) <= quint32(area.size - firstByte) && run.holds(length))
            std::memcpy(area.bytes + firstByte, run.first(), size_t(length));
        else
            DecodeClippedBits(area, firstByte, run, length);
    }

    // Fixed form, word area: the bytes are copied in the order received,
    // since the fixed word areas hold wire order. A byte is stored only when
    // the whole word it belongs to lies inside the area.
    void fixedWords(AreaSpan area) const
    {
        // The usual case, every word wholly inside the area and the reply
        // holding all of the run: one copy. The words number length / 2
        // rounded up, and their bytes fit into the room after the address
        // exactly when length fits into the room's even part. Unsigned, a
        // negative address or length is larger than any size.
        const qint32 address = var.address;
        if (quint32(address) <= quint32(area.size) &&
            quint32(length) <= (quint32(area.size - address) & ~1u) && run.holds(length))
            std::memcpy(area.bytes + address, run.first(), size_t(length));
        else
            DecodeClippedWords(area, address, run, length);
    }

    // Block form, bit area: one block per data byte, keyed by its first bit.
    // A missing data byte leaves its block empty (it reads as zero).
    void blockBits(BlockCache &cache) const
    {
        const qint32 firstKey = FirstByteOfBits(var.address) * 8;
        const qint64 keyLimit = qint64(AreaSize(var.area)) * 8;
        const UnitRange bytes = UnitsInside(firstKey, 8, 8, keyLimit, length);
        const DataRun &data = run;
        cache.forRunInside(var.station, var.area, firstKey, 8, bytes.first, bytes.end,
                           [&data](qint32 j, BlockBytes &value) {
                               if (data.has(j))
                                   value.setByte(data.at(j));
                               else
                                   value.clear();
                           });
    }

    // Block form, word area: one block per whole register, turned into host
    // order (low byte first); an odd last byte is ignored.
    void blockWords(BlockCache &cache) const
    {
        const UnitRange words = UnitsInside(var.address, 2, 2, AreaSize(var.area), length / 2);
        const DataRun &data = run;
        cache.forRunInside(var.station, var.area, var.address, 2, words.first, words.end,
                           [&data](qint32 w, BlockBytes &value) {
                               if (data.has(2 * w + 1))
                                   value.setWord(data.at(2 * w + 1), data.at(2 * w));
                               else
                                   value.clear();
                           });
    }
};

} // namespace

void DecodeReplyData(ImageStore image, const ComRequest &request, const QByteArray &reply)
{
    InStorageForm(image, request.var.area,
                  ReplyDecoder{request.var, DataRun(reply, request.replyDataOffset),
                               request.replyDataLength});
}
