#ifndef VANTRELL_HOST_TESTS_TESTVARIABLE_H
#define VANTRELL_HOST_TESTS_TESTVARIABLE_H

// A variable of the host's settings, checked as the settings file's
// variables are.

#include "tool/Settings.h"

#include <gtest/gtest.h>

inline host::VariableConfig PlcVariable(const char *name, qint32 area, const char *address,
                                        qint32 count, qint32 station = 1)
{
    host::VariableConfig result;
    result.name = QLatin1String(name);
    result.area = area;
    result.address = QLatin1String(address);
    result.count = count;
    result.station = station;
    QString error;
    EXPECT_TRUE(host::CheckVariable(&result, &error)) << error.toStdString();
    return result;
}

#endif
