/*
 * Builds the fixed setup of the demo as two halves that have to fit together: the host's settings
 * for a pseudo-terminal, and the arguments for the simulator at its other end. The caller supplies
 * the terminal's path; everything else is constant. The variable table also has to hold the two
 * names that the demo's screen copies between.
 */
#include "Demo.h"

#include "Settings.h"

namespace host {

// Both must equal names in DemoConfig's table, so rename them together.
const char *const DemoMirrorSource = "Seconds";
const char *const DemoMirrorTarget = "Mirror";

namespace {

VariableConfig DemoVariable(const char *name, qint32 area, const char *address, qint32 count,
                            DisplayFormat format)
{
    VariableConfig variable;
    variable.name = QLatin1String(name);
    variable.area = area;
    variable.address = QLatin1String(address);
    variable.count = count;
    variable.format = format;
    QString ignored;
    // Runs once the fields are set; its result is dropped, so table entries must be valid as
    // written.
    CheckVariable(&variable, &ignored); // fills in the numeric address
    return variable;
}

} // namespace

HostConfig DemoConfig(const QString &pty)
{
    HostConfig config;
    config.linkType = LinkType::Serial;
    config.serial.device = pty;
    config.serial.line.baud = 115200;
    config.maxWords = 32;
    config.station = 1;
    config.retryLimit = 2;
    config.responseTimeoutMs = 500;
    config.turnaroundMs = 100;
    config.pollIntervalMs = 100;
    config.silence = true;
    const DisplayFormat dec = DisplayFormat::Dec;
    const DisplayFormat bin = DisplayFormat::Bin;
    // Addresses count bytes: "1.0" is 1 * 8 + 0 = input 8, and register address "4" is 4 / 2 =
    // register 2.
    config.variables = {
        DemoVariable("Light", 0, "0.0", 8, bin), // running light on inputs 0..7
        DemoVariable("Blink", 0, "1.0", 1, dec), // input 8, toggles every second
        DemoVariable("Outputs", 1, "0.0", 8, bin),
        DemoVariable("Markers", 2, "0.0", 16, bin),
        DemoVariable("Ticks", 3, "0", 1, dec),   // input register 0: 250 ms ticks
        DemoVariable("Seconds", 3, "2", 1, dec), // input register 1
        DemoVariable("Ramp", 3, "4", 1, dec),    // input register 2: 0..100..0
        DemoVariable("Mirror", 4, "0", 1, dec),  // written by the demo's screen
        DemoVariable("Setpoints", 4, "2", 2, DisplayFormat::Hex),
        DemoVariable("Recipe", 5, "0", 4, DisplayFormat::Signed),
    };
    return config;
}

QStringList DemoSimulatorArguments()
{
    // The baud repeats the one in DemoConfig; change both together.
    return {QStringLiteral("--pty"), QStringLiteral("--changing"), QStringLiteral("--baud"),
            QStringLiteral("115200")};
}

} // namespace host
