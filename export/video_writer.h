// Writes the exported pictures and sound as a video file with FFmpeg's libraries, in the kind of
// file the output's name asks for:
//   .mp4, .m4v, .mov   H.264 (yuv420p) and AAC
//   .mkv               H.264 (yuv420p) and AAC
//   .webm              VP9 (yuv420p) and Opus
//   .gif               an animated GIF whose palette is the 16 CGA colours, exactly; no sound
// The sound is resampled to 48 kHz and keeps its channels. YUV pictures are converted with the
// BT.601 matrix in limited range and tagged so.
#pragma once

#include "export/export_frames.h"
#include "export/export_sound.h"
#include "pc/capture/rgb_image.h"

#include <memory>
#include <optional>
#include <string>

namespace kesexport {

enum class VideoKind : uint8_t { Mp4, Matroska, Webm, Gif };

// The kind the file name's extension (any case) names; nothing for any other.
std::optional<VideoKind> VideoKindOf(const std::string& path);
bool KindHasSound(VideoKind kind);

inline constexpr uint32_t kVideoSoundRate = 48000;

class VideoWriter {
  public:
    // Opens `path` (made or replaced) for pictures of `size` at `rate`, `frames` of them. With
    // `sound`, which must already last exactly those frames and stay as it is until Finish, the
    // file gets that sound too: it is resampled a block at a time as the pictures go in.
    // Nothing, with one line in `error`, when the file or an encoder cannot be opened.
    static std::unique_ptr<VideoWriter> Open(const std::string& path, VideoKind kind,
                                             PictureSize size, FrameRate rate, uint64_t frames,
                                             const PcmSound* sound, std::string* error);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The next picture, of the size given to Open. False, with one line in `error`, on a
    // failure of the encoder or of the write.
    [[nodiscard]] bool Add(const pc::RgbImage& picture, std::string* error);
    // Writes what is left and closes the file. False, with one line in `error`, when some of it
    // did not reach the file.
    [[nodiscard]] bool Finish(std::string* error);

    struct State;

  private:
    explicit VideoWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kesexport
