#ifndef VANTRELL_TESTS_SCRIPTEDPLC_H
#define VANTRELL_TESTS_SCRIPTEDPLC_H

// An in-process PLC for tests: holds the Modbus tables of any number of
// stations and answers request frames the way a Modbus RTU slave does. It
// shares no code with the driver (its CRC, ReferenceCrc.h, and its area
// mapping are its own),
// so a test that passes against it checks the driver against an independent
// reading of the protocol.
//
// Modbus RTU: functions 1, 2, 3, 4, 5, 6 and 16. A frame with a bad CRC or
// fewer than 4 bytes is ignored (no reply); an unknown function, a quantity
// out of range or a malformed frame gets an exception reply (1 illegal
// function, 2 illegal data address, 3 illegal data value). Station 0 is a
// broadcast: writes are applied, nothing is answered.
//
// Packed-descriptor frames (recognised, before the Modbus CRC is tried, when
// the frame has at least 22 bytes, byte 0 equals its length and the last byte
// is the 8-bit sum of all before it): the area, address and
// count are mapped as the driver's Modbus mapping does (IX discrete inputs
// from 0, QX coils from 0, MX coils from 3000, IW input registers from 0, QW
// holding registers from 0, MW holding registers from 3000, word byte
// address / 2) and answered in the Modbus RTU reply shape: reads as function
// 2/1/1/4/3/3 with the data, writes as an 8-byte function 15/16 confirmation.
// Word data in a descriptor write arrive low byte first. An area code outside
// 0..5 is read as zero words (the device interprets the code; the driver
// expects a word-read reply) and written nowhere.
//
// Not thread-safe: use it from the thread that runs the exchanges (hooks run
// there too).

#include "ReferenceCrc.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/qglobal.h>

#include <functional>
#include <map>
#include <vector>

namespace vtest {

// "01 03 0B B8" -> bytes; spaces are optional.
QByteArray Hex(const char *text);

class ScriptedPlc {
public:
    enum { TableSize = 65536 };

    struct Station {
        Station();
        std::vector<quint8> coils;          // 0 or 1 each
        std::vector<quint8> discreteInputs; // 0 or 1 each
        std::vector<quint16> inputRegisters;
        std::vector<quint16> holdingRegisters;
    };

    enum class Fault {
        None,
        Silence,        // no reply at all (the request is still applied)
        BadCrc,         // last reply byte inverted
        Exception,      // exception reply with exceptionCode; the request is not applied
        Truncated,      // the reply's last byte is missing
        ForeignStation, // station byte + 1, CRC made good again
    };

    // The tables of a station, made (all zero) on first use.
    Station &station(int id);

    // The reply to one request frame; empty when the PLC stays silent.
    QByteArray answer(const QByteArray &request);

    // Faults for every request addressed to a station (until set to None),
    // or for the n-th request answered (counting from 1). A request fault
    // wins over a station fault.
    void setStationFault(int station, Fault fault);
    void setRequestFault(int requestNumber, Fault fault);
    void clearFaults();
    quint8 exceptionCode = 4; // used by Fault::Exception: slave device failure

    // Called before each request is answered, with its number (from 1): lets
    // a test change the tables between exchanges, e.g. to give every word of a
    // block the same sequence number.
    std::function<void(ScriptedPlc &plc, int requestNumber, const QByteArray &request)>
        beforeAnswer;

    // Every frame received, in order.
    const QList<QByteArray> &requests() const { return received; }

private:
    QByteArray answerModbus(const QByteArray &request);
    QByteArray answerDescriptor(const QByteArray &request);
    QByteArray applyFault(Fault fault, int stationId, QByteArray reply) const;
    Fault faultFor(int stationId) const;

    std::map<int, Station> stations;
    std::map<int, Fault> stationFaults;
    std::map<int, Fault> requestFaults;
    QList<QByteArray> received;
};

} // namespace vtest

#endif
