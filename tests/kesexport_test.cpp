// kesexport, black box: the real kesexport, with no ffmpeg on its PATH and no kesplay beside it;
// what it writes is decoded back with FFmpeg's libraries.
#include "player_fixture.h"
#include "process_runner.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDirectory;
using testing_support::WriteFile;

constexpr int kChunks = 48; // 1.6 s at 30 frames a second
constexpr uint16_t kChunkSize = 735;
constexpr uint16_t kSampleRate = 22050;
constexpr int kLoudChunk = 10;

// Every cell of frame k a full block in its own colour, never black, so each frame is told by
// any pixel; silence but for one loud chunk, so the sound's place can be found.
uint8_t FrameColour(int frame) {
    return static_cast<uint8_t>(1 + frame % 15);
}

std::string Movie(uint16_t chunk_size = kChunkSize, int chunks = kChunks) {
    std::string bytes = player_testing::MovieHeaderBytes(kSampleRate, chunk_size);
    for (int chunk = 0; chunk < chunks; ++chunk) {
        for (int cell = 0; cell < 1000; ++cell) {
            bytes += static_cast<char>(0xDB);
            bytes += static_cast<char>(FrameColour(chunk));
        }
        for (int sample = 0; sample < chunk_size; ++sample) {
            const bool high = sample / 10 % 2 == 0;
            bytes += static_cast<char>(chunk != kLoudChunk ? 0x80 : high ? 0xE0 : 0x20);
        }
    }
    return bytes;
}

uint32_t CgaColour(uint8_t index) {
    static constexpr uint32_t kPalette[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
    };
    return kPalette[index];
}

// Colours through a 4:2:0 encoding come back within a few levels.
bool NearColour(uint32_t seen, uint32_t wanted, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>(seen >> shift & 0xFF);
        const int b = static_cast<int>(wanted >> shift & 0xFF);
        if (std::abs(a - b) > tolerance)
            return false;
    }
    return true;
}

// What a video file holds, decoded: each stream's codec and format, and the content.
struct DecodedStream {
    std::string codec;
    std::string pixel_format; // video
    int width = 0, height = 0;
    std::string frame_rate; // "30/1"
    int sample_rate = 0;    // audio
    double duration = 0;    // seconds, as the container says
    int frames = 0;
};

struct DecodedVideo {
    std::string error;                            // empty when the file decoded whole
    std::map<std::string, DecodedStream> streams; // by "video", "audio"
    std::vector<uint32_t> middle_colours;         // of each picture, 0xRRGGBB
    std::vector<uint32_t> colours_seen;           // every colour of every picture, once each
    std::vector<int16_t> sound;                   // mono at 48 kHz
    double sound_start = 0; // seconds from the first picture to the first sample, by timestamps
};

void AddColour(std::vector<uint32_t>& colours, uint32_t colour) {
    if (std::find(colours.begin(), colours.end(), colour) == colours.end())
        colours.push_back(colour);
}

DecodedVideo Decode(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR);
    DecodedVideo decoded;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        decoded.error = "cannot open " + path;
        avformat_close_input(&format);
        return decoded;
    }
    std::vector<AVCodecContext*> codecs(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        codecs[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(codecs[i], stream->codecpar);
        // The encoder's priming samples come out with the side data saying how many, so the
        // first real sample's time is known (below), not left at the packet's.
        codecs[i]->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        avcodec_open2(codecs[i], codec, nullptr);
        const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        DecodedStream& info = decoded.streams[video ? "video" : "audio"];
        info.codec = avcodec_get_name(stream->codecpar->codec_id);
        info.width = stream->codecpar->width;
        info.height = stream->codecpar->height;
        if (video) {
            const char* name =
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format));
            info.pixel_format = name ? name : "";
            info.frame_rate = std::to_string(stream->r_frame_rate.num) + "/" +
                              std::to_string(stream->r_frame_rate.den);
        }
        info.sample_rate = stream->codecpar->sample_rate;
        if (stream->duration != AV_NOPTS_VALUE)
            info.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        else
            info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    SwsContext* to_rgb = nullptr;
    SwrContext* to_mono = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::optional<double> first_picture, first_sample;
    const auto take = [&](unsigned index) {
        AVCodecContext* codec = codecs[index];
        while (avcodec_receive_frame(codec, frame) >= 0) {
            double time = static_cast<double>(frame->best_effort_timestamp) *
                          av_q2d(format->streams[index]->time_base);
            int skip = 0;
            if (const AVFrameSideData* side =
                    av_frame_get_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES);
                side && side->size >= 4) {
                std::memcpy(&skip, side->data, 4);
                skip = std::clamp(skip, 0, frame->nb_samples);
                time += static_cast<double>(skip) / frame->sample_rate;
            }
            std::optional<double>& first =
                codec->codec_type == AVMEDIA_TYPE_VIDEO ? first_picture : first_sample;
            if (!first)
                first = time;
            if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
                ++decoded.streams["video"].frames;
                to_rgb = sws_getCachedContext(to_rgb, frame->width, frame->height,
                                              static_cast<AVPixelFormat>(frame->format),
                                              frame->width, frame->height, AV_PIX_FMT_RGB24,
                                              SWS_POINT, nullptr, nullptr, nullptr);
                std::vector<uint8_t> rgb(static_cast<size_t>(frame->width) * frame->height * 3);
                uint8_t* planes[1] = {rgb.data()};
                const int strides[1] = {frame->width * 3};
                sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
                const auto at = [&](size_t pixel) {
                    return static_cast<uint32_t>(rgb[3 * pixel] << 16 | rgb[3 * pixel + 1] << 8 |
                                                 rgb[3 * pixel + 2]);
                };
                decoded.middle_colours.push_back(
                    at(static_cast<size_t>(frame->height / 2) * frame->width + frame->width / 2));
                uint32_t last = 0xFFFFFFFFu;
                for (size_t pixel = 0; pixel < rgb.size() / 3; ++pixel)
                    if (at(pixel) != last)
                        AddColour(decoded.colours_seen, last = at(pixel));
            } else {
                ++decoded.streams["audio"].frames;
                if (!to_mono) {
                    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                    swr_alloc_set_opts2(&to_mono, &mono, AV_SAMPLE_FMT_S16, 48000,
                                        &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0,
                                        nullptr);
                    swr_init(to_mono);
                }
                std::vector<int16_t> samples(static_cast<size_t>(frame->nb_samples) * 2 + 64);
                uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
                const int made = swr_convert(to_mono, out, static_cast<int>(samples.size()),
                                             const_cast<const uint8_t**>(frame->extended_data),
                                             frame->nb_samples);
                // The sound is at 48 kHz already: a skipped sample is one made.
                const int kept = std::max(made - skip, 0);
                decoded.sound.insert(decoded.sound.end(), samples.begin() + (made - kept),
                                     samples.begin() + (made - kept) + kept);
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (avcodec_send_packet(codecs[index], packet) < 0)
            decoded.error = "a packet does not decode";
        av_packet_unref(packet);
        take(index);
    }
    for (unsigned i = 0; i < codecs.size(); ++i) {
        avcodec_send_packet(codecs[i], nullptr);
        take(i);
    }
    if (first_picture && first_sample)
        decoded.sound_start = *first_sample - *first_picture;
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(to_rgb);
    swr_free(&to_mono);
    for (AVCodecContext*& codec : codecs)
        avcodec_free_context(&codec);
    avformat_close_input(&format);
    return decoded;
}

class KesexportTest : public testing::Test {
  protected:
    void SetUp() override {
        WriteFile(movie_, Movie());
        // kesexport alone in a directory, run with a PATH that holds nothing: it needs neither
        // kesplay beside it nor an ffmpeg program.
        std::filesystem::create_directory(alone_);
        std::filesystem::copy_file(KES_EXPORT_BINARY, kesexport_);
        std::filesystem::permissions(kesexport_, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }

    RunResult Export(const std::string& video, const std::vector<std::string>& options,
                     std::map<std::string, std::string> environment = {}) {
        RunOptions run;
        run.arguments = {movie_, video};
        run.arguments.insert(run.arguments.end(), options.begin(), options.end());
        environment.emplace("PATH", alone_);
        run.environment = environment;
        return RunProgram(kesexport_, run);
    }

    TempDirectory directory_;
    const std::string movie_ = directory_.File("movie.dat");
    const std::string alone_ = directory_.File("alone");
    const std::string kesexport_ = alone_ + "/kesexport";
};

// Seconds from the first screen of the movie to the loud chunk's first sound, in the
// recordings of kesplay itself: the truth that the export must keep.
std::optional<double> LoudSoundAfterFirstFrame(const std::string& movie) {
    TempDirectory recording;
    RunOptions run;
    // A DOS command line: a path that starts with "/" would be a switch.
    const std::filesystem::path path(movie);
    run.arguments = {path.filename().string()};
    run.directory = path.parent_path().string();
    run.environment = {{"KESPC_KEYS", "n Enter"}, {"KESPC_RECORD", recording.path()}};
    const RunResult result = RunProgram(KES_PLAY_BINARY, run);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;

    std::optional<int64_t> first_frame_ns;
    for (const pc::ScreenRecord& record :
         player_testing::ReadScreenRecords(recording.File("screen.bin"))) {
        if (!first_frame_ns && record.columns == 40 && record.cells[0] == 0xDB &&
            record.cells[1] == FrameColour(0))
            first_frame_ns = record.time.nanoseconds();
    }
    if (!first_frame_ns)
        return std::nullopt;

    int last = 0;
    for (const auto& entry : std::filesystem::directory_iterator(recording.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("audio-"))
            last = std::max(last, std::atoi(name.c_str() + 6));
    }
    const std::string wav = ReadFile(recording.File("audio-" + std::to_string(last) + ".wav"));
    const auto u32 = [&wav](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, wav.data() + at, 4);
        return value;
    };
    const size_t data = wav.find("data");
    if (wav.size() < 44 || data == std::string::npos)
        return std::nullopt;
    const size_t time = wav.find("mtim", data + 8 + u32(data + 4));
    if (time == std::string::npos)
        return std::nullopt;
    int64_t start_ns = 0;
    std::memcpy(&start_ns, wav.data() + time + 8, 8);
    size_t loud = 0;
    while (loud < u32(data + 4) && static_cast<uint8_t>(wav[data + 8 + loud]) != 0xE0)
        ++loud;
    return (static_cast<double>(start_ns - *first_frame_ns) +
            static_cast<double>(loud) * 1e9 / u32(24)) /
           1e9;
}

// Where the loud chunk is first heard in the decoded sound, in seconds.
std::optional<double> LoudSoundAt(const std::vector<int16_t>& sound) {
    for (size_t at = 0; at < sound.size(); ++at)
        if (std::abs(sound[at]) >= 8000)
            return static_cast<double>(at) / 48000.0;
    return std::nullopt;
}

// Each kind of file with sound: every frame in order with its colour, and the sound in its
// place, against the player's own recording.
TEST_F(KesexportTest, VideoShowsEveryFrameInOrderWithItsSoundInPlace) {
    const std::optional<double> truth = LoudSoundAfterFirstFrame(movie_);
    ASSERT_TRUE(truth) << "kesplay's own recording has no first frame or no sound";
    const struct {
        const char* file;
        const char* video_codec;
        const char* audio_codec;
        int tolerance; // levels per channel the colours may move by in 4:2:0
    } kinds[] = {
        {"movie.mp4", "h264", "aac", 12},
        {"movie.mkv", "h264", "aac", 12},
        {"movie.webm", "vp9", "opus", 16},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.file);
        const std::string video = directory_.File(kind.file);
        const RunResult result = Export(video, {});
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind("kesexport: wrote " + video + ": ", 0), 0u) << result.out;

        const DecodedVideo decoded = Decode(video);
        ASSERT_EQ(decoded.error, "");
        DecodedStream v = decoded.streams.at("video");
        EXPECT_EQ(v.codec, kind.video_codec);
        EXPECT_EQ(v.pixel_format, "yuv420p");
        EXPECT_EQ(v.width, 640);
        EXPECT_EQ(v.height, 480);
        EXPECT_EQ(v.frame_rate, "30/1");
        // The card plays the last chunks out before the player leaves the movie's mode; the
        // last frame stays up meanwhile.
        EXPECT_GE(v.frames, kChunks);
        EXPECT_LE(v.frames, kChunks + 6);
        ASSERT_EQ(decoded.middle_colours.size(), static_cast<size_t>(v.frames));
        for (int frame = 0; frame < v.frames; ++frame) {
            const uint32_t wanted = CgaColour(FrameColour(std::min(frame, kChunks - 1)));
            EXPECT_TRUE(NearColour(decoded.middle_colours[frame], wanted, kind.tolerance))
                << "frame " << frame << ": " << std::hex << decoded.middle_colours[frame] << " for "
                << wanted;
        }
        ASSERT_EQ(decoded.streams.count("audio"), 1u);
        EXPECT_EQ(decoded.streams.at("audio").codec, kind.audio_codec);
        EXPECT_EQ(decoded.streams.at("audio").sample_rate, 48000);
        // Timed as a player times them: an encoder's priming samples come before the start.
        EXPECT_NEAR(decoded.sound_start + decoded.sound.size() / 48000.0, v.frames / 30.0, 0.03);
        const std::optional<double> loud = LoudSoundAt(decoded.sound);
        ASSERT_TRUE(loud) << "the loud chunk is not heard";
        EXPECT_NEAR(decoded.sound_start + *loud, *truth, 0.005);
    }
}

TEST_F(KesexportTest, QuietExportAtTwiceTheRateShowsEachFrameTwiceWithoutSound) {
    const std::string video = directory_.File("quiet.mkv");
    const RunResult result = Export(video, {"--quiet", "--fps", "60", "--scale", "1"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "kesexport: wrote " + video + ": " + std::to_string(2 * kChunks) +
                              " frames at 60 fps, 320x240, 1.60 s, no sound\n");

    const DecodedVideo decoded = Decode(video);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.streams.count("audio"), 0u);
    const DecodedStream& v = decoded.streams.at("video");
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.frame_rate, "60/1");
    // Paced by the timer the player leaves the movie as soon as its last frame is up; that
    // frame still gets its whole period.
    EXPECT_EQ(v.frames, 2 * kChunks);
    ASSERT_EQ(decoded.middle_colours.size(), static_cast<size_t>(2 * kChunks));
    for (int frame = 0; frame < 2 * kChunks; ++frame) {
        const uint32_t wanted = CgaColour(FrameColour(frame / 2));
        EXPECT_TRUE(NearColour(decoded.middle_colours[frame], wanted, 12))
            << "frame " << frame << ": " << std::hex << decoded.middle_colours[frame] << " for "
            << wanted;
    }
}

// kesplay plays whole segments only (8 chunks, fewer where 8 would pass 64 KiB): a movie shorter
// than one (kesmux writes them) is said to be so at once, and one segment of large chunks
// exports. The short one said "the movie's first frame never appeared on the screen".
TEST_F(KesexportTest, AMovieShorterThanOneSegmentIsSaidToBe) {
    WriteFile(movie_, Movie(kChunkSize, 7));
    const std::string video = directory_.File("short.mp4");
    const RunResult short_one = Export(video, {"--quiet"});
    EXPECT_EQ(short_one.exit_code, 1);
    EXPECT_EQ(short_one.err, "kesexport: " + movie_ +
                                 ": kesplay shows a movie 8 frames at a time, and this one has "
                                 "7: there is nothing to export\n");
    EXPECT_FALSE(std::filesystem::exists(video));
    // 8053 samples a chunk: segments of 4.
    WriteFile(movie_, Movie(8053, 4));
    const RunResult large = Export(video, {});
    EXPECT_EQ(large.exit_code, 0) << large.err;
    EXPECT_EQ(Decode(video).streams.at("video").frames, 4);
}

// A GIF holds the 16 colours exactly: its global table is the palette, every pixel of every
// picture is one of them, and each frame shows its own.
TEST_F(KesexportTest, GifShowsTheMovieInExactlyTheSixteenColours) {
    constexpr int kGifChunks = 32;
    // A movie that shows every colour, with text in it: bands of 'A' in colour c on (c ^ 7) & 7,
    // the colours moving down a row each frame.
    std::string bytes = player_testing::MovieHeaderBytes(kSampleRate, kChunkSize);
    for (int chunk = 0; chunk < kGifChunks; ++chunk) {
        for (int cell = 0; cell < 1000; ++cell) {
            const int colour = (cell / 40 + chunk) % 16;
            bytes += 'A';
            bytes += static_cast<char>(colour | ((colour ^ 7) & 7) << 4);
        }
        bytes += std::string(kChunkSize, static_cast<char>(0x80));
    }
    WriteFile(movie_, bytes);
    const std::string video = directory_.File("movie.gif");
    // Paced by the timer, one picture a frame.
    const RunResult result = Export(video, {"--scale", "1", "--quiet"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "kesexport: wrote " + video + ": " + std::to_string(kGifChunks) +
                              " frames at 30 fps, 320x240, 1.07 s, no sound\n");

    const std::string gif = ReadFile(video);
    ASSERT_GE(gif.size(), 13u + 16 * 3);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    const uint8_t packed = static_cast<uint8_t>(gif[10]);
    ASSERT_TRUE(packed & 0x80) << "no global colour table";
    ASSERT_GE(2 << (packed & 7), 16);
    for (int i = 0; i < 16; ++i) {
        const auto* entry = reinterpret_cast<const uint8_t*>(gif.data() + 13 + 3 * i);
        EXPECT_EQ(static_cast<uint32_t>(entry[0] << 16 | entry[1] << 8 | entry[2]), CgaColour(i))
            << "entry " << i;
    }

    const DecodedVideo decoded = Decode(video);
    ASSERT_EQ(decoded.error, "");
    const DecodedStream& v = decoded.streams.at("video");
    EXPECT_EQ(v.codec, "gif");
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(decoded.streams.count("audio"), 0u);
    ASSERT_EQ(v.frames, kGifChunks);
    EXPECT_EQ(decoded.colours_seen.size(), 16u);
    for (uint32_t colour : decoded.colours_seen) {
        bool in_palette = false;
        for (int i = 0; i < 16; ++i)
            in_palette = in_palette || colour == CgaColour(i);
        EXPECT_TRUE(in_palette) << std::hex << colour;
    }
    // The middle of the picture is scan line 4 of row 12, the band of colour (12 + frame) % 16,
    // and column 20's first pixel: the left end of the A's bar, foreground.
    for (int frame = 0; frame < v.frames; ++frame)
        EXPECT_EQ(decoded.middle_colours[frame], CgaColour((12 + frame) % 16)) << "frame " << frame;
}

TEST_F(KesexportTest, FailuresSayWhyAndLeaveTheOutputAlone) {
    const std::string video = directory_.File("movie.mp4");
    const std::string no_audio = directory_.File("no-audio.dat");
    WriteFile(no_audio, Movie(0));
    // A damaged header: no sample rate, so no frame rate (the video's rate was divided by it).
    const std::string no_rate = directory_.File("no-rate.dat");
    WriteFile(no_rate, player_testing::MovieHeaderBytes(0, kChunkSize) + Movie().substr(12));
    WriteFile(directory_.File("notes.txt"), "Not a movie at all, but as long as a header.\n");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string expected; // in standard error
        std::map<std::string, std::string> environment = {};
    } cases[] = {
        {"missing movie",
         {directory_.File("none.dat"), video},
         "kesexport: " + directory_.File("none.dat") + ": No such file or directory\n"},
        // The player refused it with two lines: "kesplay failed" and its "Fatal #127".
        {"not a movie",
         {directory_.File("notes.txt"), video},
         "kesexport: " + directory_.File("notes.txt") +
             ": not a movie file (kesconvert makes one of a video)\n"},
        {"kesplay refuses the movie",
         {no_audio, video},
         "kesexport: kesplay failed (exit code 127):\n  Fatal #127: "},
        {"no sample rate",
         {no_rate, video},
         "kesexport: " + no_rate +
             ": the header gives a sample rate of 0, so its frames have no "
             "length\n"},
        {"no output directory",
         {movie_, directory_.File("none/movie.mp4")},
         "kesexport: " + directory_.File("none/movie.mp4") + ": the directory " +
             directory_.File("none") + " does not exist\n"},
        {"unknown kind of file",
         {movie_, directory_.File("movie.avi")},
         "kesexport: " + directory_.File("movie.avi") +
             ": name a video file ending in .mp4, .m4v, .mkv, .webm or .gif\n"},
        {"a GIF too fast",
         {movie_, directory_.File("movie.gif"), "--fps", "60"},
         "kesexport: --fps: a GIF shows at most 50 pictures a second\n"},
        {"bad scale", {movie_, video, "--scale", "0"}, "kesexport: --scale takes"},
        // The player asked to go on in monochrome and was told no: "kesplay failed" and its
        // lines.
        {"a monochrome card",
         {movie_, video},
         "kesexport: KESPC_VIDEO=mda: kesexport exports the colour screen only; give cga, ega or "
         "vga\n",
         {{"KESPC_VIDEO", "mda"}}},
        {"no output",
         {movie_},
         "kesexport: no output; usage: kesexport MOVIE OUTPUT [options] (--help for the list)\n"},
    };
    for (const auto& c : cases) {
        const std::string output = c.arguments.size() > 1 ? c.arguments[1] : video;
        if (std::filesystem::is_directory(std::filesystem::path(output).parent_path()))
            WriteFile(output, "old");
        RunOptions run;
        run.arguments = c.arguments;
        run.environment = c.environment;
        run.environment.emplace("PATH", alone_);
        const RunResult result = RunProgram(kesexport_, run);
        EXPECT_EQ(result.exit_code, 1) << c.what;
        EXPECT_EQ(result.err.rfind(c.expected, 0), 0u) << c.what << ": " << result.err;
        EXPECT_EQ(result.err.find("libx264"), std::string::npos) << c.what;
        if (std::filesystem::exists(output)) {
            EXPECT_EQ(ReadFile(output), "old") << c.what;
        }
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
            files += entry.path().filename().string().starts_with(".kesexport") ? 1 : 0;
        EXPECT_EQ(files, 0u) << c.what << ": a partial file is left";
    }
}

// OUTPUT that is a link: the video replaces the file the link names, or makes it when the link
// was made ahead of its file, and the link stays.
TEST_F(KesexportTest, ALinkAsOutputKeepsNamingTheVideo) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "a link ahead of its file" : "a link to a file");
        const std::string target = directory_.File(ahead ? "new.mkv" : "target.mkv");
        const std::string link = directory_.File(ahead ? "ahead.mkv" : "linked.mkv");
        if (!ahead)
            WriteFile(target, "old");
        std::filesystem::create_symlink(std::filesystem::path(target).filename(), link);
        const RunResult result = Export(link, {"--quiet", "--scale", "1"});
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        const DecodedVideo decoded = Decode(target);
        ASSERT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.streams.at("video").frames, kChunks);
    }
}

// A write that fails (a file-size limit, as a full disk would) is said in one line; the partial
// file goes and an older video stays as it was.
TEST_F(KesexportTest, AFailedWriteLeavesNothingBehind) {
    const std::string video = directory_.File("movie.mkv");
    WriteFile(video, "old");
    RunOptions run;
    run.arguments = {"-c", "ulimit -f 8 && exec \"$0\" \"$1\" \"$2\"", kesexport_, movie_, video};
    run.environment = {{"PATH", alone_}};
    const RunResult result = RunProgram("/bin/sh", run);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.err.rfind("kesexport: " + video + ": ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(ReadFile(video), "old");
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kesexport")) << entry.path();
}

// The summary on a standard output that cannot take it (a full device, a reader gone): the
// video is whole, and the failure is said in one line with exit code 1, not left unsaid.
TEST_F(KesexportTest, ASummaryThatCannotBeWrittenIsSaid) {
    const std::string video = directory_.File("movie.mkv");
    RunOptions run;
    run.arguments = {"-c", "exec \"$0\" \"$1\" \"$2\" --quiet >/dev/full", kesexport_, movie_,
                     video};
    run.environment = {{"PATH", alone_}};
    const RunResult result = RunProgram("/bin/sh", run);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "kesexport: wrote " + video +
                              ", but cannot write standard output: No space left on device\n");
    const DecodedVideo decoded = Decode(video);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.streams.at("video").frames, kChunks);
}

// A name as long as a file's may be (255 bytes) takes the video: the partial file beside it
// keeps what of the name fits.
TEST_F(KesexportTest, ANameAsLongAsTheFileSystemTakesGetsItsVideo) {
    const std::string video = directory_.File(std::string(251, 'v') + ".mkv");
    const RunResult result = Export(video, {"--quiet", "--scale", "1"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const DecodedVideo decoded = Decode(video);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.streams.at("video").frames, kChunks);
}

// A name with a colon is a file, never a protocol: the MP4 muxer opens its file again by name to
// put the index in front, and "a:b.mp4" in the current directory (whose partial file
// ".kesexport-PID-a:b.mp4" reads as a protocol's name) ended there as "cannot write the video:
// Protocol not found"; the other kinds were written.
TEST_F(KesexportTest, ANameWithAColonIsAFileName) {
    for (const char* name : {"a:b.mp4", "http:c.mp4", "d:e.mkv"}) {
        RunOptions run;
        run.arguments = {movie_, name, "--quiet", "--scale", "1"};
        run.directory = directory_.path();
        run.environment = {{"PATH", alone_}};
        const RunResult result = RunProgram(kesexport_, run);
        ASSERT_EQ(result.exit_code, 0) << name << ": " << result.err;
        const DecodedVideo decoded = Decode("file:" + directory_.File(name));
        ASSERT_EQ(decoded.error, "") << name;
        EXPECT_EQ(decoded.streams.at("video").frames, kChunks) << name;
    }
}

// OUTPUT that is the movie itself, by its own name or through a link: refused before anything
// is played, the movie kept.
TEST_F(KesexportTest, TheMovieItselfIsNeverReplaced) {
    const std::string named = directory_.File("movie.mkv");
    const std::string link = directory_.File("link.mkv");
    WriteFile(named, Movie());
    std::filesystem::create_symlink("movie.mkv", link);
    for (const std::string& output : {named, link}) {
        RunOptions run;
        run.arguments = {named, output};
        run.environment = {{"PATH", alone_}};
        const RunResult result = RunProgram(kesexport_, run);
        EXPECT_EQ(result.exit_code, 1) << output;
        EXPECT_EQ(result.err, "kesexport: " + output +
                                  ": that is the movie; give another name for the video\n");
        EXPECT_TRUE(ReadFile(named) == Movie()) << output << ": the movie was replaced";
    }
}

// Ctrl-C while the player plays or the encoder encodes, or the quit key while it encodes: exit
// code 130, nothing written.
TEST_F(KesexportTest, AnInterruptLeavesNoFileBehind) {
#ifdef KES_TEST_TIME_SCALE
    constexpr int kScale = KES_TEST_TIME_SCALE;
#else
    constexpr int kScale = 1;
#endif
    WriteFile(movie_, Movie(kChunkSize, 30 * 90)); // a minute and a half: seconds of work
    const std::string video = directory_.File("movie.mp4");
    for (const auto& [signal_number, after_ms] :
         {std::pair{SIGINT, 250 * kScale}, std::pair{SIGINT, 1500 * kScale},
          std::pair{SIGQUIT, 1500 * kScale}}) {
        SCOPED_TRACE(std::string(strsignal(signal_number)) + " after " + std::to_string(after_ms) +
                     " ms");
        RunOptions run;
        run.arguments = {movie_, video};
        run.environment = {{"PATH", alone_}};
        run.signal = signal_number;
        run.signal_after_ms = after_ms;
        const RunResult result = RunProgram(kesexport_, run);
        EXPECT_EQ(result.exit_code, 130) << result.out << result.err;
        EXPECT_EQ(result.err, "kesexport: interrupted\n");
        EXPECT_FALSE(std::filesystem::exists(video));
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".kesexport"))
                << entry.path();
    }
}

// SIGTERM, SIGHUP or SIGQUIT while the player plays (the trace it was asked for has begun) ends
// the export as it does while the encoder encodes; the process used to end by the signal.
TEST_F(KesexportTest, AnEndingSignalWhileThePlayerPlaysEndsTheExport) {
    WriteFile(movie_, Movie(kChunkSize, 30 * 90));
    const std::string video = directory_.File("movie.mp4");
    const std::string trace = directory_.File("trace.txt");
    for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::filesystem::remove(trace);
        RunOptions run;
        run.arguments = {movie_, video};
        run.environment = {{"PATH", alone_}, {"KESPC_TRACE", trace}};
        run.signal = signal_number;
        run.signal_after_file = trace;
        const RunResult result = RunProgram(kesexport_, run);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 130) << result.out << result.err;
        EXPECT_EQ(result.err, "kesexport: interrupted\n");
        EXPECT_FALSE(std::filesystem::exists(video));
    }
}

} // namespace
