#ifndef VANTRELL_VARLIST_LISTWRITER_H
#define VANTRELL_VARLIST_LISTWRITER_H

#include "vantrell.h"

#include "varlist/CyclicList.h"
#include "varlist/RecordCopy.h"

// Writes a new cyclic list over the old one. A host rebuilds its list
// whenever its screens change, mostly with the same variables; writing each
// new entry into an old entry's record, instead of destroying the old list and
// allocating a record per new entry, spares an allocation and a release per
// entry, and the strings the old entry already shares with the host's
// variable change no reference counts. The list ends as if it had been
// cleared and appended to.
class ListWriter {
public:
    explicit ListWriter(CyclicList &target) : list(target) {}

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
    void finish() { list.truncate(used); }

private:
    CyclicList &list;
    qint32 used = 0;
};

#endif
