// Writes the sources of the demo movie into a directory: frame dumps demo0.dmp to demo599.dmp
// (40x25 colour text screens, 20 seconds at 30 frames a second) and demo.raw, the sound track
// as raw 8-bit PCM at 22050 Hz, 735 samples a frame. The same bytes every run.
#include "tools/demo_music.h"
#include "tools/demo_scenes.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSampleRate = 22050;
constexpr uint32_t kSamplesPerFrame = kSampleRate / 30;

bool WriteFile(const std::string& name, const uint8_t* bytes, size_t count) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_source DIRECTORY\n");
        return 2;
    }
    const std::string directory = std::string(argv[1]) + "/";
    for (int frame = 0; frame < demo::kFrames; ++frame) {
        const demo::FrameDump dump = demo::DrawFrameDump(frame);
        const std::string name = directory + "demo" + std::to_string(frame) + ".dmp";
        if (!WriteFile(name, dump.data(), dump.size())) {
            std::fprintf(stderr, "make_demo_source: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    const std::vector<uint8_t> sound =
        demo::MakeSoundTrack(kSampleRate, demo::kFrames * kSamplesPerFrame);
    const std::string name = directory + "demo.raw";
    if (!WriteFile(name, sound.data(), sound.size())) {
        std::fprintf(stderr, "make_demo_source: cannot write %s\n", name.c_str());
        return 1;
    }
    return 0;
}
