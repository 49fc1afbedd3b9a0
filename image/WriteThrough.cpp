// Putting a written value into the register image, so that the screens show
// it at once instead of after the next poll of the PLC.
#include "driver/Vantrell.h"

#include <QtCore/QMutexLocker>

void Vantrell::WriteThrough(const VarInfo &var)
{
    if (!hasComInfo())
        return;
    QMutexLocker lock(&RegisterMutex);
    // The storage form is chosen by the setting at this moment.
    if (setting(ComInfo::multiStation) == 0) {
        const AreaSpan area = registerImage.area(var.area);
        if (IsBitArea(var.area))
            StoreBits(area, var.address, var.data, var.count);
        else if (IsWordArea(var.area))
            StoreWords(area, var.address, var.data, var.count);
    } else if (IsBitArea(var.area)) {
        blockCache.StoreBlockBits(var.station, var.area, var.address, var.data, var.count);
    } else if (IsWordArea(var.area)) {
        blockCache.StoreBlockWords(var.station, var.area, var.address, var.data, var.count);
    }
}
