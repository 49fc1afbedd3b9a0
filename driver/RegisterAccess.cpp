// The driver's doors to the image: reply data in (DecodeReply), written
// values in (WriteThrough), and the host's access to PLC data: GetRegisterData
// serves the screens from the image, SetRegisterData writes online (queued
// for the PLC) or offline (straight into the image).
#include "driver/Vantrell.h"

#include "frames/AreaFacts.h"
#include "frames/StationByte.h"
#include "image/ImageStore.h"
#include "varlist/AddressConversion.h"
#include "varlist/RequestUnits.h"

#include <QtCore/QMutexLocker>

namespace {

const qint32 RunModeOnline = 2;

// The write record of SetRegisterData before its address, count and data are
// filled in per queued write. (Made whole, field by field: the strings are
// copied in, not assigned over empty ones.)
VarInfo WriteRecord(const Vantrell &driver, const QString &label, qint32 area,
                    const QString &addressText, qint32 station, qint32 callerTag, qint32 callerTag2)
{
    const qint32 linkMode = driver.setting(ComInfo::descriptorFrames);
    const qint32 linkId = driver.setting(ComInfo::linkId);
    const qint32 target = driver.setting(ComInfo::multiStation) != 0
                              ? station
                              : driver.setting(ComInfo::defaultStation);
    return VarInfo{callerTag, callerTag2, 1,      linkMode, linkId, 0, label,       addressText,
                   area,      0,          target, 0,        0,      0, QByteArray()};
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

// An online write: one request per bit, each carrying one data byte, or one
// per chunk of at most maxWords words, chunk k starting 2 * maxWords * k bytes
// after the address; data the host's bytes do not cover are sent as zero. A
// request is queued when it begins inside the area, and no chunk is longer
// than its area, so a huge maxWords and count cannot make a huge request.
qint32 QueueWrites(Vantrell &driver, VarInfo &var, qint32 address, const QByteArray &data,
                   qint32 count)
{
    const bool bits = IsBitArea(var.area);
    const qint64 unitBytes = bits ? 1 : 2;
    const qint64 length = bits ? 1 : qMin(driver.requestLimit(), AreaSize(var.area) / 2);
    const ChunkPlan plan = PlanChunks(var.area, address, count, length, length * unitBytes);
    qint32 result = 0;
    for (qint64 k = 0; k < plan.chunks; ++k) {
        var.address = plan.address(k);
        var.count = plan.size(k);
        const qint32 bytes = static_cast<qint32>(var.count * unitBytes);
        var.data = data.mid(static_cast<qint32>(k * length * unitBytes), bytes);
        GrowOutput(var.data, bytes);
        result = QueueWrite(driver, var);
    }
    return result;
}

} // namespace

void Vantrell::WriteThrough(const VarInfo &var)
{
    if (!hasComInfo())
        return;
    QMutexLocker lock(&RegisterMutex);
    StoreWrite(imageStore(), var);
}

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
    FetchForHost(imageStore(), *out, station, area, address, count);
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
    return QueueWrites(*this, var, address, *data, count);
}
