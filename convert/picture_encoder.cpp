#include "convert/picture_encoder.h"

#include "convert/cell_search.h"
#include "convert/cell_thread_pool.h"

#include <cassert>

namespace convert {

struct PictureEncoder::State {
    State(const pc::FontTable& font, int threads) : search(font), pool(threads) {}

    CellSearch search;
    CellThreadPool pool;
};

PictureEncoder::PictureEncoder(const pc::FontTable& font, PictureEncoderOptions options)
    : state_(std::make_unique<State>(font, options.threads)) {}

PictureEncoder::~PictureEncoder() = default;

TextCells PictureEncoder::EncodeNext(const pc::RgbImage& picture) {
    assert(picture.width == kPictureWidth && picture.height == kPictureHeight);
    TextCells cells{};
    const int stride = kPictureWidth * 3;
    state_->pool.Run(kScreenRows, [&](int row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            const CellPixels pixels{picture.pixels.data() +
                                        (row * kCellSize * kPictureWidth + column * kCellSize) * 3,
                                    stride};
            const CellChoice choice = state_->search.Best(pixels);
            const int index = (row * kScreenColumns + column) * 2;
            cells[index] = choice.character;
            cells[index + 1] = choice.attribute;
        }
    });
    return cells;
}

void PictureEncoder::Reset() {}

} // namespace convert
