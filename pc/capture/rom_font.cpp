/*
 * Finds character tables by sliding a window over a ROM image one byte at a time and testing each
 * position for known glyph shapes. LoadRomFont chooses the file, LoadRomFontFrom reads it whole
 * and searches it once per glyph height, and a missing 14-row table is made from the 8-row one. An
 * error travels up as one line, to which the callers add their context.
 */
#include "pc/capture/rom_font.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pc {
namespace {

constexpr const char* kPackageDirectory = "/usr/share/vgabios";
constexpr const char* kPreferredImage = "vgabios.bin";
constexpr const char* kOverrideVariable = "KESPC_FONT_ROM";
constexpr const char* kInstallHint =
    "install the Debian package vgabios (or set KESPC_FONT_ROM to a VGA BIOS ROM image)";
// Far beyond any option ROM; keeps a wrong path from reading a disk image into memory.
constexpr std::uintmax_t kMaxImageBytes = 16 << 20;

constexpr int kMonoHeight = 14;

// `last` is not included, so a glyph split at `half` is covered by two calls without overlap.
bool GlyphRowsAre(std::span<const uint8_t> glyph, int first, int last, uint8_t value) {
    for (int row = first; row < last; ++row) {
        if (glyph[row] != value)
            return false;
    }
    return true;
}

// `table` must hold all 256 glyphs, since the subspans are taken without a check. The tests stop
// at the first mismatch, which keeps the search cheap when it runs them at offset after offset.
bool LooksLikeTable(std::span<const uint8_t> table, int height) {
    const int half = height / 2;
    auto glyph = [&](int code) { return table.subspan(code * height, height); };
    if (!GlyphRowsAre(glyph(0x00), 0, height, 0x00) ||
        !GlyphRowsAre(glyph(0x20), 0, height, 0x00) || !GlyphRowsAre(glyph(0xDB), 0, height, 0xFF))
        return false;
    if (!GlyphRowsAre(glyph(0xDC), 0, half, 0x00) || !GlyphRowsAre(glyph(0xDC), half, height, 0xFF))
        return false;
    if (!GlyphRowsAre(glyph(0xDF), 0, half, 0xFF) || !GlyphRowsAre(glyph(0xDF), half, height, 0x00))
        return false;
    if (!GlyphRowsAre(glyph(0xDD), 0, height, 0xF0) || !GlyphRowsAre(glyph(0xDE), 0, height, 0x0F))
        return false;
    return !GlyphRowsAre(glyph('A'), 0, height, 0x00);
}

// Rows repeated to the new height, so that lines and blocks still meet their neighbours.
FontTable Stretched(const FontTable& table, int height) {
    std::vector<uint8_t> rows(FontTable::kGlyphs * height);
    for (int code = 0; code < FontTable::kGlyphs; ++code) {
        // The source row is rounded down: from 8 rows to 14, source rows 3 and 7 are used once and
        // the others twice. Output row 7 takes source row 4, so half blocks still split in the
        // middle.
        for (int row = 0; row < height; ++row)
            rows[code * height + row] =
                table.Row(static_cast<uint8_t>(code), row * table.height() / height);
    }
    return FontTable(height, std::move(rows));
}

std::optional<std::vector<uint8_t>> ReadImage(const std::string& path, std::string* error) {
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) {
        *error = path + ": " + code.message();
        return std::nullopt;
    }
    // Checked before the buffer is allocated, as the size decides how much memory is taken.
    if (size > kMaxImageBytes) {
        *error = path + ": too large to be a ROM image";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    // A short read also counts as failure, so a file that shrank after it was measured is not
    // taken for an image with zeros at its end.
    if (!file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size))) {
        *error = path + ": cannot read the file";
        return std::nullopt;
    }
    return image;
}

// The package's images, the plain VGA one first; every image of the package has the tables,
// so the others only matter when a packager renames that one.
std::vector<std::string> PackageImages() {
    std::vector<std::string> images;
    std::error_code code;
    // With an error code passed in, a directory that cannot be opened gives an empty loop instead
    // of an exception, and LoadRomFont then reports that there is no ROM.
    for (const auto& entry : std::filesystem::directory_iterator(kPackageDirectory, code)) {
        if (entry.path().extension() == ".bin")
            images.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes the order of attempts repeatable.
    std::sort(images.begin(), images.end());
    const std::string preferred = std::string(kPackageDirectory) + "/" + kPreferredImage;
    const auto found = std::find(images.begin(), images.end(), preferred);
    // Rotating keeps the rest sorted: a, b, preferred, z becomes preferred, a, b, z.
    if (found != images.end())
        std::rotate(images.begin(), found, found + 1);
    return images;
}

} // namespace

FontTable::FontTable(int height, std::vector<uint8_t> rows)
    : height_(height), rows_(std::move(rows)) {
    assert(height_ > 0 && rows_.size() == static_cast<size_t>(kGlyphs * height_));
}

std::optional<FontTable> FindFontTable(std::span<const uint8_t> image, int height) {
    const size_t bytes = static_cast<size_t>(FontTable::kGlyphs * height);
    // Tables may start at any byte, so the step is 1. An image shorter than one table (2048 bytes
    // at height 8, 3584 at 14) never enters the loop.
    for (size_t offset = 0; offset + bytes <= image.size(); ++offset) {
        const std::span<const uint8_t> table = image.subspan(offset, bytes);
        if (LooksLikeTable(table, height))
            return FontTable(height, std::vector<uint8_t>(table.begin(), table.end()));
    }
    return std::nullopt;
}

std::optional<RomFont> LoadRomFontFrom(const std::string& path, std::string* error) {
    const std::optional<std::vector<uint8_t>> image = ReadImage(path, error);
    if (!image)
        return std::nullopt;
    std::optional<FontTable> cga = FindFontTable(*image, 8);
    if (!cga) {
        *error = path + ": no 8x8 character table in this file";
        return std::nullopt;
    }
    std::optional<FontTable> mono = FindFontTable(*image, kMonoHeight);
    // Taken before the fallback fills `mono`, after which the two cases look alike. The stretching
    // in turn needs `cga` before the return moves it away.
    const bool mono_from_rom = mono.has_value();
    if (!mono)
        mono = Stretched(*cga, kMonoHeight);
    return RomFont{std::move(*cga), std::move(*mono), mono_from_rom, path};
}

std::optional<RomFont> LoadRomFont(std::string* error) {
    const char* override_path = std::getenv(kOverrideVariable);
    // An override that is set and not empty is final: if its file fails, the package is not tried.
    // The error already begins with the path, so the prefix makes it read NAME=path: reason.
    if (override_path != nullptr && *override_path != 0) {
        std::optional<RomFont> font = LoadRomFontFrom(override_path, error);
        if (!font)
            *error = std::string(kOverrideVariable) + "=" + *error;
        return font;
    }
    const std::vector<std::string> images = PackageImages();
    std::string first_error;
    for (const std::string& path : images) {
        std::string image_error;
        std::optional<RomFont> font = LoadRomFontFrom(path, &image_error);
        if (font)
            return font;
        // The first error is kept because the preferred image, when present, is tried first.
        if (first_error.empty())
            first_error = image_error;
    }
    if (images.empty())
        *error = std::string("no character ROM in ") + kPackageDirectory + ": " + kInstallHint;
    else
        *error = first_error + ": " + kInstallHint;
    return std::nullopt;
}

} // namespace pc
