/*
 * Checks the PNG writer against libpng's own reader: a small patterned picture must decode to the
 * same RGB bytes, and a failed write must return false with the file's path in its message.
 */
#include "pc/capture/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(PngWriterTest, WrittenPictureDecodesToTheSamePixels) {
    pc::RgbImage image;
    image.Resize(7, 3);
    // 37 is odd and there are fewer than 256 bytes, so all of them differ and a swapped channel,
    // pixel or row shows up.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string path =
        (std::filesystem::path(testing::TempDir()) / "png_writer_test.png").string();
    std::string error;
    ASSERT_TRUE(pc::WritePng(path, image, &error)) << error;

    png_image decoded;
    // libpng's simplified reader expects a zeroed structure with the version set.
    std::memset(&decoded, 0, sizeof decoded);
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&decoded, path.c_str())) << decoded.message;
    EXPECT_EQ(decoded.width, 7u);
    EXPECT_EQ(decoded.height, 3u);
    // Chosen between the two read calls, since it decides the buffer size and the layout
    // delivered.
    decoded.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, image.pixels);
    std::filesystem::remove(path);
}

TEST(PngWriterTest, FailuresNameTheFile) {
    pc::RgbImage image;
    image.Resize(2, 2);
    // The directory in between is not created, so the file cannot be opened.
    const std::string unwritable =
        (std::filesystem::path(testing::TempDir()) / "png_writer_test_missing" / "a.png").string();
    std::string error;
    EXPECT_FALSE(pc::WritePng(unwritable, image, &error));
    EXPECT_NE(error.find(unwritable), std::string::npos) << error;

    const std::string path =
        (std::filesystem::path(testing::TempDir()) / "png_writer_test_empty.png").string();
    error.clear();
    // Here the path is usable, and the picture without pixels is the cause of failure.
    EXPECT_FALSE(pc::WritePng(path, pc::RgbImage{}, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

} // namespace
