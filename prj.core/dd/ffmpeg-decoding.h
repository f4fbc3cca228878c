// FFmpeg decoding steps shared by the readers of movie files (FFMpegVideoFile and the movie
// device): opening a movie's first video stream with its decoder, decoding one packet, draining
// the decoder at the end, and the packed RGB picture with its converter.
//
// - Movies are opened from plain files only (FFmpeg's "file" protocol): a path or a movie that
//   names a network address, a pipe or another protocol is refused, so that neither a setting
//   nor the content of a movie can make the reader reach anything but local files. A path that
//   names no regular file (a FIFO, a device, a directory) is refused before anything opens it:
//   opening a FIFO would wait for a writer that may never come.
// - The decoder runs on one thread: frame threads hold pictures back, which would break "one
//   packet, one picture".
// - A zero-size packet is never sent to the decoder: FFmpeg reads it as the end of the stream
//   and would drain the decoder.
// - The converter is made for one size and pixel format; a picture of another size or format
//   must not be converted (fitsConverter), because it would be scaled past the RGB buffer.
// These functions take no locks; FFmpeg 5 needs none to open or close codecs.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg_decoding {

enum class OpenFailure { None, NotAFile, OpenInput, StreamInfo, NoVideoStream, UnknownCodec, OpenCodec, OutOfMemory };

// Opens the movie, reads its stream information, takes the first video stream in stream order
// and opens a decoder context from its parameters. On failure nothing stays allocated and the
// outputs are null and -1.
OpenFailure openVideo(const char* path, AVFormatContext** format, int* videoStream, AVCodecContext** codec);
// Frees the decoder context and closes the movie; null pointers are allowed.
void closeVideo(AVFormatContext** format, AVCodecContext** codec);

enum class Decoded { Picture, NoPicture, Failed };
// Sends one packet and receives one picture into `picture`. NoPicture: the decoder holds the
// picture back (or the packet is empty); Failed: the decoder refused the packet or the picture.
Decoded decodePacket(AVCodecContext* codec, const AVPacket* packet, AVFrame* picture);
// At the end of the movie: puts the decoder into draining mode (the first call) and receives one
// picture it still holds. NoPicture: the decoder holds no more; Failed: the decoder refused.
Decoded drainPicture(AVCodecContext* codec, AVFrame* picture);

// The timestamp that identifies a packet on seeking: its decoding time, else its presentation
// time, else AV_NOPTS_VALUE.
std::int64_t packetTimestamp(const AVPacket* packet);

// A packed 24-bit RGB picture over one av_malloc buffer, bound to `rgb` with rows of exactly
// 3 x width bytes. The buffer size, or the device library's DD_BAD_ARGUMENT (-1: a bad size) or
// DD_NO_MEMORY (-2).
int allocRgbPicture(AVFrame* rgb, std::uint8_t** buffer, int width, int height);
// The bicubic converter from (width, height, format) to packed RGB of the same size; null on
// failure, also for an unknown format or one libswscale cannot read.
SwsContext* newRgbConverter(int width, int height, AVPixelFormat format);
// Whether the picture has the size and pixel format the converter was made for.
bool fitsConverter(const AVFrame* picture, int width, int height, AVPixelFormat format);

}  // namespace ffmpeg_decoding
