#ifndef VANTRELL_IMAGE_IMAGESTORE_H
#define VANTRELL_IMAGE_IMAGESTORE_H

// The ways in and out of the image. The image keeps PLC data in one of two
// storage forms: the fixed areas of the single-station image (RegisterImage),
// or per-station blocks (BlockCache). ComInfo.multiStation chooses the form
// at the moment of each access, so data stored under one setting is not seen
// under the other. The caller holds RegisterMutex for every call here.

#include "vantrell.h"

#include "frames/AreaFacts.h"
#include "image/BlockCache.h"
#include "image/RegisterImage.h"

#include <QtCore/QByteArray>

// The storage form that serves now: the fixed areas (fixed set, blocks null)
// or the per-station blocks (blocks set, fixed null). Two pointers, so it
// travels in registers.
struct ImageStore {
    RegisterImage *fixed;
    BlockCache *blocks;

    static ImageStore forSetting(RegisterImage &image, BlockCache &cache, bool perStation)
    {
        return perStation ? ImageStore{nullptr, &cache} : ImageStore{&image, nullptr};
    }
};

// The one place that tells the storage forms apart: runs the operation of the
// form that serves and of the kind of the area (job.fixedBits(area),
// job.fixedWords(area), job.blockBits(cache) or job.blockWords(cache)), and
// nothing for an area code outside 0..5.
template <typename Job> void InStorageForm(ImageStore image, qint32 area, Job &&job)
{
    if (image.fixed) {
        const AreaSpan span = image.fixed->area(area);
        if (IsBitArea(area))
            job.fixedBits(span);
        else if (IsWordArea(area))
            job.fixedWords(span);
    } else if (IsBitArea(area)) {
        job.blockBits(*image.blocks);
    } else if (IsWordArea(area)) {
        job.blockWords(*image.blocks);
    }
}

// Stores the data of a verified read reply where its request points
// (image/ReplyDecoding.cpp).
void DecodeReplyData(ImageStore image, const ComRequest &request, const QByteArray &reply);

// Stores the data of a write VarInfo, so that the image shows a written value
// at once (image/WriteThrough.cpp).
void StoreWrite(ImageStore image, const VarInfo &var);

// Fetches count bits or words of one station's area into out, in the host's
// layout: a byte 0 or 1 per bit, words low byte first (image/HostAccess.cpp).
void FetchForHost(ImageStore image, QByteArray &out, qint32 station, qint32 area, qint32 address,
                  qint32 count);

#endif
