// The 1 MiB real-mode address space.
//
// Conventional memory is RAM from 0 up to the configured size; the text adapter's memory sits in
// its window (CGA: 16 KiB at B8000h, seen again at BC000h; MDA: 4 KiB at B0000h, repeated up to
// B7FFFh, as their partial address decoding does); the BIOS ROM at F0000h reads but ignores
// writes. Every other address reads FFh and ignores writes, as an empty ISA bus does.
#pragma once

#include "pc/bus/far_ptr.h"

#include <array>
#include <cstdint>
#include <vector>

namespace pc {

class Memory {
  public:
    static constexpr uint32_t kSize = 0x100000;
    static constexpr uint32_t kPageSize = 0x1000;

    explicit Memory(uint32_t conventional_kib = 640);

    // Maps the `bytes` of an adapter's memory at `window`, repeated over `window_size` bytes.
    void MapVideo(uint32_t window, uint32_t bytes, uint32_t window_size);

    uint8_t Read8(uint32_t linear) const;
    void Write8(uint32_t linear, uint8_t value);
    uint16_t Read16(uint32_t linear) const;
    void Write16(uint32_t linear, uint16_t value);

    uint8_t Read8(FarPtr p) const { return Read8(p.linear()); }
    void Write8(FarPtr p, uint8_t value) { Write8(p.linear(), value); }
    uint16_t Read16(FarPtr p) const;
    void Write16(FarPtr p, uint16_t value);

    // Block moves inside one segment: `bytes` from `source` to `destination` in ascending
    // order, offsets wrapping at 64 KiB. Byte for byte what single moves would do, faster.
    void Move(FarPtr destination, FarPtr source, uint32_t bytes);
    void Load(FarPtr destination, const uint8_t* source, uint32_t bytes);
    void Store(uint8_t* destination, FarPtr source, uint32_t bytes) const;
    // Fills `units` bytes (unit 1) or words (unit 2) with `pattern`, offsets wrapping at 64 KiB.
    void Fill(FarPtr destination, uint16_t pattern, uint32_t units, uint8_t unit);

    // Writes to ROM addresses (used to build the BIOS area at power-on).
    void WriteRom(uint32_t linear, uint8_t value);

    // The adapter's memory itself, for the display and the recorder.
    const uint8_t* video_memory() const { return video_.data(); }
    uint32_t video_size() const { return static_cast<uint32_t>(video_.size()); }
    // Counts writes into the adapter's memory, so a reader knows when to look again.
    uint64_t video_generation() const { return video_generation_; }

    uint32_t conventional_bytes() const { return conventional_bytes_; }

  private:
    enum class Kind : uint8_t { None, Ram, Rom, Video };
    struct Page {
        Kind kind = Kind::None;
        uint32_t base = 0; // offset of the page's first byte in its backing store
    };
    uint8_t* Locate(uint32_t linear, bool for_write);
    const uint8_t* Locate(uint32_t linear) const;

    uint32_t conventional_bytes_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> video_;
    std::array<Page, kSize / kPageSize> pages_{};
    uint64_t video_generation_ = 0;
};

} // namespace pc
