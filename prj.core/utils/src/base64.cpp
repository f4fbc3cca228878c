// Streaming Base64 codec; the contract is in utils/base64.h.
#include "utils/base64.h"

#include <array>
#include <cstring>

namespace tro::utils {
namespace {

// Converts bytes to Base64 text and back in resumable steps, with all progress held in the
// caller's context. Each encode or decode call returns a recorded error at once; otherwise it
// copies the context into locals, runs until input or output space is used up, and stores the
// locals back at the end. A return from inside the loop skips that store, so the position stays as
// it was before the call. The shutdown calls then settle an unfinished group: the encoder writes
// its remaining characters, the decoder reports whether the text stopped inside one.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of 4, so a line feed falls between groups and the closing characters written at
// shutdown always fit on the current line.
constexpr std::int32_t kLineLength = 76;
// Lies outside the group positions 0 to 3, so it cannot be mistaken for a place inside a group.
constexpr std::int32_t kDecoderFinished = 6;
constexpr std::uint8_t kNotBase64 = 0xFF;

// Inverts kAlphabet. The loop stops at 64, before the terminating zero of the array, so a zero
// byte stays kNotBase64. So does '=', which is why the decoder tests for padding before it looks a
// character up.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  for (std::uint8_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kAlphabet[value])] = value;
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

// Values are looked up through unsigned char: input bytes above 127 must not index negatively.
std::uint8_t valueOf(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }

bool isBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int recordError(Base64CodecContext* context, int code) {
  context->error = code;
  return code;
}

// 0 means the call could not move, because the input was empty or the output had no room.
int progressResult(std::uint32_t consumed, std::uint32_t produced) {
  return consumed != 0 || produced != 0 ? 1 : 0;
}

}  // namespace

void base64_start_encoder(Base64CodecContext* context) { *context = Base64CodecContext{}; }

void base64_start_decoder(Base64CodecContext* context) { *context = Base64CodecContext{}; }

int base64_encode(Base64CodecContext* context, const void* input, std::uint32_t inputSize,
                  std::uint32_t* consumed, char* output, std::uint32_t outputCapacity,
                  std::uint32_t* produced) {
  *consumed = 0;
  *produced = 0;
  if (context->error != kBase64NoError) {
    return context->error;
  }
  const auto* bytes = static_cast<const unsigned char*>(input);
  std::int32_t step = context->step;
  std::int32_t column = context->column;
  // Held unsigned so that the shifts below never work on a negative value for bytes above 127.
  unsigned char carry = static_cast<unsigned char>(context->carry);
  std::uint32_t inPos = 0;
  std::uint32_t outPos = 0;
  while (inPos < inputSize && outPos < outputCapacity) {
    // Reached only while input remains, which keeps the text from ending in a line feed. The feed
    // takes one output place and no input; the loop condition then checks the space again before
    // the next character.
    if (column == kLineLength) {
      output[outPos++] = '\n';
      column = 0;
      continue;
    }
    ++column;
    const unsigned char b = bytes[inPos];
    // Three bytes become four 6-bit values. "Man" is 77, 97, 110: 77 >> 2 = 19 'T'; (1 << 4) | 6 =
    // 22 'W'; (1 << 2) | 1 = 5 'F'; 110 & 63 = 46 'u'.
    switch (step) {
      case 0:
        output[outPos++] = kAlphabet[b >> 2];
        ++inPos;
        step = 1;
        break;
      case 1:
        output[outPos++] = kAlphabet[((carry & 3) << 4) | (b >> 4)];
        ++inPos;
        step = 2;
        break;
      case 2:
        // The byte stays unconsumed until its second character (step 3) is written too.
        output[outPos++] = kAlphabet[((carry & 15) << 2) | (b >> 6)];
        step = 3;
        break;
      case 3:
        output[outPos++] = kAlphabet[b & 63];
        ++inPos;
        step = 0;
        break;
      default:
        return recordError(context, kBase64InternalError);
    }
    // The next character needs the low bits of this byte, possibly in a later call, and shutdown
    // builds the closing characters from it.
    carry = b;
  }
  context->step = step;
  context->column = column;
  context->carry = static_cast<char>(carry);
  *consumed = inPos;
  *produced = outPos;
  return progressResult(inPos, outPos);
}

int base64_shutdown_encoder(Base64CodecContext* context, char* output,
                            std::uint32_t outputCapacity, std::uint32_t* produced) {
  *produced = 0;
  if (context->error != kBase64NoError) {
    return context->error;
  }
  const unsigned char carry = static_cast<unsigned char>(context->carry);
  char closing[3];
  std::uint32_t length = 0;
  switch (context->step) {
    case 0:
      return kBase64NoError;
    case 1:
      // The two bits left of the byte, padded with zeros: after the single byte 77 ('M'), (77 <<
      // 4) & 48 = 16 gives 'Q', completing "TQ==".
      closing[0] = kAlphabet[(carry << 4) & 48];
      closing[1] = '=';
      closing[2] = '=';
      length = 3;
      break;
    case 2:
      closing[0] = kAlphabet[(carry << 2) & 60];
      closing[1] = '=';
      length = 2;
      break;
    case 3:
      // Only reachable when the caller did not pass the unconsumed third byte again: the last
      // character is still written so the text is complete, but the stream is marked broken.
      closing[0] = kAlphabet[carry & 63];
      length = 1;
      break;
    default:
      return recordError(context, kBase64InternalError);
  }
  // Checked before the copy, so the closing is written whole or not at all. The error is sticky: a
  // second call with a larger buffer returns the same code.
  if (outputCapacity < length) {
    return recordError(context, kBase64BufferOverflow);
  }
  std::memcpy(output, closing, length);
  *produced = length;
  return context->step == 3 ? recordError(context, kBase64InternalError) : kBase64NoError;
}

int base64_decode(Base64CodecContext* context, const char* input, std::uint32_t inputSize,
                  std::uint32_t* consumed, void* output, std::uint32_t outputCapacity,
                  std::uint32_t* produced) {
  *consumed = 0;
  *produced = 0;
  if (context->error != kBase64NoError) {
    return context->error;
  }
  if (context->step == kDecoderFinished) {
    return 0;
  }
  auto* bytes = static_cast<unsigned char*>(output);
  std::int32_t step = context->step;
  char carry = context->carry;
  std::uint32_t inPos = 0;
  std::uint32_t outPos = 0;
  // Padding and white space also wait for output space, although they produce nothing. With
  // capacity 1, "TQ==" yields its byte and leaves "==" for a further call, which needs a non-zero
  // capacity to consume it.
  while (inPos < inputSize && outPos < outputCapacity) {
    const char c = input[inPos];
    if (isBase64Space(c)) {
      ++inPos;
      continue;
    }
    if (c == '=') {
      // Padding needs at least two characters before it, since a single one carries only 6 bits,
      // less than a byte.
      if (step == 0 || step == 1) {
        return recordError(context, kBase64ParseError);
      }
      if (step == 2) {
        // First of the two padding characters; the second may follow in a later call.
        ++inPos;
        // Step 3 is shared with a group of three data characters; the '=' in carry tells the two
        // apart, so that a data character arriving next is refused.
        step = 3;
        carry = '=';
        continue;
      }
      if (step == 3) {
        // Either the second "=" of "==" or the single "=" after three data characters.
        ++inPos;
        step = kDecoderFinished;
        // Leaves the loop, not just the branch, so whatever follows the padding is not counted as
        // consumed.
        break;
      }
      return recordError(context, kBase64InternalError);
    }
    const std::uint8_t value = valueOf(c);
    if (value == kNotBase64) {
      return kBase64ParseError;
    }
    if (carry == '=') {
      return recordError(context, kBase64ParseError);
    }
    // Meaningless at step 0, where carry is still zero or belongs to the previous group; that case
    // does not use it.
    const unsigned previous = valueOf(carry);
    // The first character only enters carry; each later one completes a byte, and the cast drops
    // the bits already written. For "TWFu" (19, 22, 5, 46): 76 | 1 = 77, then 352 | 1 = 353, cut
    // to 97, then 320 | 46 = 366, cut to 110.
    switch (step) {
      case 0:
        step = 1;
        break;
      case 1:
        bytes[outPos++] = static_cast<unsigned char>((previous << 2) | (value >> 4));
        step = 2;
        break;
      case 2:
        bytes[outPos++] = static_cast<unsigned char>((previous << 4) | (value >> 2));
        step = 3;
        break;
      case 3:
        bytes[outPos++] = static_cast<unsigned char>((previous << 6) | value);
        step = 0;
        break;
      default:
        return recordError(context, kBase64InternalError);
    }
    carry = c;
    ++inPos;
  }
  context->step = step;
  context->carry = carry;
  *consumed = inPos;
  *produced = outPos;
  return progressResult(inPos, outPos);
}

int base64_shutdown_decoder(Base64CodecContext* context) {
  if (context->error != kBase64NoError) {
    return context->error;
  }
  switch (context->step) {
    case 0:
      // Closes the stream: decode calls after this consume nothing until the context is started
      // again.
      context->step = kDecoderFinished;
      return kBase64NoError;
    case kDecoderFinished:
      return kBase64NoError;
    case 1:
    case 2:
    // Includes a group that has only the first of its two '=' characters. The context is left
    // unchanged, so decoding can continue with the missing input.
    case 3:
      return kBase64DecodingIncomplete;
    default:
      return recordError(context, kBase64InternalError);
  }
}

const char* base64_error_message(int code) {
  switch (code) {
    case kBase64NoError:
      return "no error";
    case kBase64ParseError:
      return "parse error";
    case kBase64BufferOverflow:
      return "buffer overflow";
    case kBase64InternalError:
      return "internal error";
    case kBase64DecodingIncomplete:
      return "decoding incomplete";
    default:
      // The codec calls return 1 for progress, so a positive code is told apart from an unlisted
      // negative one.
      return code > 0 ? "not an error code" : "unknown error";
  }
}

}  // namespace tro::utils
