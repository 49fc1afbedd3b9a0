#ifndef VANTRELL_TESTS_INTEGRATION_OBSERVEDDRIVER_H
#define VANTRELL_TESTS_INTEGRATION_OBSERVEDDRIVER_H

#include "runtime/DriverApi.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace integration {

// One exchange as the host carried it out: the request the driver handed
// out, the bytes the host received for it, and what the driver made of them.
struct Exchange {
    QByteArray frame;
    qint32 replyLength = 0;
    qint32 station = 0;
    qint32 area = 0;
    qint32 address = 0;
    qint32 count = 0;
    qint32 kind = 0;
    QByteArray data;  // what a write carries, host order
    QByteArray reply; // the received bytes, exactly as many as the host counted
    qint32 status = -1;
};

QString Hex(const QByteArray &bytes);
QString Describe(const Exchange &exchange);

// The driver's exports as loaded from the library, with ComCommunication and
// DataCom passed through a recorder: the host calls the driver exactly as
// before, and the test sees every exchange on the wire. One at a time; the
// host's communication loop must run on the thread that reads exchanges().
class ObservedDriver {
public:
    explicit ObservedDriver(const host::DriverApi &real);
    ~ObservedDriver();
    ObservedDriver(const ObservedDriver &) = delete;
    ObservedDriver &operator=(const ObservedDriver &) = delete;

    const host::DriverApi &api() const { return observed; }
    const host::DriverApi &real() const { return driver; }
    const QVector<Exchange> &exchanges() const { return log; }

private:
    static ComRequest *comCommunication();
    static VarInfo *dataCom(QByteArray *reply, qint32 received);

    host::DriverApi driver;
    host::DriverApi observed;
    Exchange pending;
    bool requestOut = false;
    QVector<Exchange> log;
};

} // namespace integration

#endif
