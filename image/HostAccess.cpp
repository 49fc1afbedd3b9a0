// The host's access to PLC data: GetRegisterData serves the screens from the
// register image, SetRegisterData writes online (queued for the PLC) or
// offline (straight into the image).
#include "driver/Vantrell.h"

#include "frames/StationByte.h"
#include "image/AreaBounds.h"
#include "varlist/AddressConversion.h"

#include <QtCore/QMutexLocker>

namespace {

const qint32 RunModeOnline = 2;

// The write record of SetRegisterData before its address, count and data are
// filled in per queued write.
VarInfo WriteRecord(const Vantrell &driver, const QString &label, qint32 area,
                    const QString &addressText, qint32 station, qint32 callerTag, qint32 callerTag2)
{
    VarInfo var = VarInfo();
    var.callerTag = callerTag;
    var.callerTag2 = callerTag2;
    var.requestKind = 1;
    var.linkMode = driver.setting(ComInfo::descriptorFrames);
    var.linkId = driver.setting(ComInfo::linkId);
    var.status = 0;
    var.label = label;
    var.addressText = addressText;
    var.area = area;
    var.station = driver.setting(ComInfo::multiStation) != 0
                      ? station
                      : driver.setting(ComInfo::defaultStation);
    var.auxA = 0;
    var.auxB = 0;
    return var;
}

// Queues one write. While the last exchange has failed the value enters the
// image now: the write frame builder stores it only while the link works, so
// the screens would otherwise show the old value until the PLC answers again
// and is polled. A write for a station no frame can address is never sent
// and stays out of the image. ListMutex (inside AddListWriteVar) and
// RegisterMutex (inside WriteThrough) are taken one after the other, never
// together.
qint32 QueueWrite(Vantrell &driver, const VarInfo &var)
{
    const qint32 size = driver.AddListWriteVar(&var, 0);
    if (driver.commError.load(std::memory_order_relaxed) != 0 && StationFits(var.station))
        driver.WriteThrough(var);
    return size;
}

// One write request per bit, each carrying one data byte (0 where the host's
// data is short). Bits outside the area are not queued.
qint32 QueueBitWrites(Vantrell &driver, VarInfo &var, qint32 address, const QByteArray &data,
                      qint32 count)
{
    const UnitRange bits = UnitsInside(address, 1, 1, qint64(AreaSize(var.area)) * 8, count);
    qint32 result = 0;
    for (qint32 i = bits.first; i < bits.end; ++i) {
        var.address = address + i;
        var.count = 1;
        var.data = QByteArray(1, i < data.size() ? data.at(i) : '\0');
        result = QueueWrite(driver, var);
    }
    return result;
}

// One write request per chunk of at most maxWords words (chunk j starts
// 2 * maxWords * j bytes after the address), zero-padded where the host's
// data is short. A chunk is queued when it begins inside the area. No chunk
// is longer than its area, so a huge maxWords and count cannot make a huge
// request.
qint32 QueueWordWrites(Vantrell &driver, VarInfo &var, qint32 address, const QByteArray &data,
                       qint32 count)
{
    const qint32 areaSize = AreaSize(var.area);
    const qint32 limit = qMin(driver.requestLimit(), areaSize / 2);
    const qint64 chunks = (qint64(count) + limit - 1) / limit;
    const UnitRange inside = UnitsInside(address, 2 * qint64(limit), 2, areaSize, chunks);
    qint32 result = 0;
    for (qint32 j = inside.first; j < inside.end; ++j) {
        const qint32 words = static_cast<qint32>(qMin<qint64>(limit, count - qint64(limit) * j));
        var.address = address + 2 * limit * j;
        var.count = words;
        var.data = data.mid(2 * limit * j, 2 * words);
        GrowOutput(var.data, 2 * words);
        result = QueueWrite(driver, var);
    }
    return result;
}

} // namespace

qint32 Vantrell::GetRegisterData(qint32 area, const QString *addressText, qint32 station,
                                 QByteArray *out, qint32 count)
{
    if (!addressText || !out || !hasComInfo())
        return 0;
    const qint32 address = PLCAddressChange(static_cast<quint32>(area), *addressText);
    if (address < 0)
        return 0;

    // One hold for the whole fetch: the screens never see half of a reply.
    QMutexLocker lock(&RegisterMutex);
    if (setting(ComInfo::multiStation) == 0) {
        const AreaSpan span = registerImage.area(area);
        if (IsBitArea(area))
            FetchBits(*out, span, address, count);
        else if (IsWordArea(area))
            FetchWords(*out, span, address, count);
    } else if (IsBitArea(area)) {
        blockCache.FetchBlockBits(*out, station, area, address, count);
    } else if (IsWordArea(area)) {
        blockCache.FetchBlockWords(*out, station, area, address, count);
    }
    return 1;
}

qint32 Vantrell::SetRegisterData(const QString *label, qint32 area, const QString *addressText,
                                 qint32 station, const QByteArray *data, qint32 count,
                                 qint32 callerTag, qint32 callerTag2)
{
    if (!label || !addressText || !data || !hasComInfo())
        return 0;
    const qint32 address = PLCAddressChange(static_cast<quint32>(area), *addressText);
    if (address < 0)
        return 0;

    VarInfo var = WriteRecord(*this, *label, area, *addressText, station, callerTag, callerTag2);
    if (setting(ComInfo::runMode) != RunModeOnline) {
        // Offline: nothing is sent; every area, the inputs included, takes
        // the value at once.
        var.address = address;
        var.count = count;
        var.data = *data;
        WriteThrough(var);
        return 1;
    }
    // The input areas cannot be written to the PLC.
    if (!IsWritableArea(area))
        return 0;
    return IsBitArea(area) ? QueueBitWrites(*this, var, address, *data, count)
                           : QueueWordWrites(*this, var, address, *data, count);
}
