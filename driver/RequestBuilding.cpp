// The frame builders of the scheduler: each turns the head entry of a list
// into at most one request at the tail of RequestList. The frames themselves
// are the pure encoders' work (frames/); here a built request is appended and
// starts its exchange, and a write's value goes into the image. All run
// inside ComCommunication, with ListMutex held.
#include "driver/Vantrell.h"

#include "frames/AreaFacts.h"
#include "frames/DescriptorFrames.h"
#include "frames/FrameEncoding.h"
#include "frames/ModbusFrames.h"

namespace {

// The request encoded in the spare record joins RequestList as a whole
// exchange: the reply handling completes it on its first accepted reply.
inline void AppendRequest(Vantrell &driver, const VarInfo &var,
                          FrameFamily family = FrameFamily::Modbus)
{
    driver.RequestList.commit(var, family);
    ComInfo *info = driver.comInfo.load(std::memory_order_acquire);
    if (!info)
        return;
    HostRecord::Store(info, ComInfo::replyPartsDone, 0);
    HostRecord::Store(info, ComInfo::replyParts, 1);
}

} // namespace

// A write no frame can address (its station, or a start before its area) is
// never sent, so it stays out of the image too (frames/FrameEncoding.h).
void Vantrell::BuildModbusWrite(const VarInfo &var)
{
    if (!FrameEncoding::FrameCanAddress(var))
        return;
    if (IsBitArea(var.area))
        BuildModbusCoilWrite(var);
    else if (IsWordArea(var.area))
        BuildModbusRegisterWrite(var);
    // While the link works the image shows the written value at once, whether
    // or not the area has a write function. After a failed exchange
    // SetRegisterData has already stored it when it queued the write.
    if (commError.load() == 0)
        WriteThrough(var);
}

void Vantrell::BuildModbusRead(const VarInfo &var)
{
    if (IsBitArea(var.area))
        BuildModbusBitRead(var);
    else if (IsWordArea(var.area))
        BuildModbusWordRead(var);
}

void Vantrell::BuildModbusCoilWrite(const VarInfo &var)
{
    if (EncodeModbusCoilWrite(var, RequestList.spare()))
        AppendRequest(*this, var);
}

void Vantrell::BuildModbusRegisterWrite(const VarInfo &var)
{
    if (EncodeModbusRegisterWrite(var, RequestList.spare()))
        AppendRequest(*this, var);
}

void Vantrell::BuildModbusBitRead(const VarInfo &var)
{
    if (EncodeModbusBitRead(var, RequestList.spare()))
        AppendRequest(*this, var);
}

void Vantrell::BuildModbusWordRead(const VarInfo &var)
{
    if (EncodeModbusWordRead(var, RequestList.spare()))
        AppendRequest(*this, var);
}

void Vantrell::BuildDescriptorRead(const VarInfo &var)
{
    if (EncodeDescriptorRead(var, RequestList.spare()))
        AppendRequest(*this, var, FrameFamily::Descriptor);
}

// The image shows the written value at once, whatever the last exchange did;
// a write that gets no frame (its station cannot be addressed, or it starts
// before its area) is never sent and stays out of the image. Like every other request this one is a
// whole exchange, so the write completes on its one reply whatever the host's record held before.
void Vantrell::BuildDescriptorWrite(const VarInfo &var)
{
    if (!EncodeDescriptorWrite(var, RequestList.spare()))
        return;
    AppendRequest(*this, var, FrameFamily::Descriptor);
    WriteThrough(var);
}
