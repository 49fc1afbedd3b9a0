// Placeholder until this room is built.
#include "driver/Vantrell.h"
void Vantrell::WriteThrough(const VarInfo &) {}
