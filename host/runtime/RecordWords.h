#ifndef VANTRELL_HOST_RECORDWORDS_H
#define VANTRELL_HOST_RECORDWORDS_H

#include "vantrell.h"

namespace host {

// The settings record is shared with the driver, which reads and writes its
// words on the communication thread while screen threads read them too: every
// host access is a single relaxed atomic load or store.
inline qint32 LoadWord(const ComInfo &info, ComInfo::Word word)
{
    return __atomic_load_n(&info.words[word], __ATOMIC_RELAXED);
}

inline void StoreWord(ComInfo &info, ComInfo::Word word, qint32 value)
{
    __atomic_store_n(&info.words[word], value, __ATOMIC_RELAXED);
}

} // namespace host

#endif
