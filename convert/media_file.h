// Opening a media file with the host's media libraries, and owning what they allocate.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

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

// The file opened and its streams probed. Nothing, and one line naming `path` in `error`, when
// it is missing, unreadable or not a media file.
FormatPointer OpenMediaFile(const std::string& path, std::string* error);

// The file's own time 0 in seconds: where its earliest stream starts.
double FileStartTime(const AVFormatContext& format);

// A decoder opened for `stream` with `threads` threads (0: all cores). Nothing, and one line in
// `error`, when the codec is not available.
CodecPointer OpenDecoder(const AVStream& stream, int threads, const std::string& path,
                         std::string* error);

// What asking a decoder for its next frame gave.
enum class Decoded { Frame, End, Failed };

// The next frame of stream `stream_index` into `frame`, reading packets from `format` as the
// decoder asks for them; damaged packets and frames are passed over. At the file's end the
// decoder is told so (`flushing` set) and gives what it still holds, then End. Failed, with one
// line naming `path` in `error`, when the file cannot be read.
Decoded DecodeFrame(AVFormatContext& format, AVCodecContext& codec, int stream_index,
                    AVPacket& packet, AVFrame& frame, bool& flushing, const std::string& path,
                    std::string* error);

// Goes back to the last key point at or before `seconds` (file time); harmless when the file
// cannot seek, since pictures and samples before the wanted time are passed over anyway.
void SeekBefore(AVFormatContext& format, double seconds);

} // namespace convert
