// The cyclic read list: the host's variables merged into poll blocks.
#include "driver/Vantrell.h"

#include "driver/RecordCopy.h"
#include "varlist/AddressConversion.h"
#include "varlist/RequestUnits.h"

#include <QtCore/QMutexLocker>

#include <algorithm>
#include <vector>

namespace {

// Writes the new cyclic list over the old one. A host rebuilds its list
// whenever its screens change, mostly with the same variables; writing each
// new entry into an old entry's record, instead of destroying the old list and
// allocating a record per new entry, spares an allocation and a release per
// entry, and the strings the old entry already shares with the host's
// variable change no reference counts. The list ends as if it had been
// cleared and appended to.
class ListWriter {
public:
    explicit ListWriter(QList<VarInfo> &target) : list(target) {}

    // Appends the entry made of fields with the given label and address
    // text (the strings of fields are not used).
    void append(const VarInfo &fields, const QString &label, const QString &addressText)
    {
        if (used < list.size()) {
            VarInfo &entry = list[used];
            AssignShared(entry.label, label);
            AssignShared(entry.addressText, addressText);
            CopyNumbers(entry, fields);
            AssignShared(entry.data, fields.data);
        } else {
            list.append(fields);
            VarInfo &entry = list.last();
            entry.label = label;
            entry.addressText = addressText;
        }
        ++used;
    }
    VarInfo &last() { return list[used - 1]; }
    // Drops the old entries that were not written over.
    void finish()
    {
        if (used < list.size())
            list.erase(list.begin() + used, list.end());
    }

private:
    QList<VarInfo> &list;
    qint32 used = 0;
};

// A host variable, or one chunk of it, waiting to be merged into a block.
// host is its index in the host's list, for the label and address text.
struct Piece {
    qint32 area;
    qint32 address;
    qint32 count;
    qint32 host;
};

// The fields every request of the rebuild shares.
VarInfo RequestTemplate(const Vantrell &driver)
{
    VarInfo request = VarInfo();
    request.callerTag = 0;
    request.callerTag2 = -1;
    request.requestKind = 0;
    request.linkMode = driver.setting(ComInfo::descriptorFrames);
    request.linkId = driver.setting(ComInfo::linkId);
    request.status = 0;
    request.auxA = 0;
    request.auxB = 0;
    return request;
}

qint32 ConvertedAddress(const HostVar &var)
{
    return PLCAddressChange(var.area, var.addressText);
}

// Single-station split, in host units: a variable longer than one request
// (limit bytes of bits, or limit words) is cut into full-size chunks and a
// remainder; a shorter one stays whole.
void AppendPieces(std::vector<Piece> &pieces, const Piece &var, qint64 limit)
{
    // A variable of no length, or one that begins beyond its area, gives no
    // piece: its block could bring nothing into the image, and a PLC answers
    // a read of quantity 0 or of a register it lacks with an exception, which
    // fails the exchange and, once given up, drops every queued write.
    const bool bits = IsBitArea(var.area);
    const qint64 chunk = bits ? limit * 8 : limit;
    const ChunkPlan plan =
        PlanChunks(var.area, var.address, var.count, chunk, StepOf(var.area, limit));
    for (qint64 k = 0; k < plan.chunks; ++k)
        pieces.push_back(Piece{var.area, plan.address(k), plan.size(k), var.host});
}

// Greedy merge of one sorted run of pieces of one area into blocks, front to
// back. A later piece joins the open block when the block, stretched to its
// end, still fits one request; gaps of any width are bridged that way. Bit
// blocks start on byte boundaries and count bytes; word blocks count words
// from the byte offset of their first piece. All positions are 64-bit, so
// huge addresses and counts cannot overflow.
class BlockMerger {
public:
    BlockMerger(ListWriter &readList, VarInfo &work, const QList<HostVar *> &vars,
                qint64 requestLength)
        : list(readList), request(work), hostVars(vars), limit(requestLength)
    {
    }

    void mergeArea(std::vector<Piece>::const_iterator first,
                   std::vector<Piece>::const_iterator last)
    {
        if (first == last)
            return;
        if (IsBitArea(first->area))
            mergeBits(first, last);
        else
            mergeWords(first, last);
    }

private:
    void mergeBits(std::vector<Piece>::const_iterator it, std::vector<Piece>::const_iterator last)
    {
        open(*it, ByteStart(it->address), BytesForBits(it->address, it->count));
        for (++it; it != last; ++it) {
            const qint64 end = start + 8 * size;
            const qint64 pieceEnd = qint64(it->address) + it->count;
            if (it->address < end && pieceEnd <= end)
                continue;
            const qint64 span = pieceEnd - start;
            if (span <= limit * 8)
                grow((span + 7) / 8);
            else
                open(*it, ByteStart(it->address), BytesForBits(it->address, it->count));
        }
    }

    void mergeWords(std::vector<Piece>::const_iterator it, std::vector<Piece>::const_iterator last)
    {
        open(*it, it->address, it->count);
        for (++it; it != last; ++it) {
            const qint64 end = start + 2 * size;
            const qint64 pieceEnd = qint64(it->address) + 2 * qint64(it->count);
            if (it->address < end && pieceEnd <= end)
                continue;
            const qint64 span = (pieceEnd - start + 1) / 2;
            if (span <= limit)
                grow(span);
            else
                open(*it, it->address, it->count);
        }
    }

    // A new block: a copy of the opening piece's variable with the block's
    // address and length, appended as the last entry of the list.
    void open(const Piece &piece, qint64 blockStart, qint64 blockSize)
    {
        const HostVar &var = *hostVars.at(piece.host);
        start = blockStart;
        size = blockSize;
        request.area = piece.area;
        request.address = static_cast<qint32>(start);
        request.count = static_cast<qint32>(size);
        list.append(request, var.label, var.addressText);
    }

    void grow(qint64 blockSize)
    {
        size = blockSize;
        list.last().count = static_cast<qint32>(size);
    }

    ListWriter &list;
    VarInfo &request;
    const QList<HostVar *> &hostVars;
    const qint64 limit;
    qint64 start = 0;
    qint64 size = 0;
};

// Sorts the pieces by area, then by address, and keeps pieces of equal area
// and address in their order, as a stable sort does. It is a radix sort,
// least significant digit first (the four bytes of the address, then the
// area), whose passes each keep the order of equal digits: its cost grows in
// step with the number of pieces, where a comparison sort's grows with
// n log n. A digit that is the same in every piece (the high bytes of the
// addresses, as a rule) needs no pass.
void SortPieces(std::vector<Piece> &pieces)
{
    if (pieces.size() < 2)
        return;
    // The sign bit flipped, unsigned order is the order of the signed
    // addresses.
    const auto addressKey = [](const Piece &p) { return quint32(p.address) ^ 0x80000000u; };
    const auto digit = [&addressKey](const Piece &p, int d) {
        return d < 4 ? (addressKey(p) >> (8 * d)) & 0xFFu : quint32(p.area) & 0xFFu;
    };
    std::vector<Piece> sorted(pieces.size());
    for (int d = 0; d < 5; ++d) {
        size_t counts[256] = {};
        for (const Piece &p : pieces)
            ++counts[digit(p, d)];
        if (counts[digit(pieces.front(), d)] == pieces.size())
            continue;
        size_t at = 0;
        for (size_t &count : counts) {
            const size_t n = count;
            count = at;
            at += n;
        }
        for (const Piece &p : pieces)
            sorted[counts[digit(p, d)]++] = p;
        pieces.swap(sorted);
    }
}

void BuildSingleStation(ListWriter &list, VarInfo &request, const QList<HostVar *> &hostVars,
                        qint64 limit)
{
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<size_t>(hostVars.size()));
    for (qint32 i = 0; i < hostVars.size(); ++i) {
        const HostVar *var = hostVars.at(i);
        if (!var)
            continue;
        const qint32 address = ConvertedAddress(*var);
        if (address < 0 || !IsKnownArea(var->area) || var->count < 0)
            continue;
        AppendPieces(pieces, Piece{var->area, address, var->count, i}, limit);
    }

    // Areas in code order (IX .. MW), each by address; pieces of equal
    // address stay in host-list order, so the earlier variable opens the
    // block and gives it its label.
    SortPieces(pieces);

    BlockMerger merger(list, request, hostVars, limit);
    auto areaBegin = pieces.cbegin();
    while (areaBegin != pieces.cend()) {
        const qint32 area = areaBegin->area;
        const auto areaEnd = std::find_if(areaBegin, pieces.cend(),
                                          [area](const Piece &p) { return p.area != area; });
        merger.mergeArea(areaBegin, areaEnd);
        areaBegin = areaEnd;
    }
}

// Station, area, address and count of a request: two requests equal in all
// four read the same data.
struct RequestKey {
    qint32 station;
    qint32 area;
    qint32 address;
    qint32 count;

    bool operator==(const RequestKey &other) const
    {
        return station == other.station && area == other.area && address == other.address &&
               count == other.count;
    }
};

// The requests already in the list, for the duplicate test of the
// multi-station rebuild: open addressing with linear probing, in one array,
// so that adding a request costs no allocation of its own. Keys are never
// removed.
class RequestSet {
public:
    explicit RequestSet(qint32 expected)
    {
        size_t capacity = 16;
        while (capacity < 2 * size_t(qMax(expected, 0)))
            capacity *= 2;
        slots.resize(capacity);
    }

    // Adds the key; false when it was there already.
    bool insert(const RequestKey &key)
    {
        if (2 * (used + 1) > slots.size())
            grow();
        Slot &slot = find(key);
        if (slot.used)
            return false;
        slot.key = key;
        slot.used = true;
        ++used;
        return true;
    }

private:
    struct Slot {
        RequestKey key;
        bool used;
    };

    static size_t hash(const RequestKey &key)
    {
        quint64 h = (quint64(quint32(key.station)) << 40) ^ (quint64(quint32(key.area)) << 32) ^
                    quint64(quint32(key.address));
        h ^= quint64(quint32(key.count)) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<size_t>(h);
    }

    Slot &find(const RequestKey &key)
    {
        const size_t mask = slots.size() - 1;
        size_t i = hash(key) & mask;
        while (slots[i].used && !(slots[i].key == key))
            i = (i + 1) & mask;
        return slots[i];
    }

    void grow()
    {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot &slot : old) {
            if (slot.used)
                find(slot.key) = slot;
        }
    }

    std::vector<Slot> slots;
    size_t used = 0;
};

// Multi-station: every variable on its own station, cut into requests of at
// most one request's length; a chunk equal to a request already in the list
// is not added again (chunks that merely overlap are). Returns false when an
// unknown area code stops the rebuild.
bool BuildMultiStation(ListWriter &list, VarInfo &request, const QList<HostVar *> &hostVars,
                       qint64 limit)
{
    // The set holds exactly the entries this rebuild has written.
    RequestSet queued(hostVars.size());
    for (const HostVar *var : hostVars) {
        if (!var)
            continue;
        const qint32 converted = ConvertedAddress(*var);
        if (converted < 0)
            continue;
        if (!IsKnownArea(var->area))
            return false;
        if (var->count < 0)
            continue;
        const RequestUnits units = ReadUnits(var->area, converted, var->count);
        request.station = var->station;
        request.area = var->area;
        const ChunkPlan plan =
            PlanChunks(var->area, units.address, units.count, limit, StepOf(var->area, limit));
        for (qint64 k = 0; k < plan.chunks; ++k) {
            const RequestKey key{request.station, request.area, plan.address(k), plan.size(k)};
            if (!queued.insert(key))
                continue;
            request.address = key.address;
            request.count = key.count;
            list.append(request, var->label, var->addressText);
        }
    }
    return true;
}

} // namespace

qint32 Vantrell::ReCreatReadVarList(const QList<HostVar *> *hostVars)
{
    if (!hostVars || !hasComInfo())
        return 0;

    QMutexLocker lock(&ListMutex);
    if (hostVars->isEmpty()) {
        ReadVarList.clear();
        return 0;
    }

    // A new set of variables starts a new poll cycle.
    cycleCount = 0;
    setSetting(ComInfo::cycleDone, 0);

    VarInfo request = RequestTemplate(*this);
    const qint64 limit = requestLimit();
    ReadVarList.reserve(hostVars->size());
    ListWriter list(ReadVarList);
    if (setting(ComInfo::multiStation) == 0) {
        request.station = setting(ComInfo::defaultStation);
        BuildSingleStation(list, request, *hostVars, limit);
    } else if (!BuildMultiStation(list, request, *hostVars, limit)) {
        // The entries made before the unknown area code stay.
        list.finish();
        return 0;
    }
    list.finish();
    return ReadVarList.size();
}

qint32 Vantrell::AddListReadVar(const VarInfo *var)
{
    if (!var)
        return 0;
    QMutexLocker lock(&ListMutex);
    ReadVarList.append(*var);
    return ReadVarList.size();
}
