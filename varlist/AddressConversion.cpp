// Placeholder until this room is built.
#include "driver/Vantrell.h"
#include "varlist/AddressConversion.h"
qint32 PLCAddressChange(quint32, const QString &) { return -1; }
