// Placeholder until this room is built.
#include "driver/Vantrell.h"
void Vantrell::BuildModbusWrite(const VarInfo &) {}
void Vantrell::BuildModbusRead(const VarInfo &) {}
void Vantrell::BuildModbusCoilWrite(const VarInfo &) {}
void Vantrell::BuildModbusRegisterWrite(const VarInfo &) {}
void Vantrell::BuildModbusBitRead(const VarInfo &) {}
void Vantrell::BuildModbusWordRead(const VarInfo &) {}
