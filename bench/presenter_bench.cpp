// The cost of presenting one chunk (a 2000-byte frame to the screen, 735 audio bytes into the
// finished half of the DMA buffer) against plain copies of the same 2735 bytes, in one run:
//
//   - host memcpys of the same three moves (the frame, the audio words, the odd audio byte):
//     what the presenter's copies alone cost on this host, and the measure of its target;
//   - one host memcpy of all 2735 bytes: the least any copy of them can cost;
//   - the same three moves through the machine's own block move (MoveWords of the frame to
//     B800:0000, MoveWords and MoveBytes of the audio to the DMA half): the least the presenter
//     can cost, since every byte a program moves goes through the machine.
//
// Each ratio is of the best of nine repetitions, run in random order. The machine is booted in this
// process with the sim clock, as the unit tests do, and the presenter runs with interrupts
// disabled, as it does inside the block-done interrupt.
#include "pc/board/display.h"
#include "pc/board/settings.h"
#include "pc/board/virtual_pc.h"
#include "pc/firmware/firmware.h"
#include "player/chunk_presenter.h"
#include "player/disk_reader.h"
#include "player/playback_values.h"
#include "player/segment_ring.h"
#include "sb/sb_state.h"
#include "support/heap.h"
#include "support/machine.h"
#include "support/machine_binding.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kFrameBytes = 2000;
constexpr uint16_t kAudioBytes = 735;
constexpr uint16_t kStride = kFrameBytes + kAudioBytes;
constexpr uint16_t kChunksPerSegment = 8;

class SilentDisplay final : public pc::Display {
  public:
    void ConsoleText(std::string_view) override {}
    void Finish() override {}
};

// The player's state for steady playback: one segment of eight chunks at the ring's tail,
// Playing set, the card's buffer halves in place.
struct Stage {
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<support::MachineBinding> binding;
    std::unique_ptr<pc::Firmware> firmware;
    std::unique_ptr<player::SegmentRing> ring;
};

Stage& TheStage() {
    static Stage stage = [] {
        Stage s;
        pc::Settings settings;
        settings.clock = pc::ClockMode::Sim;
        settings.display = pc::DisplayKind::None;
        settings.audio = pc::AudioOutput::None;
        s.machine = std::make_unique<pc::Machine>(settings);
        s.binding = std::make_unique<support::MachineBinding>(*s.machine);
        std::string error;
        if (!s.machine->Configure(&error)) {
            std::fprintf(stderr, "presenter_bench: %s\n", error.c_str());
            std::exit(1);
        }
        s.machine->SetDisplay(std::make_unique<SilentDisplay>());
        s.firmware = std::make_unique<pc::Firmware>(*s.machine);
        s.firmware->PowerOn("bench", "", s.machine->blaster_text());

        player::ResetPlaybackState();
        player::ResetChunkPresenter();
        player::Values.QuietMode = 0;
        player::Values.AudioChunkSize = kAudioBytes;
        player::Values.ChunkStride = kStride;
        player::Values.ChunkShift = 3;
        player::Values.ChunkMask = kChunksPerSegment - 1;
        player::Values.ScreenBase = support::FarPtr{0xB800, 0};
        // A reserve that leaves room for just two segments keeps the heap for the DMA buffer.
        s.ring = std::make_unique<player::SegmentRing>(kStride * kChunksPerSegment,
                                                       support::MaxAvail() - 2 * kStride * 9);
        player::Ring = s.ring.get();
        std::vector<uint8_t> chunk(kStride);
        for (uint16_t k = 0; k < kChunksPerSegment; ++k) {
            for (uint16_t i = 0; i < kStride; ++i)
                chunk[i] = static_cast<uint8_t>(k * 31 + i);
            support::CopyToFar(s.ring->Segments[0] + static_cast<uint16_t>(k * kStride),
                               chunk.data(), kStride);
        }
        sb::DmaBuffer = support::GetMem(2 * kAudioBytes);
        sb::HalfToggle = 1;
        player::Playing = 1;
        support::DisableInterrupts();
        return s;
    }();
    return stage;
}

// The ratios compare the best repetition of each: on a shared machine the others' load only
// ever adds time.
double Least(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void PresentChunk(benchmark::State& state) {
    TheStage();
    for (auto _ : state)
        player::PresentChunk();
    benchmark::ClobberMemory();
}
BENCHMARK(PresentChunk)->ComputeStatistics("min", Least);

void HostMemcpy(benchmark::State& state) {
    std::vector<uint8_t> from(kStride, 0x5A);
    std::vector<uint8_t> to(kStride);
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        std::memcpy(to.data(), from.data(), kStride);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HostMemcpy)->ComputeStatistics("min", Least);

// The presenter's three moves as host memcpys: the frame to a screen buffer, the audio words and
// the odd byte to a buffer half, from one chunk laid out as in the ring.
void HostMemcpyThreeMoves(benchmark::State& state) {
    std::vector<uint8_t> chunk(kStride, 0x5A);
    std::vector<uint8_t> screen(kFrameBytes);
    std::vector<uint8_t> half(kAudioBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chunk.data());
        std::memcpy(half.data(), chunk.data() + kFrameBytes, kAudioBytes - 1);
        benchmark::DoNotOptimize(half.data());
        std::memcpy(half.data() + kAudioBytes - 1, chunk.data() + kStride - 1, 1);
        benchmark::DoNotOptimize(half.data());
        std::memcpy(screen.data(), chunk.data(), kFrameBytes);
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HostMemcpyThreeMoves)->ComputeStatistics("min", Least);

void MachineMoves(benchmark::State& state) {
    Stage& stage = TheStage();
    const support::FarPtr chunk = stage.ring->Segments[0];
    const support::FarPtr screen{0xB800, 0};
    for (auto _ : state) {
        support::MoveWords(sb::DmaBuffer, chunk + kFrameBytes, kAudioBytes / 2);
        support::MoveBytes(sb::DmaBuffer + static_cast<uint16_t>(kAudioBytes - 1),
                           chunk + static_cast<uint16_t>(kStride - 1), 1);
        support::MoveWords(screen, chunk, kFrameBytes / 2);
    }
    benchmark::ClobberMemory();
}
BENCHMARK(MachineMoves)->ComputeStatistics("min", Least);

// Prints as the console does and keeps each benchmark's best time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    // Repetitions in random order, so that a change in the machine's load falls on every
    // benchmark alike; flags given on the command line come later and win.
    std::vector<char*> arguments{argv[0]};
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    arguments.insert(arguments.end(), {repetitions, interleaving, aggregates});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& t = reporter.seconds;
    if (t.count("PresentChunk") && t.count("HostMemcpy") && t.count("HostMemcpyThreeMoves") &&
        t.count("MachineMoves")) {
        std::printf("PresentChunk / the same three moves as host memcpys:   %.2f (target at most "
                    "1.5)\n",
                    t.at("PresentChunk") / t.at("HostMemcpyThreeMoves"));
        std::printf("PresentChunk / one host memcpy of all 2735 bytes:      %.2f\n",
                    t.at("PresentChunk") / t.at("HostMemcpy"));
        std::printf("three host memcpys / one host memcpy:                  %.2f\n",
                    t.at("HostMemcpyThreeMoves") / t.at("HostMemcpy"));
        std::printf("PresentChunk / the machine's block moves alone:        %.2f\n",
                    t.at("PresentChunk") / t.at("MachineMoves"));
    }
    return 0;
}
