// Faults the simulated PLC applies to chosen requests, so that a master's
// error handling can be driven on purpose.
#ifndef PLCSIM_FAULTS_H
#define PLCSIM_FAULTS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plcsim {

enum class FaultKind { Silent, BadCrc, Exception, Late, Stray, Pause };
constexpr int FaultKindCount = 6;
const char *FaultName(FaultKind kind);

// One --fault switch. It fires on every Nth request that it matches; with a
// station it matches only that station's requests.
struct FaultRule {
    FaultKind kind = FaultKind::Silent;
    unsigned every = 1;
    int station = 0;          // 0: any station
    unsigned ms = 0;          // late, pause
    int code = 4;             // exception: Modbus exception code 1..11
    bool strayBefore = false; // stray: bytes before (true) or after the reply
    unsigned strayCount = 3;  // stray: number of 0xA5 bytes
    std::uint64_t matched = 0;
};

// Parses "KIND[:key=value]...", e.g. "exception:code=2:station=3:every=5".
bool ParseFault(const std::string &text, FaultRule &rule, std::string &error);

// What happens to the reply of one request; several faults may combine.
struct FaultPlan {
    bool silent = false;
    bool badCrc = false;
    int exceptionCode = 0; // 0: the normal reply
    unsigned lateMs = 0;
    unsigned pauseMs = 0; // 0: no pause in the middle of the reply
    unsigned strayBefore = 0;
    unsigned strayAfter = 0;
};

class Faults {
public:
    explicit Faults(std::vector<FaultRule> rules) : rules_(std::move(rules)) {}

    // Counts one request to a served station and returns the faults that fire.
    FaultPlan select(int station);
    std::uint64_t applied(FaultKind kind) const { return applied_[static_cast<int>(kind)]; }

private:
    std::vector<FaultRule> rules_;
    std::array<std::uint64_t, FaultKindCount> applied_{};
};

} // namespace plcsim

#endif
