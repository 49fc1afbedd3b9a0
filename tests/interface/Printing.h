#ifndef VANTRELL_TESTS_INTERFACE_PRINTING_H
#define VANTRELL_TESTS_INTERFACE_PRINTING_H

// Readable failure messages for the Qt values the interface carries.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <ostream>

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '[' << bytes.toHex().constData() << ']';
}

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

#endif
