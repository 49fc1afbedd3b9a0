// The simulated PLC: one set of Modbus tables per station, served by
// libmodbus.
//
// libmodbus 3.1's RTU slave reads the line itself and serves one station:
// after it ignores a request for another station it also drops the frame
// that follows. So the simulator frames the line itself and uses libmodbus
// only for the content of each reply: modbus_reply() writes its answer into
// one end of a socket pair, and the reply is read back from the other end,
// where faults can still be applied before it goes onto the line.
#ifndef PLCSIM_PLC_H
#define PLCSIM_PLC_H

#include "Modbus.h"

#include <modbus.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plcsim {

// Table sizes: the driver's coils hold QX from 0 and MX (7816 bytes of bits)
// from 3000; its holding registers QW from 0 and MW (4095 words) from 3000.
constexpr int CoilCount = MarkerOffset + 7816 * 8;
constexpr int DiscreteInputCount = 4096;
constexpr int HoldingRegisterCount = MarkerOffset + 4095;
constexpr int InputRegisterCount = 256;

enum class Table { Coil, Input, HoldingRegister, InputRegister };

// A request in Modbus RTU form, translated from a descriptor frame if need
// be; a non-zero exception code is answered without touching the tables.
struct Request {
    std::vector<std::uint8_t> modbus;
    int station = 0;
    int exceptionCode = 0;
};

class Plc {
public:
    explicit Plc(const std::vector<int> &stations);
    ~Plc();
    Plc(const Plc &) = delete;
    Plc &operator=(const Plc &) = delete;

    bool serves(int station) const { return maps_.count(station) != 0; }
    int firstStation() const { return firstStation_; }

    // Carries out the request and returns the reply frame; a broadcast
    // (station 0) goes to every station and has no reply.
    std::vector<std::uint8_t> serve(const Request &request);
    // Answers with an exception and leaves the tables alone.
    std::vector<std::uint8_t> refuse(const Request &request, int code);

    // Control channel access; false when the range lies outside the table.
    bool get(int station, Table table, long address, long count, std::vector<unsigned> &values);
    bool set(int station, Table table, long address, const std::vector<unsigned> &values);

    // One step of the changing inputs (--changing), ticks of 250 ms.
    void tick(std::uint64_t tickNumber);

private:
    std::vector<std::uint8_t> takeReply();
    struct TableView {
        std::uint8_t *bits = nullptr;   // bit tables
        std::uint16_t *words = nullptr; // register tables
        long size = 0;
    };
    // The table of a served station; size 0 for a station not served.
    TableView tableOf(int station, Table table) const;

    modbus_t *context_ = nullptr;
    int replyEnd_ = -1; // modbus_reply writes to the other end of the pair
    int engineEnd_ = -1;
    std::map<int, modbus_mapping_t *> maps_;
    int firstStation_ = 0;
};

// Turns an intact descriptor frame into the Modbus request it stands for;
// false when the frame's fields do not make a request (no reply then).
bool TranslateDescriptor(const std::vector<std::uint8_t> &frame, Request &request);

// Modbus RTU request of a frame whose CRC was checked.
Request ModbusRequest(const std::vector<std::uint8_t> &frame);

// Modbus TCP: the request of an MBAP frame in RTU form, and an RTU reply put
// into the MBAP frame that answers the request (its transaction and unit
// id, the CRC left off). The unit id is the station; unit 0xFF, the device
// itself, is `ownStation`.
Request MbapRequest(const std::vector<std::uint8_t> &frame, int ownStation);
std::vector<std::uint8_t> MbapReply(const std::vector<std::uint8_t> &request,
                                    const std::vector<std::uint8_t> &rtuReply);

} // namespace plcsim

#endif
