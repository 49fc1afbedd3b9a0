#ifndef VANTRELL_FRAMES_REPLYHEADER_H
#define VANTRELL_FRAMES_REPLYHEADER_H

// The first two bytes of a reply name the station that answers and the
// function it answers, with bit 7 set when it refuses the request (an
// exception reply: station, function | 0x80, exception code, CRC). Replies to
// both frame families have this Modbus RTU shape. A reply that names another
// station or function answers some other request (a late reply, a second
// master, a device on the wrong address) and must not be stored as this
// one's data.

#include "vantrell.h"

// The family a request's frame was built in.
enum class FrameFamily : quint8 { Modbus, Descriptor };

const quint8 ExceptionFlag = 0x80;
// Station, function | 0x80, exception code, CRC-16.
const qint32 ExceptionReplyLength = 5;

// Whether a reply that begins with station and function answers the request,
// as its data (bit 7 clear) or as its refusal (bit 7 set). A Modbus request
// is answered under the station and function its own frame names. A
// descriptor frame names no function: the device answers as a Modbus slave
// would answer the Modbus request of the same kind, a read with the read
// function of the area, a write with the single or the multiple write of the
// area's kind (either, since the device decides); for an area code with no
// Modbus table only the station is known.
bool AnswersRequest(const ComRequest &request, FrameFamily family, quint8 station, quint8 function);

#endif
