// Command line of vantrell-plcsim.
#ifndef PLCSIM_OPTIONS_H
#define PLCSIM_OPTIONS_H

#include "Faults.h"

#include <string>
#include <vector>

namespace plcsim {

enum class LinkKind { None, Pty, Device, Tcp };

struct Options {
    LinkKind link = LinkKind::None;
    std::string device;
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    int tcpPort = 0;
    double gapMs = -1; // < 0: 3.5 character times at the baud rate
    std::vector<int> stations{1};
    bool descriptor = false;
    bool changing = false;
    bool control = false;
    bool trace = false;
    bool help = false;
    std::vector<FaultRule> faults;
};

// Decimal or 0x-prefixed hexadecimal, the whole text.
bool parseInteger(const std::string &text, long &value);

// Fills options from argv; on failure returns false with a message.
bool parseOptions(int argc, char **argv, Options &options, std::string &error);

// Silence that ends a frame: 3.5 character times, at least 1.75 ms.
double frameGapMs(const Options &options);

extern const char *const helpText;

} // namespace plcsim

#endif
