// The converter's pictures: where a source lands in the 320x200 raster, and what comes out of
// real files made by ffmpeg at test time.
#include "convert/picture_fit.h"
#include "convert/video_source.h"
#include "media_samples.h"
#include "process_runner.h"

#include <gtest/gtest.h>

namespace {

using convert::Fit;
using convert::PlacePicture;
using testing_support::MakeMedia;
using testing_support::TempDirectory;

// One picture to place and the two rectangles expected for it: source is the part used, in the
// source's own pixels, and destination is where that part lands in the raster. A sample_aspect of
// 0 means the shape of the source's pixels is unknown.
struct PlacementCase {
    const char* name;
    int width, height;
    double sample_aspect;
    Fit fit;
    convert::Rectangle source, destination;
};

// A 320x200 raster shown at 4:3 has pixels 5/6 as wide as they are high. Letterboxed 16:9 fills
// 320 columns, worth 266.7 square units, so it needs 266.7 * 9 / 16 = 150 rows and starts at row
// (200 - 150) / 2 = 25. A square picture 200 rows high needs 200 * 6 / 5 = 240 columns and starts
// at column 40. Cropping works in source pixels instead: 720 rows at 4:3 keep 960 of 1280 columns,
// from column 160.
TEST(PicturePlacement, HonoursTheDisplayAspectOnFivebySixPixels) {
    const PlacementCase cases[] = {
        {"4:3 fills", 640, 480, 1.0, Fit::Letterbox, {0, 0, 640, 480}, {0, 0, 320, 200}},
        {"16:9 gets bars", 1280, 720, 1.0, Fit::Letterbox, {0, 0, 1280, 720}, {0, 25, 320, 150}},
        {"16:9 cropped", 1280, 720, 1.0, Fit::Crop, {160, 0, 960, 720}, {0, 0, 320, 200}},
        {"16:9 stretched", 1280, 720, 1.0, Fit::Stretch, {0, 0, 1280, 720}, {0, 0, 320, 200}},
        {"square pillarboxed", 480, 480, 1.0, Fit::Letterbox, {0, 0, 480, 480}, {40, 0, 240, 200}},
        {"square cropped", 480, 480, 1.0, Fit::Crop, {0, 60, 480, 360}, {0, 0, 320, 200}},
        // 720x480 with 8:9 pixels shows 4:3; with 32:27 it shows 16:9.
        {"narrow pixels 4:3",
         720,
         480,
         8.0 / 9.0,
         Fit::Letterbox,
         {0, 0, 720, 480},
         {0, 0, 320, 200}},
        {"wide pixels 16:9",
         720,
         480,
         32.0 / 27.0,
         Fit::Letterbox,
         {0, 0, 720, 480},
         {0, 25, 320, 150}},
        {"unknown aspect is square", 640, 480, 0.0, Fit::Crop, {0, 0, 640, 480}, {0, 0, 320, 200}},
    };
    for (const PlacementCase& c : cases) {
        const convert::PicturePlacement placed =
            PlacePicture(c.width, c.height, c.sample_aspect, c.fit);
        const auto same = [](const convert::Rectangle& a, const convert::Rectangle& b) {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        };
        // The two rectangles are checked apart, so a failure tells whether the cropping or the
        // placing went wrong.
        EXPECT_TRUE(same(placed.source, c.source)) << c.name;
        EXPECT_TRUE(same(placed.destination, c.destination))
            << c.name << ": " << placed.destination.x << "," << placed.destination.y << " "
            << placed.destination.width << "x" << placed.destination.height;
    }
}

TEST(PicturePlacement, DisplayMatricesTurnAndFlip) {
    // The linear part as the display matrix holds it (16.16): screen x = a x + c y, y = b x + d y.
    struct Case {
        const char* name;
        // Whole numbers here, shifted into 16.16 when the matrix is built. For the clockwise turn
        // x = -y and y = x, so a point to the right, (1, 0), goes to (0, 1), which is down, since
        // screen rows count downwards.
        int a, b, c, d;
        int degrees;
        bool mirrored;
        // The expected flags read as a swap of rows and columns, then a left-right flip, then a
        // top-bottom flip. A clockwise quarter turn is the swap followed by the left-right flip;
        // the anticlockwise one takes the top-bottom flip instead.
        convert::Orientation orientation;
    } cases[] = {
        {"upright", 1, 0, 0, 1, 0, false, {false, false, false}},
        {"quarter turn clockwise (a phone held upright)",
         0,
         1,
         -1,
         0,
         90,
         false,
         {true, true, false}},
        {"upside down", -1, 0, 0, -1, 180, false, {false, true, true}},
        {"quarter turn anticlockwise", 0, -1, 1, 0, 270, false, {true, false, true}},
        {"mirrored", -1, 0, 0, 1, 0, true, {false, true, false}},
        {"mirrored, then a quarter turn clockwise", 0, -1, -1, 0, 90, true, {true, true, true}},
        {"scaled and nearly upright", 2, 0, 0, 3, 0, false, {false, false, false}},
    };
    for (const Case& c : cases) {
        // The last entry is 2.30 fixed point, unlike the 16.16 linear part, so its one is 1 << 30.
        const int32_t matrix[9] = {c.a << 16, c.b << 16, 0, c.c << 16, c.d << 16, 0, 0, 0, 1 << 30};
        // No case expects -1, so a call that leaves degrees unwritten fails in each of them.
        int degrees = -1;
        bool mirrored = false;
        const convert::Orientation orientation =
            convert::OrientationOf(matrix, &degrees, &mirrored);
        EXPECT_EQ(degrees, c.degrees) << c.name;
        EXPECT_EQ(mirrored, c.mirrored) << c.name;
        EXPECT_TRUE(orientation == c.orientation) << c.name;
    }
}

TEST(PicturePlacement, FitNames) {
    // Starts on a value that neither accepted name gives, so the first check shows that the parse
    // wrote its result.
    Fit fit = Fit::Stretch;
    EXPECT_TRUE(convert::ParseFit("crop", fit));
    EXPECT_EQ(fit, Fit::Crop);
    EXPECT_TRUE(convert::ParseFit("letterbox", fit));
    EXPECT_EQ(fit, Fit::Letterbox);
    // Names are matched with their case, and an empty name is refused rather than taken as a
    // default.
    EXPECT_FALSE(convert::ParseFit("Crop", fit));
    EXPECT_FALSE(convert::ParseFit("", fit));
}

class VideoSourceTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests below may take ffmpeg for
        // granted.
        if (!testing_support::FfmpegCommand()) {
            GTEST_SKIP() << "ffmpeg is needed to make the test videos";
        }
    }
    // Returns the path even when ffmpeg failed: a fatal assertion cannot be used in a function
    // that returns a value, so the failure is recorded and the test goes on.
    std::string Make(const std::string& name, const std::vector<std::string>& arguments) {
        const std::string path = directory_.File(name);
        std::string error;
        EXPECT_TRUE(MakeMedia(path, arguments, &error)) << error;
        return path;
    }
    // Every picture of `path`, all checked to be 320x200.
    std::vector<pc::RgbImage> Pictures(const std::string& path, convert::VideoSourceOptions options,
                                       std::string* error = nullptr) {
        std::string open_error;
        // The options came by value, so the caller's own copy, which the tests reuse from call to
        // call, keeps its thread count.
        options.threads = 2;
        auto source = convert::VideoSource::Open(path, options, &open_error);
        std::vector<pc::RgbImage> pictures;
        // A file that cannot be opened gives an empty list and no test failure here, so callers
        // have to check the size before they index.
        if (!source) {
            if (error) {
                *error = open_error;
            }
            return pictures;
        }
        pc::RgbImage picture;
        // The same picture object is filled again on each pass; push_back stores a copy, so
        // earlier pictures keep their pixels.
        while (source->Next(picture)) {
            EXPECT_EQ(picture.width, 320);
            EXPECT_EQ(picture.height, 200);
            pictures.push_back(picture);
        }
        // Next returns false at the end and may do so on a failure too; the empty error tells a
        // full read from one cut short.
        EXPECT_EQ(source->error(), "");
        return pictures;
    }
    TempDirectory directory_;
};

// Ten pictures a second for two seconds make 20, with luma 16 + 10 N running from 16 to 206. That
// stays inside the video range, so no two pictures clip to the same grey, and the lossless codec
// keeps the steps exact.
TEST_F(VideoSourceTest, PicturesAtTheRateAskedFor) {
    // Each source picture shows its number as the grey level, so repeats and drops can be seen.
    const std::string path =
        Make("count.mkv",
             {"-f", "lavfi", "-i", "color=black:s=64x48:r=10:d=2,geq=lum='16+N*10':cb=128:cr=128",
              "-c:v", "ffv1", "-pix_fmt", "yuv444p"});
    // The first byte of the pixel in the middle: row 100 at 320 * 3 = 960 bytes a row, then column
    // 160 at 3 bytes a pixel.
    const auto grey = [](const pc::RgbImage& picture) { return picture.pixels[100 * 960 + 480]; };

    convert::VideoSourceOptions options;
    std::vector<pc::RgbImage> same = Pictures(path, options);
    // Fatal, because the loops below index all 20 pictures.
    ASSERT_EQ(same.size(), 20u);
    for (int i = 1; i < 20; ++i) {
        EXPECT_GT(grey(same[i]), grey(same[i - 1])) << "picture " << i;
    }
    options.frame_rate = 5;
    std::vector<pc::RgbImage> half = Pictures(path, options);
    ASSERT_EQ(half.size(), 10u);
    // At half the rate, output i is due at i / 5 s, which is where source picture 2i starts.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(grey(half[i]), grey(same[2 * i])) << "picture " << i;
    }
    options.frame_rate = 20;
    std::vector<pc::RgbImage> twice = Pictures(path, options);
    ASSERT_EQ(twice.size(), 40u);
    // Output i falls at source position i / 2, and a tie goes to the later picture: outputs 1 and
    // 2 both take picture 1. Output 39 would take picture 20, so the index is held at 19, the last
    // one.
    for (int i = 0; i < 40; ++i) {
        // Each source picture is on screen for two movie frames: the nearest one is taken.
        EXPECT_EQ(grey(twice[i]), grey(same[std::min((i + 1) / 2, 19)])) << "picture " << i;
    }

    // The options are reused, so the rate has to go back to 0, which keeps the source's own. Half
    // a second in is picture 5, and one second takes ten pictures, 5 to 14.
    options.frame_rate = 0;
    options.start = 0.5;
    options.duration = 1.0;
    std::vector<pc::RgbImage> part = Pictures(path, options);
    ASSERT_EQ(part.size(), 10u);
    EXPECT_EQ(grey(part[0]), grey(same[5]));
    EXPECT_EQ(grey(part[9]), grey(same[14]));
}

// A picture made HDR (PQ and HLG in BT.2020, as phones record) from a standard-range one by
// ffmpeg's own conversion comes out as the standard-range picture did: its white at the
// reference white, its colours in their place. HLG is tried in grey: ffmpeg's conversion applies
// HLG's system gamma to each channel, where its standard (and a camera's picture on an HLG
// display) applies it to the luminance, which saturated colours tell apart. Taken as standard
// range, as before, the pictures were far off (measured: PQ 4.8 and HLG 0.7 levels off on
// average, 90 and 15 before).
TEST_F(VideoSourceTest, HdrPicturesComeOutAsTheirStandardRangeOriginals) {
    // Light of the standard range's white at the reference white, 203 of 1000 nits.
    const std::string to_light = "zscale=tin=iec61966-2-1:t=linear:npl=1000,format=gbrpf32le,"
                                 "colorchannelmixer=rr=0.203:gg=0.203:bb=0.203,";
    for (const auto& [name, picture, transfer, bound] :
         {std::tuple{"pq", "testsrc2=s=320x240:d=0.2", "smpte2084", 7.0},
          std::tuple{"hlg", "testsrc2=s=320x240:d=0.2,hue=s=0", "arib-std-b67", 3.0}}) {
        SCOPED_TRACE(name);
        const std::string sdr =
            Make(std::string(name) + "-sdr.mkv",
                 {"-f", "lavfi", "-i", picture, "-vf", "scale=out_color_matrix=bt709:out_range=tv",
                  "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                  "-color_trc", "bt709", "-c:v", "ffv1"});
        const std::vector<pc::RgbImage> wanted = Pictures(sdr, {});
        ASSERT_FALSE(wanted.empty());
        const std::string path = directory_.File(std::string(name) + ".mkv");
        std::string error;
        if (!MakeMedia(path,
                       {"-i", sdr, "-vf",
                        to_light + "zscale=p=bt2020:t=" + transfer +
                            ":m=bt2020nc:r=tv:npl=1000,format=yuv420p10le",
                        "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace",
                        "bt2020nc", "-c:v", "ffv1"},
                       &error))
            GTEST_SKIP() << "this ffmpeg cannot make HDR pictures: " << error;
        const std::vector<pc::RgbImage> got = Pictures(path, {});
        ASSERT_EQ(got.size(), wanted.size());
        double off = 0;
        for (size_t i = 0; i < got[0].pixels.size(); ++i)
            off += std::abs(got[0].pixels[i] - wanted[0].pixels[i]);
        EXPECT_LT(off / static_cast<double>(got[0].pixels.size()), bound);
    }
}

// See-through pixels (a PNG's alpha, a GIF's transparent colour: stickers, logos) are laid over
// black, as players show them; the colour a file keeps under them (here red) showed before.
TEST_F(VideoSourceTest, SeeThroughPixelsAreLaidOverBlack) {
    const std::vector<std::string> sticker = {"-f",
                                              "lavfi",
                                              "-i",
                                              "color=c=red@0.0:s=160x120:d=0.2,format=rgba",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "color=c=yellow:s=80x60:d=0.2,format=rgba",
                                              "-filter_complex"};
    std::vector<std::string> png = sticker, gif = sticker;
    png.insert(png.end(), {"[0][1]overlay=40:30:format=auto,format=rgba", "-frames:v", "1"});
    gif.insert(gif.end(), {"[0][1]overlay=40:30:format=auto,format=rgba,split[a][b];"
                           "[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse",
                           "-frames:v", "1"});
    for (const auto& [name, arguments] :
         {std::pair{"sticker.png", png}, std::pair{"sticker.gif", gif}}) {
        SCOPED_TRACE(name);
        const std::vector<pc::RgbImage> pictures = Pictures(Make(name, arguments), {});
        ASSERT_FALSE(pictures.empty());
        auto at = [&](int x, int y) {
            const uint8_t* p = &pictures[0].pixels[(static_cast<size_t>(y) * 320 + x) * 3];
            return std::vector<int>{p[0], p[1], p[2]};
        };
        EXPECT_EQ(at(100, 10), (std::vector<int>{0, 0, 0})) << "the see-through corner";
        EXPECT_EQ(at(160, 100), (std::vector<int>{255, 255, 0})) << "the opaque middle";
    }
}

TEST_F(VideoSourceTest, WideSourcesFitAsAsked) {
    // White, 16:9: letterboxed it fills rows 25 to 174 of the raster.
    const std::string path =
        Make("wide.mkv", {"-f", "lavfi", "-i", "color=white:s=320x180:r=5:d=0.2", "-c:v", "ffv1"});
    const auto level = [](const pc::RgbImage& picture, int x, int y) {
        return static_cast<int>(picture.pixels[(y * 320 + x) * 3 + 1]);
    };
    convert::VideoSourceOptions options;
    std::vector<pc::RgbImage> boxed = Pictures(path, options);
    ASSERT_FALSE(boxed.empty());
    // Rows 10 and 190 lie in the bars, rows 30 and 170 five or so rows inside the picture's edges,
    // clear of any blending there.
    EXPECT_EQ(level(boxed[0], 160, 10), 0);
    EXPECT_GT(level(boxed[0], 160, 30), 250);
    EXPECT_GT(level(boxed[0], 160, 170), 250);
    EXPECT_EQ(level(boxed[0], 160, 190), 0);
    for (Fit fit : {Fit::Crop, Fit::Stretch}) {
        options.fit = fit;
        std::vector<pc::RgbImage> filled = Pictures(path, options);
        ASSERT_FALSE(filled.empty());
        // Row 2 and row 197 would be black if bars were left, so white there shows the raster is
        // filled from top to bottom.
        EXPECT_GT(level(filled[0], 160, 2), 250);
        EXPECT_GT(level(filled[0], 2, 197), 250);
    }
}

TEST_F(VideoSourceTest, FilesThatAreNoVideoAreRefusedInOneLineAndSoundGetsAStill) {
    const std::string text = directory_.File("notes.txt");
    testing_support::WriteFile(text, "just some words, not a video\n");
    const std::string sound =
        Make("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.2"});
    struct Case {
        std::string path, expected;
    } cases[] = {
        {directory_.File("missing.mp4"),
         directory_.File("missing.mp4") + ": No such file or directory"},
        {text, text + ": not a video file that can be read"},
    };
    for (const Case& c : cases) {
        std::string error;
        // Refusal has two sides: no picture comes out, and the error is the path, a colon and the
        // reason, compared whole so that an added line would fail.
        EXPECT_TRUE(Pictures(c.path, {}, &error).empty());
        EXPECT_EQ(error, c.expected);
    }
    // A sound file without a cover is one black picture.
    const std::vector<pc::RgbImage> still = Pictures(sound, {});
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(std::count(still[0].pixels.begin(), still[0].pixels.end(), 0),
              static_cast<std::ptrdiff_t>(still[0].pixels.size()));
}

} // namespace
