// Opening a media file with the host's media libraries, and owning what they allocate.
//
// A file is read once, by one Demuxer: its pictures and its sound are decoded from the packets
// it hands out, each stream's in a queue of its own, so that a pipe or standard input serves
// both.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace convert {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFreer {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPointer = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePointer = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPointer = std::unique_ptr<AVPacket, PacketFreer>;

// The library's text for an error code.
std::string MediaErrorText(int code);

// The name the media libraries open for `path`: standard input for "-".
std::string MediaUrl(const std::string& path);

// Whether `path` is a movie already: a regular file that starts with the movie's signature.
// "-" is standard input, whatever a file of that name in the current directory holds.
bool IsMovieFile(const std::string& path);

// The file opened and its streams probed. Nothing, and one line naming `path` in `error`, when
// it is missing, unreadable, not a media file or a movie already. "-" is standard input.
FormatPointer OpenMediaFile(const std::string& path, std::string* error);

// The file's own time 0 in seconds: where its earliest stream starts.
double FileStartTime(const AVFormatContext& format);

// A decoder opened for `stream` with `threads` threads (0: all cores). Nothing, and one line in
// `error`, when the codec is not available.
CodecPointer OpenDecoder(const AVStream& stream, int threads, const std::string& path,
                         std::string* error);

// How long a decoded frame is shown or heard, in its stream's time base; 0 when it does not say.
int64_t FrameDuration(const AVFrame& frame);

// A stream's display matrix (nine 16.16 and 2.30 fixed-point numbers), or nothing.
const int32_t* StreamDisplayMatrix(const AVStream& stream);

// The two streams a conversion reads from one file, demuxed once. The picture and sound readers
// may run on different threads; each takes its own stream's packets in order, and packets of
// the other stream read on the way are kept for it.
class Demuxer {
  public:
    // Picks the video stream (a cover picture attached to a sound file is not one) and the sound
    // stream, each among those a decoder here reads; every other stream is passed over.
    // Nothing, and one line in `error`, when the file cannot be read or has video that cannot be
    // decoded.
    static std::shared_ptr<Demuxer> Open(const std::string& path, std::string* error);
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    enum Kind { Video = 0, Audio = 1 };
    enum class Result { Packet, End, Failed };

    const std::string& path() const { return path_; }
    AVFormatContext& format() { return *format_; }
    // The stream of that kind, -1 for none.
    int stream_index(Kind kind) const { return index_[kind]; }
    // The cover picture of a sound file, -1 for none.
    int cover_index() const { return cover_; }
    // The codec of the file's sound when no decoder here reads any of its sound streams; empty
    // when there is sound to take or none at all.
    const std::string& undecodable_sound() const { return undecodable_sound_; }
    // Where the file's time 0 is, in seconds of its timestamps.
    double time_zero() const { return time_zero_; }

    // The next packet of that stream into `packet`. Failed, with one line in `error`, when the
    // file cannot be read.
    Result Read(Kind kind, AVPacket& packet, std::string* error);
    // The reader of that stream wants no more: its packets are dropped from now on.
    void Close(Kind kind);
    // Goes back to the last key point at or before `seconds` (file time). Only before the first
    // Read; harmless when the file cannot seek, since what comes before is passed over anyway.
    void SeekBefore(double seconds);

  private:
    Demuxer() = default;
    // A stream whose clock restarts (an MPEG transport stream cut or joined end to end, as
    // recordings of broadcasts and streams are) goes on where it was: its timestamps from the
    // restart on are moved by what puts the restart right after what came before. Both streams
    // restart at the same place in their packets, each when its own timestamps jump, and take
    // the same move, so the sound stays with its pictures; packets of the other stream still
    // before the restart keep theirs.
    void Continue(Kind kind, AVPacket& packet);
    // What to add to a read failure where the file comes through a pipe and cannot be read so.
    std::string PipeHint() const;

    std::string path_;
    FormatPointer format_;
    int index_[2] = {-1, -1};
    int cover_ = -1;
    std::string undecodable_sound_;
    double time_zero_ = 0;
    std::mutex mutex_;
    std::deque<AVPacket*> queue_[2];
    bool open_[2] = {true, true};
    bool ended_ = false;
    std::string failure_;
    // Continue's: for each stream where its next packet is due (in the file's own timestamps,
    // microseconds) and which restart it is past; the move of each restart, the first none.
    struct Timeline {
        int64_t next = AV_NOPTS_VALUE;
        size_t restarts = 0;
    };
    Timeline timeline_[2];
    std::vector<int64_t> moves_{0};
};

// What asking a decoder for its next frame gave.
enum class Decoded { Frame, End, Failed };

// The next frame of `kind` into `frame`, sending the decoder packets from `demuxer` as it asks
// for them; damaged packets and frames are passed over. At the stream's end the decoder is told
// so (`flushing` set) and gives what it still holds, then End. Failed, with one line in
// `error`, when the file cannot be read.
Decoded DecodeFrame(Demuxer& demuxer, Demuxer::Kind kind, AVCodecContext& codec, AVPacket& packet,
                    AVFrame& frame, bool& flushing, std::string* error);

} // namespace convert
