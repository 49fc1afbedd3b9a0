// The cyclic read list: the host's variables merged into poll blocks. With
// one station the procedure is split, sort, merge: every variable is cut into
// pieces no longer than one request, the pieces are sorted by area and
// address, and each area's pieces are merged front to back into blocks. With
// several stations every variable is cut into chunks of its own station and
// each distinct chunk is one request.
#include "varlist/ReadList.h"

#include "frames/AreaFacts.h"
#include "varlist/AddressConversion.h"
#include "varlist/ListWriter.h"
#include "varlist/PieceSort.h"
#include "varlist/RequestSet.h"
#include "varlist/RequestUnits.h"

#include <algorithm>
#include <vector>

namespace {

// The fields every request of the rebuild shares.
VarInfo RequestTemplate(const ListSettings &settings)
{
    VarInfo request = VarInfo();
    request.callerTag = 0;
    request.callerTag2 = -1;
    request.requestKind = 0;
    request.linkMode = settings.descriptorFrames;
    request.linkId = settings.linkId;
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

// Split: the valid host variables as pieces, in host-list order.
std::vector<Piece> SplitIntoPieces(const QList<HostVar *> &hostVars, qint64 limit)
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
    return pieces;
}

// Merge: the sorted pieces into blocks, area by area.
void MergeIntoBlocks(const std::vector<Piece> &pieces, BlockMerger &merger)
{
    auto areaBegin = pieces.cbegin();
    while (areaBegin != pieces.cend()) {
        const qint32 area = areaBegin->area;
        const auto areaEnd = std::find_if(areaBegin, pieces.cend(),
                                          [area](const Piece &p) { return p.area != area; });
        merger.mergeArea(areaBegin, areaEnd);
        areaBegin = areaEnd;
    }
}

void BuildSingleStation(ListWriter &list, VarInfo &request, const QList<HostVar *> &hostVars,
                        qint64 limit)
{
    std::vector<Piece> pieces = SplitIntoPieces(hostVars, limit);
    // Areas in code order (IX .. MW), each by address; pieces of equal
    // address stay in host-list order, so the earlier variable opens the
    // block and gives it its label.
    SortPieces(pieces);
    BlockMerger merger(list, request, hostVars, limit);
    MergeIntoBlocks(pieces, merger);
}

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

bool BuildReadList(CyclicList &list, const QList<HostVar *> &hostVars, const ListSettings &settings)
{
    VarInfo request = RequestTemplate(settings);
    const qint64 limit = settings.requestLimit;
    list.reserve(hostVars.size());
    ListWriter writer(list);
    bool complete = true;
    if (!settings.multiStation) {
        request.station = settings.defaultStation;
        BuildSingleStation(writer, request, hostVars, limit);
    } else {
        complete = BuildMultiStation(writer, request, hostVars, limit);
    }
    writer.finish();
    return complete;
}
