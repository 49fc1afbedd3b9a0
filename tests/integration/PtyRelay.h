#ifndef VANTRELL_TESTS_INTEGRATION_PTYRELAY_H
#define VANTRELL_TESTS_INTEGRATION_PTYRELAY_H

#include <QString>

#include <atomic>
#include <thread>

namespace integration {

// Two pseudo-terminals joined like the two ends of one serial line: what a
// program writes to one device comes out of the other. Both the host and a
// slave that wants a device path of its own (pymodbus) open a device each.
//
// The relay keeps both terminal sides open itself, so that a program closing
// its device neither ends the line nor discards what waits in it.
class PtyRelay {
public:
    enum Side { A, B };

    PtyRelay() = default;
    ~PtyRelay();
    PtyRelay(const PtyRelay &) = delete;
    PtyRelay &operator=(const PtyRelay &) = delete;

    bool open(QString *error);
    QString device(Side side) const { return devices[side]; }
    // From now on each transmission goes through a model of the wire (see
    // UartWire.h): sent at the baud rate and stop bits its side set, received
    // at the other side's, so that a wrong baud rate garbles as on a real
    // line. A pseudo-terminal keeps those settings but not the parity or the
    // data bits (the kernel clears them): the line is modelled at 8 data bits
    // without parity.
    void modelTheWire() { wireModelled = true; }

private:
    void run();
    void forward(Side from);

    int masters[2] = {-1, -1};
    int terminals[2] = {-1, -1};
    int wakeRead = -1, wakeWrite = -1;
    QString devices[2];
    std::thread thread;
    std::atomic<bool> wireModelled{false};
};

} // namespace integration

#endif
