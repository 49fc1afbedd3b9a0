#ifndef VANTRELL_HOST_DEMO_H
#define VANTRELL_HOST_DEMO_H

#include "runtime/HostConfig.h"

#include <QString>
#include <QStringList>

namespace host {

// The demo's settings and its variables, one or more in every area, on the
// given pseudo-terminal.
HostConfig DemoConfig(const QString &pty);
// The simulator arguments that make the demo's inputs move.
QStringList DemoSimulatorArguments();
// The demo's own screen: once a second it copies the seconds counter of the
// simulated PLC into a holding register, to show the write path at work.
extern const char *const DemoMirrorSource;
extern const char *const DemoMirrorTarget;

} // namespace host

#endif
