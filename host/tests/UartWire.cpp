#include "UartWire.h"

#include <vector>

namespace hosttest {

namespace {

using host::LineSettings;

// The sent bits, one level per bit time of the sender.
std::vector<bool> Levels(const QByteArray &bytes, const LineSettings &format)
{
    std::vector<bool> levels;
    for (const char byte : bytes) {
        levels.push_back(false);
        qint32 ones = 0;
        for (qint32 bit = 0; bit < format.dataBits; ++bit) {
            const bool one = (quint8(byte) >> bit & 1) != 0;
            ones += one ? 1 : 0;
            levels.push_back(one);
        }
        if (format.parity != 'N')
            levels.push_back((ones % 2 == 1) == (format.parity == 'E'));
        for (qint32 stop = 0; stop < format.stopBits; ++stop)
            levels.push_back(true);
    }
    return levels;
}

// Times are counted in ticks of 1 / (2 * sender baud * receiver baud)
// seconds, in which both bit times and the receiver's half bit are whole:
// the samples fall where the arithmetic says, with no rounding.
class Wire {
public:
    Wire(const QByteArray &bytes, const LineSettings &sender, const LineSettings &receiver)
        : levels(Levels(bytes, sender)), senderBit(2 * qint64(receiver.baud)),
          receiverBit(2 * qint64(sender.baud))
    {
    }

    qint64 bitTime() const { return receiverBit; }

    bool at(qint64 tick) const
    {
        const qint64 index = tick / senderBit;
        return index >= qint64(levels.size()) || levels[size_t(index)];
    }

    // The first fall from high to low at or after `from`; -1 when the line
    // stays high.
    qint64 nextFall(qint64 from) const
    {
        for (qint64 index = (from + senderBit - 1) / senderBit; index < qint64(levels.size());
             ++index) {
            const bool highBefore = index == 0 || levels[size_t(index - 1)];
            if (highBefore && !levels[size_t(index)])
                return index * senderBit;
        }
        return -1;
    }

private:
    std::vector<bool> levels;
    qint64 senderBit;
    qint64 receiverBit;
};

} // namespace

QByteArray ReceivedAs(const QByteArray &sent, const LineSettings &sender,
                      const LineSettings &receiver)
{
    const Wire wire(sent, sender, receiver);
    const qint64 bit = wire.bitTime();
    QByteArray received;
    qint64 from = 0;
    for (qint64 start = wire.nextFall(from); start >= 0; start = wire.nextFall(from)) {
        const qint64 middle = start + bit / 2;
        if (wire.at(middle)) { // a glitch, not a start bit
            from = middle;
            continue;
        }
        qint32 value = 0;
        qint32 ones = 0;
        qint64 sample = middle + bit;
        for (qint32 index = 0; index < receiver.dataBits; ++index, sample += bit) {
            const bool one = wire.at(sample);
            value |= (one ? 1 : 0) << index;
            ones += one ? 1 : 0;
        }
        bool good = true;
        if (receiver.parity != 'N') {
            ones += wire.at(sample) ? 1 : 0;
            good = (ones % 2 == 0) == (receiver.parity == 'E');
            sample += bit;
        }
        if (good && wire.at(sample))
            received.append(char(value));
        from = sample;
    }
    return received;
}

} // namespace hosttest
