/*
 * Checks the streaming base64 encoder and decoder against fixed cases, the coreutils base64 tool
 * and random input. Two sets of helpers drive the codec: encodeChunked and decodeChunked push a
 * whole buffer through in pieces and return the joined result, while Stream exposes the return
 * code, counts and raw output block of a single call. Both hand the codec freshly allocated
 * blocks, so its context is the only thing that carries state between calls. A stream has to be
 * started before use, and its shutdown call then writes the encoder's tail or tells whether the
 * decoder stopped at a complete end.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tro::utils {
namespace {

using Bytes = std::vector<unsigned char>;

// A fixed seed yields the same bytes on each run, so a failure can be repeated. The distribution
// draws int because the standard does not allow character types there.
Bytes randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes data(size);
  for (unsigned char& b : data) {
    b = static_cast<unsigned char>(byte(rng));
  }
  return data;
}

// Every call gets a fresh heap block of exactly its capacity, so a write past the capacity is
// caught by AddressSanitizer rather than landing in spare room of a larger buffer.
template <class T>
std::unique_ptr<T[]> exactBuffer(std::uint32_t capacity) {
  // The block is value-initialised. Capacity 0 gets one element, while the codec is still told 0.
  return std::make_unique<T[]>(capacity == 0 ? 1 : capacity);
}

// Encodes `data` fed as two pieces split at `split`, with output buffers of `chunk` characters.
std::string encodeChunked(const Bytes& data, std::size_t split, std::uint32_t chunk) {
  Base64CodecContext ctx;
  base64_start_encoder(&ctx);
  std::string text;
  const std::size_t bounds[][2] = {{0, split}, {split, data.size()}};
  for (const auto& piece : bounds) {
    // The codec may take less than it is offered when the output block fills up, so the unconsumed
    // rest is offered again in new blocks until the piece is used up.
    std::size_t pos = piece[0];
    while (pos < piece[1]) {
      const auto size = static_cast<std::uint32_t>(piece[1] - pos);
      auto input = exactBuffer<unsigned char>(size);
      std::memcpy(input.get(), data.data() + pos, size);
      auto out = exactBuffer<char>(chunk);
      // Starting both counts at 99 keeps a count the codec forgot to set from passing for a real
      // zero.
      std::uint32_t consumed = 99;
      std::uint32_t produced = 99;
      const int rc = base64_encode(&ctx, input.get(), size, &consumed, out.get(), chunk, &produced);
      // With input and room both present the encoder has to report progress. Leaving on any other
      // answer also keeps a call that does nothing from repeating forever. Consuming 0 is
      // accepted, since a call may only write a character of a byte it has not finished.
      if (rc != 1 || produced > chunk || consumed > size) {
        ADD_FAILURE() << "encode rc " << rc << " consumed " << consumed << " produced " << produced;
        return text;
      }
      text.append(out.get(), produced);
      pos += consumed;
    }
  }
  // Three characters are the longest tail: one leftover byte has its first character written
  // already and still needs its second one and two padding signs.
  auto closing = exactBuffer<char>(3);
  std::uint32_t produced = 99;
  EXPECT_EQ(base64_shutdown_encoder(&ctx, closing.get(), 3, &produced), 0);
  text.append(closing.get(), produced);
  return text;
}

// Split 0 makes the first piece empty, so the data goes in as one piece. The block has room for
// the largest size used here: 65543 bytes become 87392 characters and 1149 line feeds.
std::string encodeWhole(const Bytes& data) { return encodeChunked(data, 0, 200000); }

// The collected bytes with the return codes of the last decode call and of the shutdown. After a
// decode error the shutdown is not run, so shutdownRc keeps its 0 and lastRc has to be looked at.
struct Decoded {
  Bytes data;
  int lastRc = 0;
  int shutdownRc = 0;
};

// Decodes `text` fed as two pieces split at `split`, with output buffers of `chunk` bytes, and
// stops at the first error or once the decoder no longer takes anything (finished stream).
Decoded decodeChunked(const std::string& text, std::size_t split, std::uint32_t chunk) {
  Base64CodecContext ctx;
  base64_start_decoder(&ctx);
  Decoded result;
  const std::size_t bounds[][2] = {{0, split}, {split, text.size()}};
  for (const auto& piece : bounds) {
    std::size_t pos = piece[0];
    while (pos < piece[1]) {
      const auto size = static_cast<std::uint32_t>(piece[1] - pos);
      auto input = exactBuffer<char>(size);
      std::memcpy(input.get(), text.data() + pos, size);
      auto out = exactBuffer<unsigned char>(chunk);
      std::uint32_t consumed = 99;
      std::uint32_t produced = 99;
      result.lastRc =
          base64_decode(&ctx, input.get(), size, &consumed, out.get(), chunk, &produced);
      EXPECT_LE(consumed, size);
      EXPECT_LE(produced, chunk);
      // A failing call must report nothing taken and nothing written, even if valid characters
      // came before the bad one.
      if (result.lastRc < 0) {
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(produced, 0u);
        return result;
      }
      // This leaves only the inner loop. The second piece is still offered, and a finished stream
      // refuses it in the same way.
      if (result.lastRc == 0) {
        break;
      }
      result.data.insert(result.data.end(), out.get(), out.get() + produced);
      pos += consumed;
    }
  }
  result.shutdownRc = base64_shutdown_decoder(&ctx);
  return result;
}

// One codec stream driven call by call. Each call gets exact-size input and output blocks, the
// output pre-filled with '.', so that the test sees what was written beyond the reported count.
struct Call {
  int rc;
  std::uint32_t consumed;
  std::string output;  // the reported characters or bytes
  std::string buffer;  // the whole output block after the call
};

// The start function passed in decides whether the stream encodes or decodes. The context is
// public so that tests can read its step and error, or overwrite them to force a broken state.
class Stream {
public:
  explicit Stream(void (*start)(Base64CodecContext*)) { start(&ctx); }

  Call encode(std::string_view input, std::uint32_t capacity = 256) {
    return run(input, capacity, [this](const char* in, std::uint32_t size, std::uint32_t* consumed,
                                       char* out, std::uint32_t cap, std::uint32_t* produced) {
      return base64_encode(&ctx, in, size, consumed, out, cap, produced);
    });
  }
  Call decode(std::string_view input, std::uint32_t capacity = 256) {
    return run(input, capacity, [this](const char* in, std::uint32_t size, std::uint32_t* consumed,
                                       char* out, std::uint32_t cap, std::uint32_t* produced) {
      return base64_decode(&ctx, in, size, consumed, out, cap, produced);
    });
  }
  Call shutdownEncoder(std::uint32_t capacity = 256) {
    // Shutdown takes no input and has no consumed count, so the lambda sets it to 0. Otherwise the
    // initial 99 would fail the check against an input size of 0 in run.
    return run("", capacity, [this](const char*, std::uint32_t, std::uint32_t* consumed, char* out,
                                    std::uint32_t cap, std::uint32_t* produced) {
      *consumed = 0;
      return base64_shutdown_encoder(&ctx, out, cap, produced);
    });
  }

  Base64CodecContext ctx;

private:
  // Shared by the three calls above: copies the input into its own block, runs the operation once
  // and checks both counts against the block sizes.
  template <class Op>
  static Call run(std::string_view input, std::uint32_t capacity, Op op) {
    const auto size = static_cast<std::uint32_t>(input.size());
    auto in = exactBuffer<char>(size);
    std::memcpy(in.get(), input.data(), size);
    auto out = exactBuffer<char>(capacity);
    std::memset(out.get(), '.', capacity);
    std::uint32_t consumed = 99;
    std::uint32_t produced = 99;
    const int rc = op(in.get(), size, &consumed, out.get(), capacity, &produced);
    EXPECT_LE(consumed, size);
    EXPECT_LE(produced, capacity);
    // The checks above do not stop the test, so the reported count is cut to the capacity before
    // it is used as a length. A wrong count then gives a failure, not a read past the block.
    return Call{rc, consumed, std::string(out.get(), std::min(produced, capacity)),
                std::string(out.get(), capacity)};
  }
};

// A file of this test in the test temporary directory, removed at the end of its scope.
class TempFile {
public:
  // The process id in the name keeps test processes running at the same time apart. Only the path
  // is built here; the file appears when somebody writes to it.
  explicit TempFile(const std::string& name)
      : path_(std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()))) {}
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Writes the data to the file and returns what the base64 tool prints for it, wrapped at 76
// characters. An earlier file of the same name is truncated, so one path serves many calls.
std::string coreutilsBase64(const Bytes& data, const std::filesystem::path& file) {
  {
    // The inner scope closes the stream, which flushes the data to the file before the tool opens
    // it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string command = "base64 -w 76 '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, n);
  }
  // The exit status shows whether the tool itself succeeded; without it a failed run would look
  // like a wrong encoding.
  EXPECT_EQ(pclose(pipe), 0);
  return text;
}

// --- encoder -------------------------------------------------------------------------------

struct EncodeCase {
  const char* input;
  const char* body;     // written by base64_encode
  const char* closing;  // written by base64_shutdown_encoder
};

// A character is written as soon as its six bits are known, and the rest waits for shutdown. The
// byte 'a' is 01100001: 011000 is 24, 'Y', in the body, and the left-over 01 filled up to 010000
// is 16, 'Q', followed by two padding signs.
TEST(Base64Encode, GroupsAndPadding) {
  const EncodeCase cases[] = {
      {"", "", ""}, {"a", "Y", "Q=="}, {"ab", "YW", "I="}, {"abc", "YWJj", ""}, {"abcd", "YWJjZ", "A=="},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.input);
    Stream stream(base64_start_encoder);
    const Call body = stream.encode(c.input);
    EXPECT_EQ(body.rc, *c.input == 0 ? 0 : 1);
    EXPECT_EQ(body.consumed, std::strlen(c.input));
    EXPECT_EQ(body.output, c.body);
    const Call closing = stream.shutdownEncoder();
    EXPECT_EQ(closing.rc, 0);
    EXPECT_EQ(closing.output, c.closing);
  }
}

// 57 bytes are 19 groups of three and fill a line of 76 characters exactly. The line feed comes
// only with the character after it, so the 58th byte brings one line feed and a padded group of
// four, 81 characters in all.
TEST(Base64Encode, LinesOf76WithoutTrailingLineFeed) {
  const Bytes data = randomBytes(58, 7);
  Stream stream(base64_start_encoder);
  const Call line = stream.encode(std::string_view(reinterpret_cast<const char*>(data.data()), 57));
  EXPECT_EQ(line.consumed, 57u);
  EXPECT_EQ(line.output.size(), 76u);
  EXPECT_EQ(line.output.find('\n'), std::string::npos);

  const std::string full = encodeWhole(data);
  ASSERT_EQ(full.size(), 76u + 1u + 4u);
  EXPECT_EQ(full.find('\n'), 76u);
  EXPECT_EQ(full.substr(79), "==");
}

// The third byte of a group yields two characters. If only the first fits, the call returns 1 with
// 0 consumed and step 3, and the caller must offer the same byte again to get the second. Here 'c'
// gives 'J' in one call and 'j' in the next.
TEST(Base64Encode, ThirdByteConsumedOnlyWithItsLastCharacter) {
  Stream stream(base64_start_encoder);
  const Call first = stream.encode("abc", 2);
  EXPECT_EQ(first.rc, 1);
  EXPECT_EQ(first.output, "YW");
  EXPECT_EQ(first.consumed, 2u);

  const Call second = stream.encode("c", 1);
  EXPECT_EQ(second.rc, 1);
  EXPECT_EQ(second.output, "J");
  EXPECT_EQ(second.consumed, 0u);
  EXPECT_EQ(stream.ctx.step, 3);

  const Call third = stream.encode("c", 1);
  EXPECT_EQ(third.rc, 1);
  EXPECT_EQ(third.output, "j");
  EXPECT_EQ(third.consumed, 1u);

  // Empty input and an empty output block both return 0, meaning that nothing was done, and
  // neither is an error.
  EXPECT_EQ(stream.encode("").rc, 0);
  const Call noRoom = stream.encode("d", 0);
  EXPECT_EQ(noRoom.rc, 0);
  EXPECT_EQ(noRoom.consumed, 0u);
  EXPECT_EQ(noRoom.output, "");
}

// One pending byte needs three closing characters. With room for two, shutdown leaves the block
// untouched and records the overflow, which later calls repeat until the context is started again.
TEST(Base64Encode, ShutdownOverflowIsStickyAndWritesNothing) {
  Stream stream(base64_start_encoder);
  ASSERT_EQ(stream.encode("a").rc, 1);
  const Call overflow = stream.shutdownEncoder(2);
  EXPECT_EQ(overflow.rc, kBase64BufferOverflow);
  EXPECT_EQ(overflow.buffer, "..");
  EXPECT_EQ(stream.encode("b").rc, kBase64BufferOverflow);
  EXPECT_EQ(stream.encode("b").consumed, 0u);
  EXPECT_EQ(stream.shutdownEncoder().rc, kBase64BufferOverflow);
  EXPECT_EQ(stream.shutdownEncoder().output, "");

  base64_start_encoder(&stream.ctx);
  EXPECT_EQ(stream.encode("a").rc, 1);
}

// Room for three characters stops the encoder between the two characters of 'c'. Shutdown still
// writes the missing 'j', but reports an error because the caller did not offer that byte again. A
// second shutdown repeats the error without writing the character twice.
TEST(Base64Encode, ShutdownInsideThirdByteWritesItAndRecordsInternalError) {
  Stream stream(base64_start_encoder);
  ASSERT_EQ(stream.encode("abc", 3).output, "YWJ");
  ASSERT_EQ(stream.ctx.step, 3);
  const Call closing = stream.shutdownEncoder(1);
  EXPECT_EQ(closing.rc, kBase64InternalError);
  EXPECT_EQ(closing.output, "j");
  const Call again = stream.shutdownEncoder();
  EXPECT_EQ(again.rc, kBase64InternalError);
  EXPECT_EQ(again.output, "");
}

// Steps 0 to 3 are the valid range, so the values tried lie on both sides of it and further out.
TEST(Base64Codec, StepOutOfRangeIsAnInternalError) {
  for (const std::int32_t step : {-1, 4, 5, 7}) {
    SCOPED_TRACE(step);
    Stream encoder(base64_start_encoder);
    encoder.ctx.step = step;
    EXPECT_EQ(encoder.encode("a").rc, kBase64InternalError);
    EXPECT_EQ(encoder.ctx.error, kBase64InternalError);
    // Clearing the recorded error makes shutdown find the bad step by itself instead of repeating
    // the earlier answer. The decoder part below does the same.
    encoder.ctx.error = 0;
    EXPECT_EQ(encoder.shutdownEncoder().rc, kBase64InternalError);

    Stream decoder(base64_start_decoder);
    decoder.ctx.step = step;
    decoder.ctx.carry = 'A';
    EXPECT_EQ(decoder.decode("Q").rc, kBase64InternalError);
    EXPECT_EQ(decoder.decode("").rc, kBase64InternalError);
    decoder.ctx.error = 0;
    EXPECT_EQ(base64_shutdown_decoder(&decoder.ctx), kBase64InternalError);
  }
}

// Sizes 0 to 120 cover each remainder modulo 3 and the line ends at 57 and 114 bytes. The larger
// ones lie around four full lines (228 bytes) and 4096, and just above 65536.
TEST(Base64Encode, MatchesCoreutilsBase64) {
  const TempFile file("tro_base64_data");
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 120; ++n) {
    sizes.push_back(n);
  }
  for (const std::size_t n : {227u, 228u, 229u, 4095u, 4096u, 4097u, 65543u}) {
    sizes.push_back(n);
  }
  for (const std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const Bytes data = randomBytes(n, static_cast<unsigned>(n) + 11);
    const std::string reference = coreutilsBase64(data, file.path());
    const std::string ours = encodeWhole(data);
    // The tool ends its output with a line feed; the codec never writes a trailing one.
    EXPECT_EQ(ours + (n == 0 ? "" : "\n"), reference);
    // The tool's final line feed is part of the decoded text. After padding the decoder leaves it
    // unconsumed; after an unpadded group it is skipped as white space. Both must end in a
    // shutdown code of 0.
    const Decoded decoded = decodeChunked(reference, reference.size(), 100000);
    EXPECT_EQ(decoded.data, data);
    EXPECT_EQ(decoded.shutdownRc, 0);
  }
}

// Every split of the input and of the text, with output buffers of odd sizes, gives the same
// result as one call: the stream state is complete in the context.
TEST(Base64Codec, EverySplitPointAndOutputSize) {
  // Sizes 98, 99 and 100 leave 2, 0 and 1 bytes after the last full group, and each is long enough
  // for one line break. The block sizes run from a single character to 77, a full line with its
  // line feed.
  const std::uint32_t chunks[] = {1, 2, 3, 5, 7, 77};
  for (const std::size_t n : {98u, 99u, 100u}) {
    const Bytes data = randomBytes(n, static_cast<unsigned>(n));
    const std::string whole = encodeWhole(data);
    std::string spaced;  // the same text as another writer might wrap it
    for (const char c : whole) {
      spaced += c == '\n' ? std::string("\r\n") : std::string(1, c);
      if (c == 'A') {
        spaced += " \t";
      }
    }
    for (const std::uint32_t chunk : chunks) {
      for (std::size_t split = 0; split <= n; ++split) {
        // ASSERT ends the test at the first mismatch, since one defect could otherwise fail
        // thousands of combinations.
        ASSERT_EQ(encodeChunked(data, split, chunk), whole) << n << " split " << split << " chunk " << chunk;
      }
      for (const std::string& text : {whole, spaced, spaced + "\n"}) {
        for (std::size_t split = 0; split <= text.size(); ++split) {
          const Decoded decoded = decodeChunked(text, split, chunk);
          ASSERT_EQ(decoded.data, data) << n << " split " << split << " chunk " << chunk;
          ASSERT_EQ(decoded.shutdownRc, 0);
        }
      }
    }
  }
}

// --- decoder -------------------------------------------------------------------------------

struct DecodeCase {
  // A string_view, because one of the inputs contains a zero byte that would end a C string early.
  std::string_view input;
  int rc;
  const char* output;
  std::uint32_t consumed;
  // Differs from rc for characters outside the alphabet: those return -1 without being recorded,
  // whereas misplaced padding or data after it is recorded.
  int recordedError;  // context error after the call
  int shutdownRc;
};

TEST(Base64Decode, OneCallCases) {
  // Output comes as soon as eight bits are complete, so "YQ" already gives "a" and only shutdown
  // reports the missing padding. "Y*" shuts down with 0, although "Y" alone is incomplete, because
  // the failed call leaves the stream as if 'Y' had not been offered.
  const DecodeCase cases[] = {
      {"YW Jj\n", 1, "abc", 6, 0, 0},
      {"YWI=", 1, "ab", 4, 0, 0},
      {"YQ==", 1, "a", 4, 0, 0},
      {"YQ=\n\t=", 1, "a", 6, 0, 0},
      {"YWJjZA==\n", 1, "abcd", 8, 0, 0},  // the line feed after the end is left unconsumed
      {"YQ=", 1, "a", 3, 0, kBase64DecodingIncomplete},
      {"YQ", 1, "a", 2, 0, kBase64DecodingIncomplete},
      {"Y", 1, "", 1, 0, kBase64DecodingIncomplete},
      {" \n", 1, "", 2, 0, 0},
      {"", 0, "", 0, 0, 0},
      {"YQ=a", -1, "", 0, -1, -1},
      {"YQ= a", -1, "", 0, -1, -1},
      {"YWJj=", -1, "", 0, -1, -1},
      {"=", -1, "", 0, -1, -1},
      {"Y=", -1, "", 0, -1, -1},
      {"Y*", -1, "", 0, 0, 0},
      {"YWJjZ-", -1, "", 0, 0, 0},
      {"YQ=*", -1, "", 0, 0, 0},
      {"\xc3\xa9", -1, "", 0, 0, 0},
      {std::string_view("Y\0Q", 3), -1, "", 0, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    Stream stream(base64_start_decoder);
    const Call call = stream.decode(c.input);
    EXPECT_EQ(call.rc, c.rc);
    EXPECT_EQ(call.output, c.output);
    EXPECT_EQ(call.consumed, c.consumed);
    EXPECT_EQ(stream.ctx.error, c.recordedError);
    EXPECT_EQ(base64_shutdown_decoder(&stream.ctx), c.shutdownRc);
  }
}

// The refused piece starts with characters that are valid and would give output. The whole call is
// undone, not just the bad character, so the caller can send a corrected piece from the same
// position.
TEST(Base64Decode, InvalidCharacterLeavesContextAsTheCallFoundIt) {
  Stream stream(base64_start_decoder);
  ASSERT_EQ(stream.decode("YW").rc, 1);
  const Base64CodecContext before = stream.ctx;
  const Call bad = stream.decode("JjYQ*");
  EXPECT_EQ(bad.rc, kBase64ParseError);
  EXPECT_EQ(bad.consumed, 0u);
  EXPECT_EQ(bad.output, "");
  // Comparing the raw bytes covers all fields of the context at once.
  EXPECT_EQ(std::memcmp(&before, &stream.ctx, sizeof before), 0);
  // Not recorded: the stream continues with valid input.
  EXPECT_EQ(stream.decode("Jj").output, "bc");
}

// Once the padding is complete, further input gets 0 whatever it holds. Even "*", a parse error in
// an open stream, is simply not consumed, and shutdown may be repeated.
TEST(Base64Decode, FinishedStreamTakesNothingMore) {
  Stream stream(base64_start_decoder);
  ASSERT_EQ(stream.decode("YQ==").output, "a");
  for (const char* more : {"YWJj", "=", "*", "\n"}) {
    const Call call = stream.decode(more);
    EXPECT_EQ(call.rc, 0);
    EXPECT_EQ(call.consumed, 0u);
    EXPECT_EQ(call.output, "");
  }
  EXPECT_EQ(base64_shutdown_decoder(&stream.ctx), 0);
  EXPECT_EQ(base64_shutdown_decoder(&stream.ctx), 0);
}

// Padding after a single character is a recorded error, so valid text is refused afterwards as
// well. Starting the context again is what clears it.
TEST(Base64Decode, RecordedErrorIsSticky) {
  Stream stream(base64_start_decoder);
  ASSERT_EQ(stream.decode("Y=").rc, kBase64ParseError);
  const Call later = stream.decode("YWJj");
  EXPECT_EQ(later.rc, kBase64ParseError);
  EXPECT_EQ(later.consumed, 0u);
  EXPECT_EQ(base64_shutdown_decoder(&stream.ctx), kBase64ParseError);
  base64_start_decoder(&stream.ctx);
  EXPECT_EQ(stream.decode("YWJj").output, "abc");
}

// Random text drawn mostly from the characters the decoder treats specially, fed in random
// pieces to exact-size buffers: any outcome must stay within the buffers and the codes.
TEST(Base64Decode, GarbageStaysInBoundsAndErrorsStick) {
  // Padding signs and spaces are repeated to make them more likely. The last two characters lie
  // outside ASCII and are negative where char is signed.
  const std::string pool =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/====    \n\r\t\v\f*-_.\x80\xff";
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 40, ' ');
    for (char& c : text) {
      c = pool[rng() % pool.size()];
    }
    Stream stream(base64_start_decoder);
    std::size_t pos = 0;
    int rc = 1;
    while (pos < text.size() && rc == 1) {
      // Between one character and all that remain, with an output block of 0 to 5 bytes.
      const std::string_view piece = std::string_view(text).substr(pos, 1 + rng() % (text.size() - pos));
      const auto capacity = static_cast<std::uint32_t>(rng() % 6);
      const Call call = stream.decode(piece, capacity);  // checks the counts against the blocks
      rc = call.rc;
      // An incomplete end, -4, lies below this bound: only shutdown may report it, not a decode
      // call.
      ASSERT_GE(rc, kBase64InternalError);
      ASSERT_LE(rc, 1);
      // Only recorded errors are tried again here; an invalid character returns its code without
      // being stored in the context.
      if (rc < 0 && stream.ctx.error == rc) {
        EXPECT_EQ(stream.decode(piece, capacity).rc, rc);
      }
      if (rc == 0 && capacity == 0) {
        rc = 1;  // an empty output block takes nothing; try again with room
      }
      pos += call.consumed;
    }
    const int shutdown = base64_shutdown_decoder(&stream.ctx);
    // Whatever the text was, shutdown must answer with a clean end, an incomplete one or the error
    // already recorded.
    ASSERT_TRUE(shutdown == 0 || shutdown == kBase64DecodingIncomplete || shutdown == stream.ctx.error);
  }
}

// Zero and positive values are not error codes, and -5 is the first negative value without a
// message of its own.
TEST(Base64, ErrorMessages) {
  const std::pair<int, const char*> cases[] = {
      {0, "no error"},          {-1, "parse error"},        {-2, "buffer overflow"},
      {-3, "internal error"},   {-4, "decoding incomplete"}, {1, "not an error code"},
      {77, "not an error code"}, {-5, "unknown error"},      {-9, "unknown error"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_STREQ(base64_error_message(code), text) << code;
  }
}

}  // namespace
}  // namespace tro::utils
