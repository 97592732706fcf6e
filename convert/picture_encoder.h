// The picture engine of the converter: turns each 320x200 picture of a video into the 40x25
// colour text screen that looks most like it, glyph and colours chosen cell by cell.
#pragma once

#include "convert/cell_weights.h"
#include "pc/capture/rgb_image.h"
#include "pc/capture/rom_font.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace convert {

inline constexpr int kPictureWidth = 320, kPictureHeight = 200; // the CGA's 40x25 raster
inline constexpr int kScreenColumns = 40, kScreenRows = 25;

// A 40x25 screen as a frame dump holds it: 1000 cells of (character, attribute), rows top to
// bottom; attribute = background << 4 | foreground, bit 7 a bright background (blinking off).
using TextCells = std::array<uint8_t, 2000>;

struct PictureEncoderOptions {
    int threads = 0; // 0: all cores
    Dither dither = Dither::Pattern;
    CellWeights weights;
};

class PictureEncoder {
  public:
    PictureEncoder(const pc::FontTable& font /* the 8x8 table */, PictureEncoderOptions options);
    ~PictureEncoder();
    PictureEncoder(const PictureEncoder&) = delete;
    PictureEncoder& operator=(const PictureEncoder&) = delete;

    // The screen for the next picture (a pc::RgbImage of 320x200, 8-bit sRGB) of one video.
    // Consecutive calls are consecutive frames: still parts of the picture stay still.
    TextCells EncodeNext(const pc::RgbImage& picture);
    // The screens of several consecutive pictures at once, the same as one EncodeNext after
    // another, but with the threads working through the batch together (screens has room for
    // every picture).
    void EncodeBatch(std::span<const pc::RgbImage> pictures, std::span<TextCells> screens);
    // The same in two halves: StartBatch sets the threads to work and returns at once, so the
    // caller can fetch the next pictures meanwhile; FinishBatch lends the caller's thread to
    // what is left and returns with the screens written. The pictures and screens must stay
    // until then.
    void StartBatch(std::span<const pc::RgbImage> pictures, std::span<TextCells> screens);
    void FinishBatch();
    void Reset(); // the next picture starts a new sequence

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace convert
