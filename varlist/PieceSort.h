#ifndef VANTRELL_VARLIST_PIECESORT_H
#define VANTRELL_VARLIST_PIECESORT_H

#include <QtCore/qglobal.h>

#include <vector>

// A host variable, or one chunk of it, waiting to be merged into a block of
// the single-station cyclic list. host is its index in the host's list, for
// the label and address text.
struct Piece {
    qint32 area;
    qint32 address;
    qint32 count;
    qint32 host;
};

// Sorts the pieces by area, then by address, and keeps pieces of equal area
// and address in their order, as a stable sort does.
void SortPieces(std::vector<Piece> &pieces);

#endif
