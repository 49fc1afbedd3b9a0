// Attributing each result to the variables its request covers: the index by
// station, area and first unit must pick exactly the variables a comparison
// with every variable picks, for bit and word areas, reads (bytes of eight
// bits) and writes (bits), one station and several.
#include "VariableStatus.h"
#include "HostConfig.h"
#include "Status.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace host;

// Units a request or variable covers, the plain way.
void Covers(qint32 area, qint32 address, qint32 count, bool bitsAsBytes, qint64 *begin, qint64 *end)
{
    *begin = address;
    if (isBitArea(area))
        *end = address + qint64(count) * (bitsAsBytes ? 8 : 1);
    else
        *end = address + 2 * qint64(count);
}

TEST(VariableStatusTest, ResultsReachExactlyTheVariablesTheirRequestsOverlap)
{
    for (const bool multi : {false, true}) {
        for (quint32 seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(std::string(multi ? "multi" : "single") + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            const auto pick = [&random](qint32 low, qint32 high) {
                return std::uniform_int_distribution<qint32>(low, high)(random);
            };
            HostConfig config;
            config.multiStation = multi;
            for (qint32 i = 0; i < 300; ++i) {
                VariableConfig variable;
                variable.area = pick(0, 5);
                variable.station = pick(1, 3);
                variable.offset = pick(0, 80);
                // Mostly short, now and then one that spans many others.
                variable.count = pick(0, 9) == 0 ? pick(10, 60) : pick(1, 4);
                config.variables.append(variable);
            }
            VariableStatus statuses(config);
            std::vector<qint32> expected(size_t(config.variables.size()), NoStatus);
            for (qint32 status = 1; status <= 400; ++status) {
                VarInfo result = VarInfo();
                result.status = status;
                result.requestKind = pick(0, 1);
                result.area = pick(-1, 6);
                result.station = pick(0, 4);
                result.address = pick(0, 90);
                result.count = pick(0, 6);
                statuses.attribute(result);
                qint64 begin, end;
                Covers(result.area, result.address, result.count, result.requestKind == 0, &begin,
                       &end);
                for (qint32 i = 0; i < config.variables.size(); ++i) {
                    const VariableConfig &v = config.variables.at(i);
                    qint64 vBegin, vEnd;
                    Covers(v.area, v.offset, v.count, false, &vBegin, &vEnd);
                    if (v.area == result.area && (!multi || v.station == result.station) &&
                        vBegin < end && begin < vEnd)
                        expected[size_t(i)] = status;
                }
                for (qint32 i = 0; i < config.variables.size(); ++i)
                    ASSERT_EQ(statuses.lastStatus(i), expected[size_t(i)])
                        << "variable " << i << " after result " << status;
            }
        }
    }
}

} // namespace
