#ifndef VANTRELL_HOST_MODBUSADDRESS_H
#define VANTRELL_HOST_MODBUSADDRESS_H

#include <QString>
#include <QVector>

namespace host {

// The four Modbus tables, and how the driver's six areas lie in them: IX in
// the discrete inputs, QX and MX in the coils (MX from coil 3000), IW in the
// input registers, QW and MW in the holding registers (MW from register
// 3000). A PLC's manual numbers its data by table; the driver addresses it
// by area, with a bit number ("byte.bit") or a byte offset (word n is 2n).
enum class ModbusTable { Coil, DiscreteInput, InputRegister, HoldingRegister };

// The key of a table in the settings and in --poll: "coil", "discreteInput",
// "inputRegister", "register" (a holding register).
QString TableKey(ModbusTable table);
bool TableFromKey(const QString &key, ModbusTable *table);
// "holding register", or "holding registers" for more than one.
QString TableText(ModbusTable table, bool plural = false);

ModbusTable TableOfArea(qint32 area);

// The stretch of a table that one area reaches (0-based numbers).
struct AreaReach {
    qint32 area;
    qint32 first;
    qint32 last;
};
// Taken from the sizes of the driver's areas, in the order of the areas.
QVector<AreaReach> ReachOf(ModbusTable table);
// "holding registers 0..255 (QW) and 3000..7094 (MW)", numbers in the base.
QString ReachText(ModbusTable table, qint32 base);
// What an area holds: "byte offsets 0..510, holding registers 0..255" or
// "bits 0.0..511.7, discrete inputs 0..4095".
QString AreaReachText(qint32 area);

// The 0-based Modbus number of a driver address (bit number or byte offset).
qint32 ModbusNumber(qint32 area, qint32 offset);
// The driver's address text of a bit number or byte offset: "2.3" or "20".
QString AddressText(qint32 area, qint32 offset);
// "QW 20 = holding register 10"; with base 1 "... register 11 (base 1)".
QString DescribeAddress(qint32 area, qint32 offset, qint32 base);

// Places `count` units (bits or registers) from the 0-based `number` of a
// table in the area that holds all of them: the area and its bit number or
// byte offset. Where QX and MX both hold the coils, QX is taken below coil
// 3000 and MX from there on, as the driver numbers them. A number out of
// reach is refused with the reachable ranges, written in `base`.
bool PlaceModbusNumber(ModbusTable table, qint64 number, qint32 count, qint32 base, qint32 *area,
                       qint32 *offset, QString *error);

} // namespace host

#endif
