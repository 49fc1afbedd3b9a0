/*
 * Turns the text of a fault rule into a FaultRule and decides, request by request, which rules
 * fire. ParseFault takes the kind from the first part of the text and hands each further part to
 * ApplyKey, which fills the rule or gives the reason it cannot. Faults::select later runs each
 * request past the stored rules and merges those that fire into one FaultPlan. The rules carry
 * their own match counters, so the result depends on how often select has run before.
 */
#include "Faults.h"

#include "Options.h"

#include <algorithm>

namespace plcsim {

namespace {

// The order must follow FaultKind: FaultName indexes this table by kind, and ParseFault turns a
// position found here back into a kind ("late" at 3 is FaultKind::Late).
const char *const KindNames[FaultKindCount] = {"silent", "bad-crc", "exception",
                                               "late",   "stray",   "pause"};

// Empty parts are kept, so even an empty text gives one part and ParseFault may read parts[0]
// unchecked.
std::vector<std::string> SplitOn(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// key=value as a number in low..high; false with the reason.
bool NumberIn(const std::string &key, const std::string &value, long low, long high, long &number,
              std::string &error)
{
    if (ParseInteger(value, number) && number >= low && number <= high)
        return true;
    error = key + "=" + value + ": expected a number " + std::to_string(low) + ".." +
            std::to_string(high);
    return false;
}

// Needs rule.kind to be set already, because it decides which keys fit: code=2 on a late rule ends
// in the last branch.
bool ApplyKey(FaultRule &rule, const std::string &key, const std::string &value, std::string &error)
{
    long number = 0;
    if (key == "every") {
        // The lower bound of 1 keeps select from dividing by zero.
        if (!NumberIn(key, value, 1, 1000000, number, error))
            return false;
        rule.every = static_cast<unsigned>(number);
    } else if (key == "station") {
        if (!NumberIn(key, value, 1, 247, number, error))
            return false;
        rule.station = static_cast<int>(number);
    } else if (key == "ms" && (rule.kind == FaultKind::Late || rule.kind == FaultKind::Pause)) {
        if (!NumberIn(key, value, 0, 600000, number, error))
            return false;
        rule.ms = static_cast<unsigned>(number);
    } else if (key == "code" && rule.kind == FaultKind::Exception) {
        if (!NumberIn(key, value, 1, 11, number, error))
            return false;
        rule.code = static_cast<int>(number);
    } else if (key == "at" && rule.kind == FaultKind::Stray) {
        if (value != "before" && value != "after") {
            error = "at=" + value + ": expected before or after";
            return false;
        }
        rule.strayBefore = value == "before";
    } else if (key == "n" && rule.kind == FaultKind::Stray) {
        if (!NumberIn(key, value, 1, 64, number, error))
            return false;
        rule.strayCount = static_cast<unsigned>(number);
    } else {
        error = "key '" + key + "' does not belong to fault " + FaultName(rule.kind);
        return false;
    }
    return true;
}

} // namespace

const char *FaultName(FaultKind kind)
{
    return KindNames[static_cast<int>(kind)];
}

bool ParseFault(const std::string &text, FaultRule &rule, std::string &error)
{
    const std::vector<std::string> parts = SplitOn(text, ':');
    const auto kind = std::find(std::begin(KindNames), std::end(KindNames), parts[0]);
    if (kind == std::end(KindNames)) {
        error = "unknown fault '" + parts[0] + "'";
        return false;
    }
    // Clears whatever the caller's rule held, its match count included.
    rule = FaultRule();
    rule.kind = static_cast<FaultKind>(kind - std::begin(KindNames));
    bool hasMs = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string::size_type equals = parts[i].find('=');
        if (equals == std::string::npos) {
            error = "'" + parts[i] + "': expected key=value";
            return false;
        }
        const std::string key = parts[i].substr(0, equals);
        hasMs = hasMs || key == "ms";
        if (!ApplyKey(rule, key, parts[i].substr(equals + 1), error))
            return false;
    }
    // Without ms the delay would stay 0 and the fault would do nothing; an explicit ms=0 is
    // accepted.
    if ((rule.kind == FaultKind::Late || rule.kind == FaultKind::Pause) && !hasMs) {
        error = std::string("fault ") + FaultName(rule.kind) + " needs ms=M";
        return false;
    }
    return true;
}

FaultPlan Faults::select(int station)
{
    FaultPlan plan;
    for (FaultRule &rule : rules_) {
        if (rule.station != 0 && rule.station != station)
            continue;
        // With every=3 the counts 1 and 2 leave a remainder and 3 leaves none, so the 3rd, 6th and
        // 9th matches fire.
        if (++rule.matched % rule.every != 0)
            continue;
        ++applied_[static_cast<int>(rule.kind)];
        // Rules that fire together merge by kind: the last exception code wins, the longest delay
        // wins (100 and 250 ms give 250), and stray counts on the same side add up (3 and 5 give
        // 8).
        switch (rule.kind) {
        case FaultKind::Silent:
            plan.silent = true;
            break;
        case FaultKind::BadCrc:
            plan.badCrc = true;
            break;
        case FaultKind::Exception:
            plan.exceptionCode = rule.code;
            break;
        case FaultKind::Late:
            plan.lateMs = std::max(plan.lateMs, rule.ms);
            break;
        case FaultKind::Stray:
            (rule.strayBefore ? plan.strayBefore : plan.strayAfter) += rule.strayCount;
            break;
        case FaultKind::Pause:
            plan.pauseMs = std::max(plan.pauseMs, rule.ms);
            break;
        }
    }
    return plan;
}

} // namespace plcsim
