// Streaming Base64 (RFC 4648 standard alphabet, "=" padding) with a caller-owned context.
//
// The codec allocates nothing and keeps no state of its own: everything lives in the
// Base64CodecContext, so a large input can be converted chunk by chunk through fixed buffers.
// Calling order: start, then encode (or decode) as often as the buffers require, each time
// continuing with the input that was not consumed and with fresh output space, then shutdown.
//
// Encoding writes lines of 76 characters separated by a single line feed (byte 10); a line feed
// is written only when another character follows, so the text never ends with one. The third
// byte of a group counts as consumed only once the group's fourth character is written: a call
// whose output fills right after the third character leaves that byte unconsumed.
//
// Decoding skips white space (blank, \t, \n, \v, \f, \r). After the closing padding the stream
// is finished and every later call consumes nothing and returns 0.
//
// Results: 1 when anything was consumed or produced, 0 when nothing was, or a negative code.
// Errors recorded in the context are sticky: every later call returns the same code until the
// context is started again. An invalid character in the decoder's input is the exception: it
// returns kBase64ParseError, leaves the context as the call found it and reports both counts as
// 0 (bytes may have been written to the output before it was met). Outputs are never
// terminated with a zero byte; every call writes only within the capacity it is given.
#pragma once

#include <cstdint>

namespace tro::utils {

struct Base64CodecContext {
  // Encoder: position inside the current 3-byte group (0 to 3). Decoder: characters of the
  // current 4-character group already taken (0 to 3), or 6 once the end padding was read.
  std::int32_t step;
  // Encoder only: characters written on the current output line.
  std::int32_t column;
  // Encoder: the last input byte looked at. Decoder: the last character taken, or "=" while a
  // second padding character is awaited.
  char carry;
  // 0, or the code recorded by an earlier call.
  std::int32_t error;
};

inline constexpr int kBase64NoError = 0;
inline constexpr int kBase64ParseError = -1;
inline constexpr int kBase64BufferOverflow = -2;
inline constexpr int kBase64InternalError = -3;
inline constexpr int kBase64DecodingIncomplete = -4;

// Zeroes the context; a zeroed context is a fresh stream.
void base64_start_encoder(Base64CodecContext* context);
int base64_encode(Base64CodecContext* context, const void* input, std::uint32_t inputSize,
                  std::uint32_t* consumed, char* output, std::uint32_t outputCapacity,
                  std::uint32_t* produced);
// Writes the closing characters (none, "X==", "X=" by the group position), never preceded by a
// line feed. Too little capacity writes nothing and records kBase64BufferOverflow. The context
// is not reset.
int base64_shutdown_encoder(Base64CodecContext* context, char* output,
                            std::uint32_t outputCapacity, std::uint32_t* produced);

void base64_start_decoder(Base64CodecContext* context);
int base64_decode(Base64CodecContext* context, const char* input, std::uint32_t inputSize,
                  std::uint32_t* consumed, void* output, std::uint32_t outputCapacity,
                  std::uint32_t* produced);
// 0 when the input ended on a group boundary or after the padding; kBase64DecodingIncomplete
// (not recorded) when it ended inside a group.
int base64_shutdown_decoder(Base64CodecContext* context);

const char* base64_error_message(int code);

}  // namespace tro::utils
