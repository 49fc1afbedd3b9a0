// The screens' view of the image: fetches in the host's layout, the station
// used in the block form only.
#include "image/ImageStore.h"

namespace {

struct FetchJob {
    QByteArray &out;
    qint32 station;
    qint32 area;
    qint32 address;
    qint32 count;

    void fixedBits(AreaSpan span) { FetchBits(out, span, address, count); }
    void fixedWords(AreaSpan span) { FetchWords(out, span, address, count); }
    void blockBits(BlockCache &cache) { cache.FetchBlockBits(out, station, area, address, count); }
    void blockWords(BlockCache &cache)
    {
        cache.FetchBlockWords(out, station, area, address, count);
    }
};

} // namespace

void FetchForHost(ImageStore image, QByteArray &out, qint32 station, qint32 area, qint32 address,
                  qint32 count)
{
    InStorageForm(image, area, FetchJob{out, station, area, address, count});
}
