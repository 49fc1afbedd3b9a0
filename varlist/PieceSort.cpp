// The sort of the single-station rebuild. It is a radix sort, least
// significant digit first (the four bytes of the address, then the area),
// whose passes each keep the order of equal digits: its cost grows in step
// with the number of pieces, where a comparison sort's grows with n log n. A
// digit that is the same in every piece (the high bytes of the addresses, as
// a rule) needs no pass.
#include "varlist/PieceSort.h"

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
