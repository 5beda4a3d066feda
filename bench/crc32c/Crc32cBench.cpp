// Throughput of the CRC-32C paths: the SSE4.2 instruction over three
// interleaved streams against the portable slicing-by-8 tables.
#include "modules/core/Utilities.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace
{
    // Returns one static buffer for every size. It is refilled only when a larger size is asked
    // for, and the engine restarts from seed 42 each time, so a smaller size sees the same leading
    // bytes.
    const std::vector<unsigned char>& buffer (size_t size)
    {
        static std::vector<unsigned char> data;
        if (data.size() < size)
        {
            std::mt19937 engine (42);
            data.resize (size);
            for (auto& b : data)
                b = (unsigned char) engine();
        }
        return data;
    }

    template <juce::uint32 (*Crc) (const void*, size_t, juce::uint32)>
    void run (benchmark::State& state)
    {
        const auto size = (size_t) state.range (0);
        const auto& data = buffer (size);
        for (auto _ : state)
            benchmark::DoNotOptimize (Crc (data.data(), size, 0));
        // The library reports throughput from bytes times iterations: 500 iterations of 1 << 20
        // bytes count 524288000 bytes.
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) size);
        state.SetLabel (hasCrc32cInstruction() ? "" : "no crc32 instruction: hardware = portable");
    }

    void Hardware (benchmark::State& state) { run<crc32cHardware> (state); }
    void Portable (benchmark::State& state) { run<crc32cPortable> (state); }
}

// The sizes are 4 KB, 1 MB and 64 MB; the largest grows the shared buffer to 64 MB.
BENCHMARK (Hardware)->Arg (4 << 10)->Arg (1 << 20)->Arg (64 << 20);
BENCHMARK (Portable)->Arg (4 << 10)->Arg (1 << 20)->Arg (64 << 20);

BENCHMARK_MAIN();
