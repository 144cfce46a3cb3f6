// The cost of handing one 256-frame stereo block to the application on the audio thread.

#include "testApp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

std::vector<float> interleavedBlock(int frames) {
    std::vector<float> block(static_cast<size_t>(2 * frames));
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    }
    return block;
}

void audioReceivedBlock(benchmark::State& state) {
    testApp app;
    // Allocated ahead of the loop, so its cost stays out of the timing.
    app.left = std::make_unique<float[]>(channelLength);
    app.right = std::make_unique<float[]>(channelLength);
    std::vector<float> block = interleavedBlock(256);
    for (auto _ : state) {
        app.audioReceived(block.data(), 256, 2);
        // Makes the compiler assume all memory is read here, so a call's stores cannot be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
}

double percentile99(const std::vector<double>& samples) {
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank, 0.99 n rounded up, less one for the zero-based index: 100 samples give 98, 30
    // give 29, the largest. Needs at least one sample.
    const size_t index = (sorted.size() * 99 + 99) / 100 - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

} // namespace

// Each repetition yields one average per iteration, so this p99 is the slowest repetition's
// average, not the slowest single call.
BENCHMARK(audioReceivedBlock)->Repetitions(30)->ComputeStatistics("p99", percentile99);

BENCHMARK_MAIN();
