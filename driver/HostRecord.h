#ifndef VANTRELL_DRIVER_HOSTRECORD_H
#define VANTRELL_DRIVER_HOSTRECORD_H

#include "vantrell.h"

// ComInfo is the host's memory: host threads write settings into it while the
// driver reads them, and the host reads the status words the driver writes.
// Every access is one 32-bit load or store, done atomically (relaxed) so that
// neither side can see a torn word and race detectors see no data race.
namespace HostRecord {

inline qint32 Load(const ComInfo *info, ComInfo::Word word)
{
#if defined(_MSC_VER)
    // Aligned 32-bit volatile accesses are atomic on every MSVC target.
    return *static_cast<const volatile qint32 *>(&info->words[word]);
#else
    return __atomic_load_n(&info->words[word], __ATOMIC_RELAXED);
#endif
}

inline void Store(ComInfo *info, ComInfo::Word word, qint32 value)
{
#if defined(_MSC_VER)
    *static_cast<volatile qint32 *>(&info->words[word]) = value;
#else
    __atomic_store_n(&info->words[word], value, __ATOMIC_RELAXED);
#endif
}

} // namespace HostRecord

#endif
