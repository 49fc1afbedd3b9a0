#ifndef VANTRELL_VARLIST_REQUESTSET_H
#define VANTRELL_VARLIST_REQUESTSET_H

#include <QtCore/qglobal.h>

#include <vector>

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
    explicit RequestSet(qint32 expected);

    // Adds the key; false when it was there already.
    bool insert(const RequestKey &key);

private:
    struct Slot {
        RequestKey key;
        bool used;
    };

    Slot &find(const RequestKey &key);
    void grow();

    std::vector<Slot> slots;
    size_t used = 0;
};

#endif
