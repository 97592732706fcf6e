#include "pc/capture/png_writer.h"

#include <png.h>

#include <cstring>

namespace pc {

// libpng's simplified API reports failures in the control structure instead of through
// longjmp, which would skip the destructors of this C++ caller.
bool WritePng(const std::string& path, const RgbImage& image, std::string* error) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
        *error = path + ": cannot write an empty or malformed picture";
        return false;
    }
    png_image control;
    std::memset(&control, 0, sizeof control);
    control.version = PNG_IMAGE_VERSION;
    control.width = static_cast<png_uint_32>(image.width);
    control.height = static_cast<png_uint_32>(image.height);
    control.format = PNG_FORMAT_RGB;
    const int ok = png_image_write_to_file(&control, path.c_str(), 0, image.pixels.data(),
                                           image.width * 3, nullptr);
    if (!ok) {
        *error = path + ": " + control.message;
        png_image_free(&control);
        return false;
    }
    return true;
}

} // namespace pc
