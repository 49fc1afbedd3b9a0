#ifndef VANTRELL_VARLIST_READLIST_H
#define VANTRELL_VARLIST_READLIST_H

#include "vantrell.h"

#include "varlist/CyclicList.h"
#include "varlist/ListSettings.h"

#include <QtCore/QList>

// Makes the cyclic read list of the host's variables, written over list:
// with one station the variables merged into poll blocks, with several each
// variable cut into chunks of its own station. Returns false when an unknown
// area code stopped a multi-station rebuild; the entries made before it stay.
bool BuildReadList(CyclicList &list, const QList<HostVar *> &hostVars,
                   const ListSettings &settings);

#endif
