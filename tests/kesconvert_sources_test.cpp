// kesconvert on the kinds of file users have, each made by ffmpeg at test time: every codec and
// container, odd sample and frame rates, channel layouts, sound files, turned and anamorphic
// pictures, damaged and empty files. Each converts to a movie with the frame count its length
// gives at the movie's rate (padded to whole segments) that kesplay plays to its end in the sim
// clock, or fails with one line and exit 1, leaving nothing behind.
#include "media_samples.h"
#include "process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

namespace {

using testing_support::MakeMedia;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;

constexpr size_t kHeader = 12;
constexpr size_t kFrame = 2000;

unsigned Word(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

struct SourceCase {
    const char* name;
    const char* file;                 // made by ffmpeg with `make` (empty: written as is)
    std::vector<std::string> make;    // ffmpeg's arguments
    std::vector<std::string> convert; // kesconvert's, after INPUT OUTPUT
    int64_t frames;                   // the movie's chunks; 0 when it must fail
    unsigned rate;                    // the header's sample rate (0: not checked)
    std::string err;                  // kesconvert's standard error, exactly
};

void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<std::string> Video(const std::string& size, const std::string& rate,
                               const std::string& seconds) {
    return {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=" + rate + ":d=" + seconds};
}

std::vector<std::string> Tone(int rate, const std::string& seconds) {
    return {"-f", "lavfi", "-i", "sine=f=440:r=" + std::to_string(rate) + ":d=" + seconds};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class SourceTest : public testing::TestWithParam<SourceCase> {
  protected:
    void SetUp() override {
        if (!testing_support::FfmpegCommand())
            GTEST_SKIP() << "ffmpeg is needed to make the test videos";
    }
    std::vector<std::string> Names() const { return directory_.Names(); }
    testing_support::TempDirectory directory_;
};

TEST_P(SourceTest, ConvertsAndPlaysToItsEndOrFailsInOneLine) {
    const SourceCase& c = GetParam();
    std::string error;
    if (!c.make.empty()) {
        ASSERT_TRUE(MakeMedia(directory_.File(c.file), c.make, &error)) << error;
    }
    const std::string name = c.file;
    if (name == "truncated.mkv" || name == "damaged.ts") {
        // Cut at two thirds, or a run of noise over a third of it.
        std::string bytes = ReadFile(directory_.File(name));
        if (name == "truncated.mkv") {
            bytes.resize(bytes.size() * 2 / 3);
        } else {
            for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7)
                bytes[i] = static_cast<char>(i * 131);
        }
        testing_support::WriteFile(directory_.File(name), bytes);
    } else if (name == "cut.mkv" || name == "cut.mp3" || name == "cut.mp4") {
        // The Matroska file cut 50 bytes into its first cluster of frames, inside the first;
        // the MP3 inside the header its encoder wrote; the MP4 in half, before its index.
        std::string bytes = ReadFile(directory_.File(name));
        const size_t cut = name == "cut.mkv"   ? bytes.find("\x1F\x43\xB6\x75") + 50
                           : name == "cut.mp3" ? 100
                                               : bytes.size() / 2;
        ASSERT_LT(cut, bytes.size());
        bytes.resize(cut);
        testing_support::WriteFile(directory_.File(name), bytes);
    } else if (name == "unplaced.wav") {
        // The channel mask of the extensible format (20 bytes into its fields) cleared.
        std::string bytes = ReadFile(directory_.File(name));
        const size_t fields = bytes.find("fmt ") + 8;
        ASSERT_LT(fields + 24, bytes.size());
        bytes.replace(fields + 20, 4, 4, '\0');
        testing_support::WriteFile(directory_.File(name), bytes);
    } else if (name == "undecodable.mkv") {
        // Matroska names codecs in text: these two become names no decoder has.
        std::string bytes = ReadFile(directory_.File(name));
        for (const auto& [codec, unknown] :
             {std::pair<std::string, std::string>{"A_FLAC", "A_QQQQ"},
              {"V_MPEG4/ISO/ASP", "V_MPEG4/ISO/QQQ"}}) {
            if (const size_t at = bytes.find(codec); at != std::string::npos)
                bytes.replace(at, codec.size(), unknown);
        }
        testing_support::WriteFile(directory_.File(name), bytes);
    } else if (name == "empty.mp4") {
        testing_support::WriteFile(directory_.File(name), "");
    } else if (name == "rotated.mp4") {
        // The track header's display matrix (after 40 bytes of other fields) set to a phone's
        // quarter turn clockwise.
        std::string bytes = ReadFile(directory_.File(name));
        const size_t track = bytes.find("tkhd");
        ASSERT_NE(track, std::string::npos);
        const uint32_t matrix[9] = {0, 0x10000, 0, 0xFFFF0000u, 0, 0, 180u << 16, 0, 0x40000000};
        for (int i = 0; i < 9; ++i)
            for (int b = 0; b < 4; ++b)
                bytes[track + 4 + 40 + i * 4 + b] = static_cast<char>(matrix[i] >> (24 - 8 * b));
        testing_support::WriteFile(directory_.File(name), bytes);
    }
    const std::vector<std::string> before = Names();

    RunOptions run;
    run.arguments = {c.file, "movie.ksq", "--threads", "2"};
    run.arguments.insert(run.arguments.end(), c.convert.begin(), c.convert.end());
    run.directory = directory_.path();
    const RunResult converted = RunProgram(KES_CONVERT_BINARY, run);
    EXPECT_EQ(converted.err, c.err);
    EXPECT_EQ(converted.out, "");
    if (c.frames == 0) {
        EXPECT_EQ(converted.exit_code, 1);
        EXPECT_EQ(std::count(converted.err.begin(), converted.err.end(), '\n'), 1);
        EXPECT_EQ(Names(), before) << "a failed conversion left something behind";
        return;
    }
    ASSERT_EQ(converted.exit_code, 0) << converted.err;
    const std::string movie = ReadFile(directory_.File("movie.ksq"));
    ASSERT_GE(movie.size(), kHeader);
    const unsigned chunk = Word(movie, 6);
    if (c.rate != 0) {
        EXPECT_EQ(Word(movie, 4), c.rate);
    }
    ASSERT_EQ((movie.size() - kHeader) % (kFrame + chunk), 0u);
    EXPECT_EQ(static_cast<int64_t>((movie.size() - kHeader) / (kFrame + chunk)), c.frames);

    RunOptions play;
    play.arguments = {"movie.ksq"};
    play.directory = directory_.path();
    play.environment = {
        {"KESPC_CLOCK", "sim"}, {"KESPC_DISPLAY", "none"}, {"KESPC_KEYS", "n Enter"}};
    const RunResult played = RunProgram(testing_support::KesplayBinary(), play);
    EXPECT_EQ(played.exit_code, 0) << played.out;
    EXPECT_NE(played.out.find("Thanks for watching!"), std::string::npos) << played.out;
    EXPECT_NE(played.out.find("# of pauses during playback: 0"), std::string::npos) << played.out;
}

const std::string kNoSound = "kesconvert: source.mkv has no sound: the movie is silent\n";

const SourceCase kCases[] = {
    // Codecs and containers, each with its usual sound.
    {"h264_mp4_aac_stereo_48k",
     "source.mp4",
     Join({Video("320x240", "30000/1001", "2"),
           Tone(48000, "2"),
           {"-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}}),
     {},
     64,
     22058,
     ""},
    // The pictures start 25 ms in and the movie begins with them; the MP3's sound (with its
    // encoder's delay) ends at 1.305 s, 1.28 s after them: 32 frames.
    {"hevc_mkv_mp3_mono_44k",
     "source.mkv",
     Join({Video("320x240", "25", "1.28"),
           Tone(44100, "1.28"),
           {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-c:a",
            "libmp3lame"}}),
     {},
     32,
     22050,
     ""},
    {"vp9_opus_webm_5_1",
     "source.webm",
     Join({Video("320x240", "24", "1"),
           Tone(48000, "1"),
           {"-ac", "6", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
            "libopus"}}),
     {},
     24,
     22056,
     ""},
    {"mpeg4_avi_7_1_at_23_976",
     "source.avi",
     Join({Video("320x240", "24000/1001", "1.5"),
           Tone(44100, "1.5"),
           {"-ac", "8", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}}),
     {},
     40,
     22058,
     ""},
    {"mjpeg_without_sound_at_10",
     "source.mkv",
     Join({Video("320x240", "10", "1.2"), {"-c:v", "mjpeg"}}),
     {},
     24,
     22040,
     kNoSound},
    {"mpeg_ts_h264_mp2",
     "source.ts",
     Join({Video("320x240", "25", "1.28"),
           Tone(48000, "1.28"),
           {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "mp2"}}),
     {},
     32,
     22050,
     ""},
    {"animated_gif_at_10",
     "source.gif",
     Video("160x120", "10", "0.8"),
     {},
     16,
     22040,
     "kesconvert: source.gif has no sound: the movie is silent\n"},
    {"still_png",
     "source.png",
     Join({Video("160x120", "25", "0.04"), {"-frames:v", "1"}}),
     {},
     8,
     22050,
     "kesconvert: source.png has no sound: the movie is silent\n"},
    // A % in a name makes a numbered series of pictures of it (img%03d.png converts so), but a
    // file of that very name is that file: it was "No such file or directory".
    {"png_with_a_percent_in_its_name",
     "100%d.png",
     Join({Video("160x120", "25", "0.04"), {"-frames:v", "1", "-update", "1"}}),
     {},
     8,
     22050,
     "kesconvert: 100%d.png has no sound: the movie is silent\n"},
    {"numbered_series_of_pictures",
     "img%03d.png",
     Video("160x120", "25", "1"),
     {},
     32,
     22050,
     "kesconvert: img%03d.png has no sound: the movie is silent\n"},
    {"mp3_with_cover",
     "source.mp3",
     Join({Tone(44100, "1"),
           Video("160x160", "1", "1"),
           {"-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
            "attached_pic", "-frames:v", "1"}}),
     {},
     32,
     22050,
     ""},
    {"wav_sound_only", "source.wav", Tone(8000, "1.2"), {}, 32, 22050, ""},
    // Nine channels that say no places (a multitrack recording's WAV): mixed as their mean. The
    // mix was refused ("cannot mix its sound: Invalid argument") for want of a layout.
    {"nine_channels_without_places",
     "unplaced.wav",
     Join({Tone(48000, "1"),
           {"-filter_complex",
            "asplit=9[a][b][c][d][e][f][g][h][i];[a][b][c][d][e][f][g][h][i]amerge=inputs=9",
            "-c:a", "pcm_s16le"}}),
     {},
     32,
     22050,
     ""},
    // Rates: frame rates of phones and odd ones, sound from 8 to 192 kHz, output rates at both
    // ends of what the player plays.
    {"phone_30_01_fps",
     "source.mp4",
     Join({Video("320x240", "90000/2999", "1"),
           Tone(48000, "1"),
           {"-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}}),
     {},
     32,
     22057,
     ""},
    {"26_777_fps_192k",
     "source.mkv",
     Join({Video("320x240", "26777/1000", "1.2"),
           Tone(192000, "1.2"),
           {"-c:v", "ffv1", "-c:a", "pcm_s24le"}}),
     {},
     40,
     22037,
     ""},
    {"29_97_at_3922",
     "source.mkv",
     Join(
         {Video("160x120", "30000/1001", "1"), Tone(44100, "1"), {"-c:v", "ffv1", "-c:a", "flac"}}),
     {"--rate", "3922"},
     32,
     3926,
     "kesconvert: 3926 Hz: a Sound Blaster 16 or later (kesplay's default card) plays no slower "
     "than 5000 Hz, so there the movie runs 27% fast\n"},
    {"60_fps_at_45454_takes_the_nearest_rate",
     "source.mkv",
     Join(
         {Video("160x120", "60", "0.4"), Tone(8000, "0.4"), {"-c:v", "ffv1", "-c:a", "pcm_s16le"}}),
     {"--rate", "45454"},
     24,
     45420,
     "kesconvert: 45454 Hz at 60 frames a second moves outside what the player plays; 45420 Hz "
     "(757 samples a frame) is the nearest it plays\n"
     "kesconvert: 45420 Hz: a Sound Blaster 16 or later (kesplay's default card) plays no faster "
     "than 45000 Hz, so there the movie runs 1% slow\n"},
    {"3922_at_59_94_takes_the_nearest_rate",
     "source.mkv",
     Join({Video("160x120", "60000/1001", "0.4"),
           Tone(8000, "0.4"),
           {"-c:v", "ffv1", "-c:a", "pcm_s16le"}}),
     {"--rate", "3922", "--fps", "59.94"},
     24,
     3956,
     "kesconvert: 3922 Hz at 59.94 frames a second moves outside what the player plays; 3956 Hz "
     "(66 samples a frame) is the nearest it plays\n"
     "kesconvert: 3956 Hz: a Sound Blaster 16 or later (kesplay's default card) plays no slower "
     "than 5000 Hz, so there the movie runs 26% fast\n"},
    // A slow rate with a high sample rate: more samples a frame than the player takes, so the
    // longest chunk it takes, and the rate that gives.
    {"4_fps_at_45454_takes_the_longest_chunk",
     "source.mkv",
     Join({Video("160x120", "4", "2"), Tone(8000, "2"), {"-c:v", "ffv1", "-c:a", "pcm_s16le"}}),
     {"--rate", "45454", "--fps", "4"},
     8,
     32212,
     "kesconvert: 45454 Hz at 4 frames a second needs 11364 samples a frame, more than the "
     "player takes; 32212 Hz (8053 samples a frame) is the nearest it plays\n"
     "kesconvert: --fps 4 is below 20: with /q the player shows the movie at 20 frames a second, "
     "too fast\n"},
    {"variable_frame_rate",
     "source.mkv",
     Join({Video("160x120", "30", "1.2"),
           Tone(44100, "1.2"),
           {"-vf", "select='lt(mod(n,5),3)'", "-fps_mode", "vfr", "-c:v", "ffv1", "-c:a",
            "pcm_s16le"}}),
     {"--fps", "30"},
     40,
     22050,
     ""},
    // Below 20 a second: twice, three times the rate; --fps below 20 is kept, with a warning.
    {"7_5_fps_becomes_22_5",
     "source.mkv",
     Join({Video("160x120", "7.5", "1.6"),
           Tone(22050, "1.6"),
           {"-c:v", "ffv1", "-c:a", "pcm_s16le"}}),
     {},
     40,
     22050,
     ""},
    {"fps_below_20_kept_with_a_warning",
     "source.mkv",
     Join({Video("160x120", "10", "1.6"),
           Tone(22050, "1.6"),
           {"-c:v", "ffv1", "-c:a", "pcm_s16le"}}),
     {"--fps", "10"},
     16,
     22050,
     "kesconvert: --fps 10 is below 20: with /q the player shows the movie at 20 frames a second, "
     "too fast\n"},
    // 15.19 s at 29.97 is 455.2 frames: 456, whole segments already. The length is the point,
    // so the sharp picture, the quicker search, keeps the case short in a sanitizer build.
    {"phone_length_15_19_s_is_456_frames",
     "source.mp4",
     Join({Video("160x120", "30000/1001", "15.19"),
           Tone(48000, "15.19"),
           {"-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}}),
     {"--dither", "none"},
     456,
     22058,
     ""},
    {"3_s_at_fps_24_is_72_frames",
     "source.mp4",
     Join({Video("320x240", "30", "3"),
           Tone(48000, "3"),
           {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}}),
     {"--fps", "24"},
     72,
     22056,
     ""},
    // Pictures of every shape and depth.
    {"rotated_phone_video",
     "rotated.mp4",
     Join({Video("320x180", "25", "0.64"), {"-c:v", "libx264", "-preset", "ultrafast"}}),
     {},
     16,
     22050,
     "kesconvert: rotated.mp4 has no sound: the movie is silent\n"},
    {"anamorphic_dvd",
     "source.mkv",
     Join({Video("720x480", "25", "0.32"), {"-aspect", "16:9", "-c:v", "mpeg4"}}),
     {},
     8,
     22050,
     kNoSound},
    {"ten_bit_hevc",
     "source.mkv",
     Join({Video("320x240", "25", "0.32"),
           {"-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
            "log-level=error"}}),
     {},
     8,
     22050,
     kNoSound},
    {"tiny_at_4_fps",
     "source.mkv",
     Join({Video("16x16", "4", "2"), {"-c:v", "ffv1"}}),
     {},
     40,
     22040,
     kNoSound},
    // A picture scaled to a sliver a sample or two across (or down): the scaler's buffers must
    // still hold what it reads and writes in whole vectors.
    {"tall_and_narrow",
     "source.mkv",
     Join({Video("16x3000", "25", "0.32"), {"-c:v", "ffv1"}}),
     {},
     8,
     22050,
     kNoSound},
    {"wide_and_flat",
     "source.mkv",
     Join({Video("8000x4", "25", "0.32"), {"-c:v", "ffv1"}}),
     {},
     8,
     22050,
     kNoSound},
    {"four_k",
     "source.mkv",
     Join({Video("3840x2160", "25", "0.16"), {"-c:v", "mjpeg", "-q:v", "10"}}),
     {},
     8,
     22050,
     kNoSound},
    // Damaged files: what can be read converts; what cannot fails in one line.
    {"damaged_ts",
     "damaged.ts",
     Join({Video("320x240", "25", "2.56"),
           Tone(48000, "2.56"),
           {"-c:v", "mpeg2video", "-c:a", "mp2"}}),
     {},
     64,
     22050,
     ""},
    // Cut at two thirds: the pictures up to 1.88 s can be read, 48 frames.
    {"truncated_mkv",
     "truncated.mkv",
     Join({Video("320x240", "25", "3"), Tone(48000, "3"), {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}}),
     {},
     48,
     22050,
     ""},
    // Streams in a codec no decoder here reads (their codec names made unknown after they are
    // written): sound that cannot be decoded leaves the movie silent, and says why; another
    // sound stream beside it is taken; video that cannot be decoded is refused, not taken for
    // a sound file.
    {"sound_that_cannot_be_decoded",
     "undecodable.mkv",
     Join({Video("160x120", "25", "1"), Tone(44100, "1"), {"-c:v", "ffv1", "-c:a", "flac"}}),
     {},
     32,
     22050,
     "kesconvert: undecodable.mkv: its sound cannot be decoded here (an unknown codec): the "
     "movie is silent\n"},
    {"the_sound_that_can_be_decoded",
     "undecodable.mkv",
     Join({Video("160x120", "25", "1"),
           Tone(44100, "1"),
           Tone(44100, "1"),
           {"-map", "0", "-map", "1", "-map", "2", "-c:v", "ffv1", "-c:a:0", "flac", "-c:a:1",
            "mp2"}}),
     {},
     32,
     22050,
     ""},
    {"a_sound_file_that_cannot_be_decoded",
     "undecodable.mkv",
     Join({Tone(44100, "1"), {"-c:a", "flac"}}),
     {},
     0,
     0,
     "kesconvert: undecodable.mkv: its sound cannot be decoded here (an unknown codec)\n"},
    {"video_that_cannot_be_decoded",
     "undecodable.mkv",
     Join({Video("160x120", "25", "1"), Tone(44100, "1"), {"-c:v", "mpeg4", "-c:a", "mp2"}}),
     {},
     0,
     0,
     "kesconvert: undecodable.mkv: its video cannot be decoded here (an unknown codec)\n"},
    // Cut before anything could be decoded: said so, not as a stretch the user never asked for
    // nor in the reader's own word for it.
    {"cut_before_its_first_picture",
     "cut.mkv",
     Join({Video("160x120", "25", "1"),
           Tone(44100, "1"),
           {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}}),
     {},
     0,
     0,
     "kesconvert: cut.mkv: no picture in it could be decoded\n"},
    {"mp4_cut_short",
     "cut.mp4",
     Join({Video("160x120", "25", "1"),
           Tone(44100, "1"),
           {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}}),
     {},
     0,
     0,
     "kesconvert: cut.mp4: an MP4 or MOV file whose index is missing or cut (most keep it at "
     "their end): cut short, or still being written\n"},
    {"mp3_cut_in_its_header",
     "cut.mp3",
     Tone(44100, "1"),
     {},
     0,
     0,
     "kesconvert: cut.mp3: not a video file that can be read (Invalid argument)\n"},
    {"empty_file",
     "empty.mp4",
     {},
     {},
     0,
     0,
     "kesconvert: empty.mp4: not a video file that can be read\n"},
    {"missing_file",
     "missing.mp4",
     {},
     {},
     0,
     0,
     "kesconvert: missing.mp4: No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Kesconvert, SourceTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SourceCase>& info) {
                             return std::string(info.param.name);
                         });

// Sound and pictures together: flashes of white and beeps at the same instants, at the frame
// and sample rates of cameras and phones, in a sound stream that starts late and has a gap, with
// and without --start. In the movie each beep's first loud sample is within half a frame of the
// start of its flash's chunk.
struct SyncCase {
    const char* name;
    const char* frame_rate; // as ffmpeg takes it
    double fps;
    int sample_rate;
};

void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

// Where a movie's flashes start (frames: any screen not the first's black) and its beeps
// (samples: the first loud one after a chunk's length of quiet).
struct FlashesAndBeeps {
    size_t chunk = 0;
    std::vector<size_t> flash_frames, beep_samples;
};

FlashesAndBeeps FindFlashesAndBeeps(const std::string& movie) {
    FlashesAndBeeps found;
    if (movie.size() < kHeader)
        return found;
    const size_t chunk = found.chunk = Word(movie, 6), stride = kFrame + chunk;
    const std::string black = movie.substr(kHeader, kFrame);
    bool lit = false, loud = false;
    size_t quiet_run = 0;
    for (size_t frame = 0; kHeader + (frame + 1) * stride <= movie.size(); ++frame) {
        const size_t at = kHeader + frame * stride;
        const bool white = movie.compare(at, kFrame, black) != 0;
        if (white && !lit)
            found.flash_frames.push_back(frame);
        lit = white;
        for (size_t i = 0; i < chunk; ++i) {
            const bool sample_loud =
                std::abs(static_cast<uint8_t>(movie[at + kFrame + i]) - 127) > 40;
            if (sample_loud && !loud)
                found.beep_samples.push_back(frame * chunk + i);
            quiet_run = sample_loud ? 0 : quiet_run + 1;
            loud = sample_loud || (loud && quiet_run < chunk);
        }
    }
    return found;
}

class SyncTest : public testing::TestWithParam<SyncCase> {
  protected:
    void SetUp() override {
        if (!testing_support::FfmpegCommand())
            GTEST_SKIP() << "ffmpeg is needed to make the test videos";
    }
    testing_support::TempDirectory directory_;
};

TEST_P(SyncTest, EachBeepStartsWithItsFlash) {
    const SyncCase& c = GetParam();
    // Flashes at source pictures 1 s, 2.6 s and 4.2 s in; the sound starts 0.5 s late and has
    // nothing from 3.0 s to 3.8 s.
    const int flashes[] = {static_cast<int>(std::lround(1.0 * c.fps)),
                           static_cast<int>(std::lround(2.6 * c.fps)),
                           static_cast<int>(std::lround(4.2 * c.fps))};
    std::string lit = "0", beep = "0";
    for (int n : flashes) {
        lit += "+between(n," + std::to_string(n) + "," + std::to_string(n + 2) + ")";
        const double t = n / c.fps - 0.5; // in the sound stream's own time
        beep = "if(between(t," + std::to_string(t) + "," + std::to_string(t + 0.1) +
               "),0.8*sin(2*PI*800*t)," + beep + ")";
    }
    std::string error;
    ASSERT_TRUE(MakeMedia(directory_.File("flash.mkv"),
                          {"-f", "lavfi", "-i",
                           "color=black:s=160x120:r=" + std::string(c.frame_rate) +
                               ":d=5,drawbox=w=160:h=120:color=white:t=fill:enable='" + lit + "'",
                           "-itsoffset", "0.5", "-f", "lavfi", "-i",
                           "aevalsrc='" + beep + "':s=" + std::to_string(c.sample_rate) +
                               ":d=4.5,aselect='not(between(t,2.5,3.3))'",
                           "-map", "0", "-map", "1", "-c:v", "ffv1", "-c:a", "pcm_s16le"},
                          &error))
        << error;
    for (const std::string start : {"0", "1.3"}) {
        SCOPED_TRACE("--start " + start);
        RunOptions run;
        run.arguments = {"flash.mkv", "flash.ksq", "--threads", "2", "--start", start};
        run.directory = directory_.path();
        const RunResult converted = RunProgram(KES_CONVERT_BINARY, run);
        ASSERT_EQ(converted.exit_code, 0) << converted.err;
        const FlashesAndBeeps found = FindFlashesAndBeeps(ReadFile(directory_.File("flash.ksq")));
        const size_t chunk = found.chunk;
        const std::vector<size_t>&flash_frames = found.flash_frames,
              &beep_samples = found.beep_samples;
        const size_t expected = start == "0" ? 3 : 2;
        ASSERT_EQ(flash_frames.size(), expected);
        ASSERT_EQ(beep_samples.size(), expected);
        for (size_t i = 0; i < expected; ++i) {
            const double offset =
                static_cast<double>(beep_samples[i]) - static_cast<double>(flash_frames[i] * chunk);
            EXPECT_LE(std::abs(offset), chunk / 2.0)
                << "beep " << i << " is " << offset / static_cast<double>(chunk)
                << " frames from its flash";
            // And closer than that: the frames fall on the pictures' own times.
            EXPECT_LE(std::abs(offset) / (static_cast<double>(chunk) * c.fps), 0.002)
                << "beep " << i << " is " << offset / static_cast<double>(chunk)
                << " frames from its flash";
            RecordProperty("beep" + std::to_string(i) + "_start" + start + "_offset_frames",
                           std::to_string(offset / static_cast<double>(chunk)));
        }
    }
}

const SyncCase kSyncCases[] = {
    {"fps_23_976_at_8000", "24000/1001", 24000.0 / 1001, 8000},
    {"fps_23_976_at_44100", "24000/1001", 24000.0 / 1001, 44100},
    {"fps_23_976_at_48000", "24000/1001", 24000.0 / 1001, 48000},
    {"fps_26_777_at_8000", "26777/1000", 26.777, 8000},
    {"fps_26_777_at_44100", "26777/1000", 26.777, 44100},
    {"fps_26_777_at_48000", "26777/1000", 26.777, 48000},
    {"fps_29_97_at_8000", "30000/1001", 30000.0 / 1001, 8000},
    {"fps_29_97_at_44100", "30000/1001", 30000.0 / 1001, 44100},
    {"fps_29_97_at_48000", "30000/1001", 30000.0 / 1001, 48000},
    {"fps_59_94_at_8000", "60000/1001", 60000.0 / 1001, 8000},
    {"fps_59_94_at_44100", "60000/1001", 60000.0 / 1001, 44100},
    {"fps_59_94_at_48000", "60000/1001", 60000.0 / 1001, 48000},
};

INSTANTIATE_TEST_SUITE_P(Kesconvert, SyncTest, testing::ValuesIn(kSyncCases),
                         [](const testing::TestParamInfo<SyncCase>& info) {
                             return std::string(info.param.name);
                         });

// `joined` (files joined end to end) written as joined.ts in `directory` and converted to
// joined.ksq there.
RunResult ConvertJoined(const testing_support::TempDirectory& directory,
                        const std::string& joined) {
    testing_support::WriteFile(directory.File("joined.ts"), joined);
    RunOptions run;
    run.arguments = {"joined.ts", "joined.ksq", "--threads", "2"};
    run.directory = directory.path();
    return RunProgram(KES_CONVERT_BINARY, run);
}

// A transport stream whose clock starts again part way (two recordings joined end to end, or a
// broadcast cut): the second part follows the first, its sound with its pictures, instead of
// falling on top of the first and being dropped as overlap.
TEST(JoinedStreams, ATransportStreamWhoseClockStartsAgainGoesOnWhereItWas) {
    if (!testing_support::FfmpegCommand())
        GTEST_SKIP() << "ffmpeg is needed to make the test videos";
    testing_support::TempDirectory directory;
    // Each part 2 s at 25 fps with a flash at picture 25 and a beep at 1 s; each starts its
    // clock where the muxer starts every file.
    std::string error, joined;
    for (const char* part : {"first.ts", "second.ts"}) {
        ASSERT_TRUE(MakeMedia(directory.File(part),
                              {"-f", "lavfi", "-i",
                               "color=black:s=160x120:r=25:d=2,drawbox=w=160:h=120:color=white:"
                               "t=fill:enable='between(n,25,26)'",
                               "-f", "lavfi", "-i",
                               "aevalsrc='if(between(t,1,1.1),0.8*sin(2*PI*800*t),0)':s=48000:d=2",
                               "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"},
                              &error))
            << error;
        joined += ReadFile(directory.File(part));
    }
    const RunResult converted = ConvertJoined(directory, joined);
    ASSERT_EQ(converted.exit_code, 0) << converted.err;
    const std::string movie = ReadFile(directory.File("joined.ksq"));
    const FlashesAndBeeps found = FindFlashesAndBeeps(movie);
    ASSERT_GT(found.chunk, 0u);
    // 4 s at 25 fps, padded to whole segments of 8 frames.
    EXPECT_EQ((movie.size() - kHeader) / (kFrame + found.chunk), 104u);
    ASSERT_EQ(found.flash_frames.size(), 2u);
    ASSERT_EQ(found.beep_samples.size(), 2u);
    EXPECT_EQ(found.flash_frames[0], 25u);
    EXPECT_EQ(found.flash_frames[1], 75u);
    for (size_t i = 0; i < 2; ++i) {
        const double offset = static_cast<double>(found.beep_samples[i]) -
                              static_cast<double>(found.flash_frames[i] * found.chunk);
        EXPECT_LE(std::abs(offset), found.chunk / 2.0)
            << "beep " << i << " is " << offset / static_cast<double>(found.chunk)
            << " frames from its flash";
    }
}

// Sound whose channels change part way (a programme in 5.1 after one in mono): each part is
// mixed as it is, not read with the first part's layout (the mono part's one plane read as six
// overran it; the 5.1 part read as mono was only its silent front left).
TEST(JoinedStreams, SoundWhoseChannelsChangePartWayIsMixedAsItComes) {
    if (!testing_support::FfmpegCommand())
        GTEST_SKIP() << "ffmpeg is needed to make the test videos";
    testing_support::TempDirectory directory;
    std::string error;
    for (const char* channels : {"1", "6"}) {
        // A tone from the middle alone: mixed down, five point one keeps it.
        ASSERT_TRUE(MakeMedia(
            directory.File(std::string(channels) + ".ts"),
            Join({Video("160x120", "25", "1"),
                  Tone(48000, "1"),
                  {"-ac", channels, "-c:v", "mpeg2video", "-c:a", "ac3", "-f", "mpegts"}}),
            &error))
            << error;
    }
    for (const auto& [first, second] : {std::pair{"1", "6"}, std::pair{"6", "1"}}) {
        SCOPED_TRACE(std::string(first) + " channels, then " + second);
        const RunResult converted =
            ConvertJoined(directory, ReadFile(directory.File(std::string(first) + ".ts")) +
                                         ReadFile(directory.File(std::string(second) + ".ts")));
        ASSERT_EQ(converted.exit_code, 0) << converted.err;
        const std::string movie = ReadFile(directory.File("joined.ksq"));
        ASSERT_GE(movie.size(), kHeader);
        const size_t chunk = Word(movie, 6), stride = kFrame + chunk;
        // 2 s at 25 fps, padded to whole segments of 8 frames.
        ASSERT_EQ((movie.size() - kHeader) / stride, 56u);
        // Every frame of both parts has its tone (the first and last few left out: the codec's
        // own delay and the join).
        for (size_t frame = 2; frame < 48; ++frame) {
            if (frame >= 23 && frame <= 27)
                continue;
            int loudest = 0;
            for (size_t i = 0; i < chunk; ++i)
                loudest = std::max(
                    loudest,
                    std::abs(static_cast<uint8_t>(movie[kHeader + frame * stride + kFrame + i]) -
                             127));
            EXPECT_GE(loudest, 3) << "frame " << frame << " is silent";
        }
    }
}

} // namespace
