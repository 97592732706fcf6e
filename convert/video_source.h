// A video file's pictures, decoded and scaled to the CGA's 320x200 raster, one per movie frame.
//
// Any container and codec the host's media libraries read. Pictures come at the frame rate
// asked for (by default the source's own): for each movie frame the source picture on screen
// at that moment is taken, so a faster source drops pictures and a slower one repeats them.
// Time 0 is the start of the file; `start` and `duration` pick a stretch of it. The first
// movie frame shows the source picture nearest `start`, and the stretch then begins at that
// picture's own time, so that the sound can begin at the same instant.
//
// A sound file (no video stream) gives one still picture: its cover, or black.
// Pictures are turned as the stream's display matrix says.
//
// Decoding and scaling run on a thread of their own, a few pictures ahead of the caller.
#pragma once

#include "convert/picture_fit.h"
#include "convert/picture_scaler.h"
#include "pc/capture/rgb_image.h"

#include <cstdint>
#include <memory>
#include <string>

namespace convert {

inline constexpr int kRasterWidth = 320;
inline constexpr int kRasterHeight = 200;
// The pictures a second of a source that does not say.
inline constexpr double kFallbackFrameRate = 25.0;

struct VideoSourceOptions {
    double start = 0.0;      // seconds from the start of the file
    double duration = -1.0;  // seconds; negative: to the end
    double frame_rate = 0.0; // pictures a second; 0: the source's rate
    Fit fit = Fit::Letterbox;
    int threads = 0; // decoder threads; 0: all cores
    ScaleLight light = ScaleLight::Srgb;
};

struct VideoInfo {
    int width = 0; // the source's coded picture
    int height = 0;
    double sample_aspect = 1.0;   // source pixel width over height
    double source_frame_rate = 0; // 0 when the file does not say
    double frame_rate = 0;        // the pictures a second delivered
    double duration = -1;         // seconds of the chosen stretch, negative when unknown
    int64_t expected_frames = -1; // pictures expected, negative when unknown
    bool has_audio = false;       // the file holds a sound stream too
    bool still = false;           // a sound file: one picture, its cover or black
    int rotation = 0;             // degrees clockwise the pictures are turned for showing
    bool mirrored = false;        // and flipped left to right before that
    std::string codec;            // the video codec's short name
};

class Demuxer;

class VideoSource {
  public:
    // Nothing and one line in `error` (naming `path`) when the file cannot be read as a video.
    // Read through a demuxer of its own.
    static std::unique_ptr<VideoSource> Open(const std::string& path,
                                             const VideoSourceOptions& options, std::string* error);
    // The pictures of a demuxer shared with the sound; a file with sound and no video gives
    // a still picture.
    static std::unique_ptr<VideoSource> Open(std::shared_ptr<Demuxer> demuxer,
                                             const VideoSourceOptions& options, std::string* error);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    const VideoInfo& info() const;
    // Changes the pictures a second (0: the source's) before the first Next.
    void SetFrameRate(double frame_rate);
    // Starts decoding and scaling ahead on their own threads (after SetFrameRate), so that the
    // first pictures are on their way while the caller makes ready; the first Next does it
    // otherwise.
    void StartReading();
    // The next picture, 320x200 8-bit sRGB. False at the end of the stretch, or after a read
    // error, which error() then describes.
    bool Next(pc::RgbImage& picture);
    // Empty unless reading failed.
    std::string error() const;
    // Where the stretch begins in file time (seconds from time 0): `start`, or the time of the
    // picture nearest it once the first picture has been taken.
    double start() const;

    struct Decoder;

  private:
    explicit VideoSource(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> decoder_;
    struct ReadAhead;
    std::unique_ptr<ReadAhead> read_ahead_;
};

} // namespace convert
