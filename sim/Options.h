// Command line of vantrell-plcsim.
#ifndef PLCSIM_OPTIONS_H
#define PLCSIM_OPTIONS_H

#include "Faults.h"
#include "FrameReader.h"

#include <QStringList>

#include <string>
#include <vector>

namespace plcsim {

enum class LinkKind { None, Pty, Device, Tcp, ModbusTcp };

// A TCP link serves its clients side by side, each on its own.
inline bool IsTcp(LinkKind kind)
{
    return kind == LinkKind::Tcp || kind == LinkKind::ModbusTcp;
}

struct Options {
    LinkKind link = LinkKind::None;
    std::string device;
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    int tcpPort = 0;
    int idleTimeoutS = 60; // a TCP client silent this long is dropped; 0: never
    int maxClients = 8;    // TCP clients served at once
    double gapMs = -1;     // < 0: 3.5 character times at the baud rate
    std::vector<int> stations{1};
    bool descriptor = false;
    bool changing = false;
    bool control = false;
    bool trace = false;
    bool help = false;
    bool version = false;
    std::vector<FaultRule> faults;

    Framing framing() const;
};

// Decimal or 0x-prefixed hexadecimal, the whole text.
bool ParseInteger(const std::string &text, long &value);

// Fills options from the arguments (the program name first); on failure
// returns false with a message that names the option.
bool ParseOptions(const QStringList &arguments, Options &options, std::string &error);

// Silence that ends a frame: 3.5 character times, at least 1.75 ms.
double FrameGapMs(const Options &options);

// Every message of the program, on stderr: "vantrell-plcsim: " and the text.
void PrintError(const std::string &message);

std::string HelpText();
std::string VersionText();

} // namespace plcsim

#endif
