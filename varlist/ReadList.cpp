// Placeholder until this room is built.
#include "driver/Vantrell.h"
qint32 Vantrell::ReCreatReadVarList(const QList<HostVar *> *) { return 0; }
qint32 Vantrell::AddListReadVar(const VarInfo *) { return 0; }
