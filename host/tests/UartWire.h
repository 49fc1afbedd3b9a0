#ifndef VANTRELL_HOST_TESTS_UARTWIRE_H
#define VANTRELL_HOST_TESTS_UARTWIRE_H

// A serial line as its bits, for what a pseudo-terminal cannot show: what a
// receiver set to one character format makes of bytes sent at another (a
// wrong baud rate or parity at first contact).
//
// The line idles high. A character is a start bit (low), the data bits, the
// least significant first, the parity bit if any, and the stop bits (high),
// sent back to back. The receiver waits for a falling edge, samples each bit
// in its middle at its own bit time (a sample on a bit boundary takes the bit
// that begins there), and throws away a character whose parity is wrong or
// whose first stop bit is low (a framing error), as a port opened with
// IGNPAR does. It looks for the next start bit from the middle of that stop
// bit on.

#include "runtime/LineTiming.h"

#include <QByteArray>

namespace hosttest {

QByteArray ReceivedAs(const QByteArray &sent, const host::LineSettings &sender,
                      const host::LineSettings &receiver);

} // namespace hosttest

#endif
