#ifndef VANTRELL_HOST_TESTS_SCANRUN_H
#define VANTRELL_HOST_TESTS_SCANRUN_H

#include "tool/Scan.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace hosttest {

// A scan run to its end: the answers in the order found (a failure of the
// test when the link cannot be opened), the warnings said into *warnings.
inline QVector<host::ScanAnswer> ScanAnswers(const host::HostConfig &config,
                                             const host::ScanPlan &plan,
                                             const host::LinkMaker &makeLink,
                                             QStringList *warnings = nullptr)
{
    QVector<host::ScanAnswer> answers;
    const host::ScanReport report{[](qint32, qint32, double) {},
                                  [&](const host::ScanAnswer &answer) { answers.append(answer); },
                                  [&](const QString &warning) {
                                      if (warnings)
                                          warnings->append(warning);
                                  },
                                  [] { return false; }};
    QString error;
    EXPECT_TRUE(host::RunScan(config, plan, makeLink, report, &error)) << error.toStdString();
    return answers;
}

} // namespace hosttest

#endif
