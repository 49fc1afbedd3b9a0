#ifndef VANTRELL_VARLIST_ADDRESSCONVERSION_H
#define VANTRELL_VARLIST_ADDRESSCONVERSION_H

#include <QtCore/QString>
#include <QtCore/qglobal.h>

// Converts a PLC address text into the number the driver works with: for the
// bit areas 0..2 "byte.bit" gives byte * 8 + bit (-1 without a full stop), for
// every other area code the text is a decimal byte offset (0 when it is not a
// number). Callers treat any negative result as an invalid address.
qint32 PLCAddressChange(quint32 area, const QString &addressText);

#endif
