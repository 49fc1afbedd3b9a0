#ifndef VANTRELL_VARLIST_LISTITERATOR_H
#define VANTRELL_VARLIST_LISTITERATOR_H

#include "vantrell.h"

#include <cstddef>
#include <iterator>

// A forward iterator over a list of VarInfo that reaches entry i as
// list.at(i) in constant time, as CyclicList and WriteQueue do.
template <typename List> class ListIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = VarInfo;
    using difference_type = std::ptrdiff_t;
    using pointer = const VarInfo *;
    using reference = const VarInfo &;

    ListIterator(const List &list, qint32 index) : owner(&list), at(index) {}
    const VarInfo &operator*() const { return owner->at(at); }
    const VarInfo *operator->() const { return &owner->at(at); }
    ListIterator &operator++()
    {
        ++at;
        return *this;
    }
    ListIterator operator++(int)
    {
        const ListIterator before = *this;
        ++at;
        return before;
    }
    bool operator==(const ListIterator &other) const { return at == other.at; }
    bool operator!=(const ListIterator &other) const { return at != other.at; }

private:
    const List *owner;
    qint32 at;
};

#endif
