/*
 * Records what passes through two of the driver's exports. The constructor swaps ComCommunication
 * and DataCom in one copy of the function table and keeps a second copy unchanged to call through.
 * A request is noted when the driver hands it out, and the entry is completed and appended to the
 * log once DataCom has judged the reply. The static wrappers have no object of their own and reach
 * the recorder through one global pointer, so the recorder constructed last receives the calls.
 */
#include "ObservedDriver.h"

namespace integration {

namespace {

// The exports are plain C functions, so the recorder is found through this.
ObservedDriver *current = nullptr;

} // namespace

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString Describe(const Exchange &exchange)
{
    return QStringLiteral("sent [%1] expecting %2, received [%3] -> status %4")
        .arg(Hex(exchange.frame))
        .arg(exchange.replyLength)
        .arg(Hex(exchange.reply))
        .arg(exchange.status);
}

ObservedDriver::ObservedDriver(const host::DriverApi &real) : driver(real), observed(real)
{
    observed.ComCommunication = &ObservedDriver::comCommunication;
    observed.DataCom = &ObservedDriver::dataCom;
    current = this;
}

ObservedDriver::~ObservedDriver()
{
    // A recorder constructed later has taken over the pointer and must keep it, so it is cleared
    // only by its holder.
    if (current == this)
        current = nullptr;
}

ComRequest *ObservedDriver::comCommunication()
{
    ComRequest *request = current->driver.ComCommunication();
    // A null request leaves nothing to complete, so a DataCom call that follows it is passed on
    // without a log entry.
    current->requestOut = request != nullptr;
    if (request) {
        Exchange &next = current->pending;
        next = Exchange();
        next.frame = request->frame.left(request->frameLength);
        next.replyLength = request->replyLength;
        next.station = request->var.station;
        next.area = request->var.area;
        next.address = request->var.address;
        next.count = request->var.count;
        next.kind = request->var.requestKind;
        next.data = request->var.data;
    }
    return request;
}

VarInfo *ObservedDriver::dataCom(QByteArray *reply, qint32 received)
{
    VarInfo *result = current->driver.DataCom(reply, received);
    if (current->requestOut) {
        Exchange done = current->pending;
        // Cut to the received count, so that bytes beyond it in the buffer do not enter the log.
        done.reply = reply->left(received);
        done.status = result->status;
        current->log.append(done);
        current->requestOut = false;
    }
    return result;
}

} // namespace integration
