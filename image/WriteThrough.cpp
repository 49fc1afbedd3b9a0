// Putting a written value into the register image, so that the screens show
// it at once instead of after the next poll of the PLC.
#include "image/ImageStore.h"

namespace {

struct StoreJob {
    const VarInfo &var;

    void fixedBits(AreaSpan area) { StoreBits(area, var.address, var.data, var.count); }
    void fixedWords(AreaSpan area) { StoreWords(area, var.address, var.data, var.count); }
    void blockBits(BlockCache &cache)
    {
        cache.StoreBlockBits(var.station, var.area, var.address, var.data, var.count);
    }
    void blockWords(BlockCache &cache)
    {
        cache.StoreBlockWords(var.station, var.area, var.address, var.data, var.count);
    }
};

} // namespace

void StoreWrite(ImageStore image, const VarInfo &var)
{
    InStorageForm(image, var.area, StoreJob{var});
}
