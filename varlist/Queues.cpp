// Placeholder until this room is built.
#include "driver/Vantrell.h"
qint32 Vantrell::AddListWriteVar(const VarInfo *, qint32) { return 0; }
qint32 Vantrell::AddListOnceReadVar(VarInfo *, qint32) { return 0; }
