// Writes pictures as PNG files (8-bit RGB, no interlace), through libpng.
#pragma once

#include "pc/capture/rgb_image.h"

#include <string>

namespace pc {

// False when the file cannot be written; `error` then holds one line naming the file.
[[nodiscard]] bool WritePng(const std::string& path, const RgbImage& image, std::string* error);

} // namespace pc
