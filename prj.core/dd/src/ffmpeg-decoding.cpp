/*
 * Opens video files with FFmpeg, decodes them and prepares the conversion to RGB. openVideo finds
 * the first video stream and opens its decoder; decodePacket serves while packets last, then
 * drainPicture fetches what the decoder still holds, and closeVideo releases both contexts. The
 * picture buffer and converter are made for one size and pixel format, which fitsConverter checks
 * for a decoded picture.
 */
#include "dd/ffmpeg-decoding.h"

#include <sys/stat.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "dd/dd.h"

namespace ffmpeg_decoding {

OpenFailure openVideo(const char* path, AVFormatContext** format, int* videoStream, AVCodecContext** codec) {
  *format = nullptr;
  *codec = nullptr;
  *videoStream = -1;
  // A path that cannot be looked at is left to the open, which fails on it.
  struct stat status {};
  // Directories, pipes and devices are refused before opening, as opening a pipe without a writer
  // could block.
  if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) return OpenFailure::NotAFile;
  AVDictionary* options = nullptr;
  // Limits FFmpeg to local files, so neither the path nor a playlist it names can lead to a
  // network stream.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(format, path, nullptr, &options);
  // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
  // success and failure alike.
  av_dict_free(&options);
  if (opened < 0) return OpenFailure::OpenInput;
  const auto fail = [&](OpenFailure failure) {
    closeVideo(format, codec);
    *videoStream = -1;
    return failure;
  };
  if (avformat_find_stream_info(*format, nullptr) < 0) return fail(OpenFailure::StreamInfo);
  for (unsigned i = 0; i < (*format)->nb_streams; ++i)
    if ((*format)->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      *videoStream = static_cast<int>(i);
      break;
    }
  if (*videoStream < 0) return fail(OpenFailure::NoVideoStream);
  const AVCodecParameters* parameters = (*format)->streams[*videoStream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (!decoder) return fail(OpenFailure::UnknownCodec);
  *codec = avcodec_alloc_context3(decoder);
  if (!*codec) return fail(OpenFailure::OutOfMemory);
  if (avcodec_parameters_to_context(*codec, parameters) < 0) return fail(OpenFailure::OpenCodec);
  (*codec)->thread_count = 1;
  // The thread count has to be set before this call, which sets up the decoder's threading.
  if (avcodec_open2(*codec, decoder, nullptr) < 0) return fail(OpenFailure::OpenCodec);
  return OpenFailure::None;
}

void closeVideo(AVFormatContext** format, AVCodecContext** codec) {
  // Both calls accept a null context and set the pointer to null, so closing a half-opened video
  // or closing twice does no harm.
  avcodec_free_context(codec);
  avformat_close_input(format);
}

Decoded decodePacket(AVCodecContext* codec, const AVPacket* packet, AVFrame* picture) {
  // FFmpeg takes an empty packet as the signal to drain, after which it would refuse the packets
  // that follow.
  if (packet->size <= 0) return Decoded::NoPicture;
  if (avcodec_send_packet(codec, packet) < 0) return Decoded::Failed;
  const int received = avcodec_receive_frame(codec, picture);
  // Not an error: the decoder wants more packets first, for instance when pictures are stored out
  // of display order.
  if (received == AVERROR(EAGAIN)) return Decoded::NoPicture;
  return received < 0 ? Decoded::Failed : Decoded::Picture;
}

// Gives one picture a call; repeat it until NoPicture.
Decoded drainPicture(AVCodecContext* codec, AVFrame* picture) {
  // A second flush packet answers AVERROR_EOF: the decoder is draining already.
  const int sent = avcodec_send_packet(codec, nullptr);
  if (sent < 0 && sent != AVERROR_EOF) return Decoded::Failed;
  const int received = avcodec_receive_frame(codec, picture);
  if (received == AVERROR_EOF) return Decoded::NoPicture;
  return received < 0 ? Decoded::Failed : Decoded::Picture;
}

std::int64_t packetTimestamp(const AVPacket* packet) {
  // The result is still AV_NOPTS_VALUE when the packet has neither time.
  return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

// Answers the buffer's size in bytes, or a status on failure: 4 x 2 pixels give 4 * 3 * 2 = 24,
// rows being unpadded. The frame only points into the buffer, which the caller frees with
// av_freep.
int allocRgbPicture(AVFrame* rgb, std::uint8_t** buffer, int width, int height) {
  *buffer = nullptr;
  const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
  if (size <= 0) return DD_BAD_ARGUMENT;
  *buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(size)));
  if (!*buffer) return DD_NO_MEMORY;
  if (av_image_fill_arrays(rgb->data, rgb->linesize, *buffer, AV_PIX_FMT_RGB24, width, height, 1) < 0) {
    av_freep(buffer);
    return DD_BAD_ARGUMENT;
  }
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = width;
  rgb->height = height;
  return size;
}

SwsContext* newRgbConverter(int width, int height, AVPixelFormat format) {
  // libswscale asserts (aborting the process) on a format it cannot read, such as the unknown
  // format of a stream whose parameters could not be determined.
  if (format == AV_PIX_FMT_NONE || !sws_isSupportedInput(format)) return nullptr;
  return sws_getContext(width, height, format, width, height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
}

bool fitsConverter(const AVFrame* picture, int width, int height, AVPixelFormat format) {
  // sws_scale reads the planes by the converter's size and format, so a smaller picture would be
  // read past its end.
  return picture->width == width && picture->height == height && picture->format == format;
}

}  // namespace ffmpeg_decoding
