#ifndef VANTRELL_HOST_RECORDWORDS_H
#define VANTRELL_HOST_RECORDWORDS_H

#include "vantrell.h"

namespace host {

// The settings record is shared with the driver, which reads and writes its
// words on the communication thread while screen threads read them too: every
// host access is a single relaxed atomic load or store.
inline qint32 LoadWord(const ComInfo &info, ComInfo::Word word)
{
    return LoadComInfoWord(&info, word);
}

inline void StoreWord(ComInfo &info, ComInfo::Word word, qint32 value)
{
    StoreComInfoWord(&info, word, value);
}

} // namespace host

#endif
