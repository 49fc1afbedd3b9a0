#ifndef VANTRELL_HOST_FRAMETEXT_H
#define VANTRELL_HOST_FRAMETEXT_H

#include "vantrell.h"

#include <QByteArray>
#include <QString>

namespace host {

// What a request frame says, e.g. "station 1 read holding registers 0..3".
QString DescribeRequest(const ComRequest &request);
// What a reply to a request that expects replyLength bytes says, e.g.
// "station 1 read 8 bytes: 4660 22136 0 0".
QString DescribeReply(qint32 replyLength, const QByteArray &reply);

} // namespace host

#endif
