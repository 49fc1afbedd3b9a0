// Placeholder until this room is built.
#include "driver/Vantrell.h"
void Vantrell::BuildDescriptorRead(const VarInfo &) {}
void Vantrell::BuildDescriptorWrite(const VarInfo &) {}
