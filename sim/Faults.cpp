#include "Faults.h"

#include "Options.h"

#include <algorithm>

namespace plcsim {

namespace {

const char* const kindNames[faultKindCount] = {"silent", "bad-crc", "exception",
                                               "late", "stray", "pause"};

std::vector<std::string> splitOn(const std::string& text, char separator)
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

bool applyKey(FaultSpec& spec, const std::string& key, const std::string& value,
              std::string& error)
{
    long number = 0;
    const bool numeric = parseInteger(value, number);
    auto needRange = [&](long low, long high) {
        if (numeric && number >= low && number <= high)
            return true;
        error = key + "=" + value + ": expected a number " + std::to_string(low) + ".." +
                std::to_string(high);
        return false;
    };
    if (key == "every") {
        if (!needRange(1, 1000000))
            return false;
        spec.every = static_cast<unsigned>(number);
    } else if (key == "station") {
        if (!needRange(1, 247))
            return false;
        spec.station = static_cast<int>(number);
    } else if (key == "ms" && (spec.kind == FaultKind::Late || spec.kind == FaultKind::Pause)) {
        if (!needRange(0, 600000))
            return false;
        spec.ms = static_cast<unsigned>(number);
    } else if (key == "code" && spec.kind == FaultKind::Exception) {
        if (!needRange(1, 11))
            return false;
        spec.code = static_cast<int>(number);
    } else if (key == "at" && spec.kind == FaultKind::Stray) {
        if (value != "before" && value != "after") {
            error = "at=" + value + ": expected before or after";
            return false;
        }
        spec.strayBefore = value == "before";
    } else if (key == "n" && spec.kind == FaultKind::Stray) {
        if (!needRange(1, 64))
            return false;
        spec.strayCount = static_cast<unsigned>(number);
    } else {
        error = "key '" + key + "' does not belong to fault " + faultName(spec.kind);
        return false;
    }
    return true;
}

} // namespace

const char* faultName(FaultKind kind)
{
    return kindNames[static_cast<int>(kind)];
}

bool parseFault(const std::string& text, FaultSpec& spec, std::string& error)
{
    const std::vector<std::string> parts = splitOn(text, ':');
    const auto kind = std::find(std::begin(kindNames), std::end(kindNames), parts[0]);
    if (kind == std::end(kindNames)) {
        error = "unknown fault '" + parts[0] + "'";
        return false;
    }
    spec = FaultSpec();
    spec.kind = static_cast<FaultKind>(kind - std::begin(kindNames));
    bool hasMs = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string::size_type equals = parts[i].find('=');
        if (equals == std::string::npos) {
            error = "'" + parts[i] + "': expected key=value";
            return false;
        }
        const std::string key = parts[i].substr(0, equals);
        hasMs = hasMs || key == "ms";
        if (!applyKey(spec, key, parts[i].substr(equals + 1), error))
            return false;
    }
    if ((spec.kind == FaultKind::Late || spec.kind == FaultKind::Pause) && !hasMs) {
        error = std::string("fault ") + faultName(spec.kind) + " needs ms=M";
        return false;
    }
    return true;
}

FaultPlan Faults::select(int station)
{
    FaultPlan plan;
    for (FaultSpec& spec : specs_) {
        if (spec.station != 0 && spec.station != station)
            continue;
        if (++spec.matched % spec.every != 0)
            continue;
        ++applied_[static_cast<int>(spec.kind)];
        switch (spec.kind) {
        case FaultKind::Silent:
            plan.silent = true;
            break;
        case FaultKind::BadCrc:
            plan.badCrc = true;
            break;
        case FaultKind::Exception:
            plan.exceptionCode = spec.code;
            break;
        case FaultKind::Late:
            plan.lateMs = std::max(plan.lateMs, spec.ms);
            break;
        case FaultKind::Stray:
            (spec.strayBefore ? plan.strayBefore : plan.strayAfter) += spec.strayCount;
            break;
        case FaultKind::Pause:
            plan.pauseMs = std::max(plan.pauseMs, spec.ms);
            break;
        }
    }
    return plan;
}

} // namespace plcsim
