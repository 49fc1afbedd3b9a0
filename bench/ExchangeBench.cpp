// Time per exchange through the driver library: ComCommunication, a canned
// good reply, DataCom (see ExchangeRig.h). Instruction counts of the same
// exchanges come from vantrell-bench-exchanges under callgrind.
#include "ExchangeRig.h"

#include <benchmark/benchmark.h>

namespace {

void Exchange(benchmark::State &state, bench::ExchangeMode mode)
{
    bench::ExchangeRig rig(mode);
    for (auto _ : state)
        rig.exchange();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Exchange, CyclicRead4Registers, bench::ExchangeMode::Read);
BENCHMARK_CAPTURE(Exchange, WriteOneRegister, bench::ExchangeMode::Write);
BENCHMARK_CAPTURE(Exchange, CyclicRead4RegistersMultiStation, bench::ExchangeMode::MultiRead);

} // namespace

BENCHMARK_MAIN();
