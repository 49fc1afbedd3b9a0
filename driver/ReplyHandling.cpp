// Placeholder until this room is built.
#include "driver/Vantrell.h"
VarInfo *Vantrell::DataCom(const QByteArray *, qint32) { ResultVar.status = 1; return &ResultVar; }
