#ifndef VANTRELL_DRIVER_HOSTRECORD_H
#define VANTRELL_DRIVER_HOSTRECORD_H

#include "vantrell.h"

// ComInfo is the host's memory: host threads write settings into it while the
// driver reads them, and the host reads the status words the driver writes.
// Every access is one 32-bit load or store, done atomically (relaxed) by the
// header's helpers, which hosts use for their side too.
namespace HostRecord {

inline qint32 Load(const ComInfo *info, ComInfo::Word word)
{
    return LoadComInfoWord(info, word);
}

inline void Store(ComInfo *info, ComInfo::Word word, qint32 value)
{
    StoreComInfoWord(info, word, value);
}

} // namespace HostRecord

#endif
