/*
 * Checks how character tables are found inside ROM images and how the two fonts, 8 and 14 rows
 * high, are loaded from them. The images are built here from noise and made-up tables, so the
 * search has only the content to go by. `MakeTable`, `Noise` and `Append` put an image together,
 * `WriteTempFile` turns it into a file that KESPC_FONT_ROM can name, and `SameGlyphs` compares the
 * result with the source. One test uses the installed font instead and needs it on the machine.
 */
#include "pc/capture/rom_font.h"

#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// A made-up table of `height`-row glyphs: noise, except the glyphs every character ROM shares.
std::vector<uint8_t> MakeTable(int height, uint32_t seed) {
    std::vector<uint8_t> table(256 * height);
    // The same seed gives the same bytes on every run. The byte comes from bits 16 to 23 because
    // the low bits of such a generator repeat after short periods.
    for (uint8_t& byte : table) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    // Fills rows `first` up to but not including `last`. These calls come after the noise, which
    // they overwrite: the half blocks DCh and DFh split at height / 2, and 'A' gets one fixed row.
    auto set = [&](int code, int first, int last, uint8_t value) {
        for (int row = first; row < last; ++row)
            table[code * height + row] = value;
    };
    set(0x00, 0, height, 0x00);
    set(0x20, 0, height, 0x00);
    set(0xDB, 0, height, 0xFF);
    set(0xDC, 0, height / 2, 0x00);
    set(0xDC, height / 2, height, 0xFF);
    set(0xDF, 0, height / 2, 0xFF);
    set(0xDF, height / 2, height, 0x00);
    set(0xDD, 0, height, 0xF0);
    set(0xDE, 0, height, 0x0F);
    set('A', 1, 2, 0x18);
    return table;
}

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> noise(bytes);
    for (uint8_t& byte : noise) {
        seed = seed * 69069 + 1;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return noise;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// `rows` must hold 256 * height bytes, glyph after glyph, each from its top row down.
bool SameGlyphs(const pc::FontTable& table, const std::vector<uint8_t>& rows) {
    for (int code = 0; code < 256; ++code) {
        for (int row = 0; row < table.height(); ++row) {
            if (table.Row(static_cast<uint8_t>(code), row) != rows[code * table.height() + row])
                return false;
        }
    }
    return true;
}

// Returns the full path; the caller removes the file.
std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (std::filesystem::path(testing::TempDir()) / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

TEST(RomFontTest, LoadsBothTablesFromTheInstalledPackage) {
    ScopedEnvironment no_override("KESPC_FONT_ROM", nullptr);
    std::string error;
    const std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    ASSERT_TRUE(font) << error;
    EXPECT_TRUE(font->mono_from_rom);
    ASSERT_EQ(font->cga.height(), 8);
    ASSERT_EQ(font->mono.height(), 14);
    // The full block and the two blanks look the same in every character ROM and are compared
    // exactly. The shape of 'A' depends on the ROM, so one row with a dot in it is enough.
    for (const pc::FontTable* table : {&font->cga, &font->mono}) {
        bool letter_drawn = false;
        for (int row = 0; row < table->height(); ++row) {
            EXPECT_EQ(table->Row(0xDB, row), 0xFF) << "row " << row;
            EXPECT_EQ(table->Row(0x20, row), 0x00) << "row " << row;
            EXPECT_EQ(table->Row(0x00, row), 0x00) << "row " << row;
            letter_drawn |= table->Row('A', row) != 0;
        }
        EXPECT_TRUE(letter_drawn);
    }
}

TEST(RomFontTest, FindsTheTableByContentPastANearMiss) {
    const std::vector<uint8_t> table = MakeTable(8, 1);
    std::vector<uint8_t> near_miss = MakeTable(8, 2);
    // One row of the right half block is 1Fh instead of 0Fh, which must disqualify this table
    // though all its other shared glyphs are right. The real one starts at 37 + 2048 + 5 = 2090,
    // which is no multiple of 8, so a search in aligned steps would miss it.
    near_miss[0xDE * 8 + 3] = 0x1F;
    std::vector<uint8_t> image = Noise(37, 3);
    Append(image, near_miss);
    Append(image, Noise(5, 4));
    Append(image, table);
    Append(image, Noise(100, 5));

    const std::optional<pc::FontTable> found = pc::FindFontTable(image, 8);
    ASSERT_TRUE(found);
    EXPECT_TRUE(SameGlyphs(*found, table));
    EXPECT_FALSE(pc::FindFontTable(image, 14));
    // A table that lacks its last byte is not found, and the search must not read past the end of
    // the image.
    EXPECT_FALSE(pc::FindFontTable(std::vector<uint8_t>(table.begin(), table.end() - 1), 8));
}

TEST(RomFontTest, OverrideFileWithOnly8x8StretchesItForMonochrome) {
    const std::vector<uint8_t> table = MakeTable(8, 7);
    std::vector<uint8_t> image = Noise(300, 8);
    Append(image, table);
    const std::string path = WriteTempFile("rom_font_test_8x8.bin", image);
    ScopedEnvironment override_rom("KESPC_FONT_ROM", path.c_str());

    std::string error;
    const std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    ASSERT_TRUE(font) << error;
    EXPECT_EQ(font->source, path);
    EXPECT_TRUE(SameGlyphs(font->cga, table));
    EXPECT_FALSE(font->mono_from_rom);
    ASSERT_EQ(font->mono.height(), 14);
    // Every glyph keeps its rows in order, each at least once, so lines still meet.
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        int source_row = 0;
        for (int row = 0; row < 14; ++row) {
            // `source_row` moves only forward within a glyph. A row of the 14-row glyph may repeat
            // the current source row or match a later one; a row out of order runs the search up
            // to 8 and fails.
            while (source_row < 8 && font->cga.Row(c, source_row) != font->mono.Row(c, row))
                ++source_row;
            ASSERT_LT(source_row, 8) << "glyph " << code << " row " << row;
        }
        EXPECT_EQ(font->mono.Row(c, 0), font->cga.Row(c, 0));
        EXPECT_EQ(font->mono.Row(c, 13), font->cga.Row(c, 7));
    }
    std::filesystem::remove(path);
}

TEST(RomFontTest, OverrideFailuresNameTheVariableAndTheProblem) {
    const std::string no_table = WriteTempFile("rom_font_test_noise.bin", Noise(4096, 9));
    const std::string missing =
        (std::filesystem::path(testing::TempDir()) / "rom_font_test_missing.bin").string();
    const struct {
        std::string path;
        const char* says;
    } cases[] = {{no_table, "no 8x8 character table"}, {missing, "rom_font_test_missing.bin"}};
    // An override that cannot be used gives no font at all; the installed one does not step in for
    // it. The message is one line that starts with the variable's name, which rfind from position
    // 0 checks.
    for (const auto& c : cases) {
        ScopedEnvironment override_rom("KESPC_FONT_ROM", c.path.c_str());
        std::string error;
        EXPECT_FALSE(pc::LoadRomFont(&error));
        EXPECT_EQ(error.rfind("KESPC_FONT_ROM=", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    std::filesystem::remove(no_table);
}

} // namespace
