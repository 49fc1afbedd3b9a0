#include "frames/ReplyHeader.h"

#include "frames/AreaFacts.h"

namespace {

bool AnswersDescriptorRequest(const VarInfo &var, quint8 function)
{
    if (var.requestKind == 0) {
        switch (var.area) {
        case AreaIX:
            return function == 2;
        case AreaQX:
        case AreaMX:
            return function == 1;
        case AreaIW:
            return function == 4;
        case AreaQW:
        case AreaMW:
            return function == 3;
        default:
            return true;
        }
    }
    if (IsBitArea(var.area))
        return function == 5 || function == 15;
    if (IsWordArea(var.area))
        return function == 6 || function == 16;
    return true;
}

} // namespace

bool AnswersRequest(const ComRequest &request, FrameFamily family, quint8 station, quint8 function)
{
    if (station != static_cast<quint8>(request.var.station))
        return false;
    const quint8 answered = function & quint8(~ExceptionFlag);
    if (family == FrameFamily::Descriptor)
        return AnswersDescriptorRequest(request.var, answered);
    // A Modbus frame names its function in byte 1; a record without one
    // (made by hand, not by an encoder) is checked by its station alone.
    return request.frame.size() < 2 || answered == static_cast<quint8>(request.frame.at(1));
}
