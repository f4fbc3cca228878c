// JSON writer on yajl's generator. Numbers are formatted here with std::to_chars, so the text
// never depends on the process locale (yajl's own double formatting goes through snprintf and
// would write "0,5" under a comma-decimal locale); the generator then places the text.
#include "json-utils/yajl-emitter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace qx::yajl {

// Tokens go to the yajl generator one at a time, and flush() then moves the generated text to the
// stream, so output grows with the calls instead of collecting in memory. The EmitValue methods
// are a key followed by the matching value call. open_ mirrors the containers open in the
// generator and changes only when yajl accepts an opening or closing.
Emitter::Emitter(std::ostream& stream, bool beautify, bool flushStream)
    : generator_(yajl_gen_alloc(nullptr)), stream_(stream), flushStream_(flushStream) {
  if (generator_ == nullptr) throw std::bad_alloc();
  yajl_gen_config(generator_, yajl_gen_beautify, beautify ? 1 : 0);
  yajl_gen_config(generator_, yajl_gen_validate_utf8, 1);
}

Emitter::~Emitter() {
  // The stream is flushed here even when flushStream_ is false.
  stream_.flush();
  yajl_gen_free(generator_);
}

void Emitter::flush() {
  const unsigned char* buffer = nullptr;
  size_t length = 0;
  yajl_gen_get_buf(generator_, &buffer, &length);
  if (buffer != nullptr) {
    // The buffer is written as a C string. yajl terminates it and escapes control characters, so a
    // NUL inside a value does not cut the text short.
    stream_ << reinterpret_cast<const char*>(buffer);
  } else {
    // Nothing was ever generated: the first token was refused.
    stream_.setstate(std::ios::badbit);
  }
  if (flushStream_) stream_.flush();
  // Clearing drops only the text already written. The generator keeps its nesting state, so the
  // next token still gets its comma or colon; without this call the old text would be written
  // again.
  yajl_gen_clear(generator_);
}

void Emitter::Open(Container kind) {
  // At the limit yajl is not called at all, so its nesting state stays in step with open_.
  if (open_.size() < kMaxDepth) {
    const yajl_gen_status status =
        kind == Container::kMap ? yajl_gen_map_open(generator_) : yajl_gen_array_open(generator_);
    if (status == yajl_gen_status_ok) open_.push_back(kind);
  }
  flush();
}

void Emitter::Close(Container kind) {
  // A close that does not match the innermost container writes nothing, for example ArrayClose
  // right after MapOpen.
  if (!open_.empty() && open_.back() == kind) {
    const yajl_gen_status status =
        kind == Container::kMap ? yajl_gen_map_close(generator_) : yajl_gen_array_close(generator_);
    if (status == yajl_gen_status_ok) open_.pop_back();
  }
  flush();
}

void Emitter::MapOpen() { Open(Container::kMap); }
void Emitter::MapClose() { Close(Container::kMap); }
void Emitter::ArrayOpen() { Open(Container::kArray); }
void Emitter::ArrayClose() { Close(Container::kArray); }

void Emitter::EmitString(const std::string& value) {
  yajl_gen_string(generator_, reinterpret_cast<const unsigned char*>(value.data()), value.size());
  flush();
}

void Emitter::EmitValueString(const std::string& key, const std::string& value) {
  EmitKey(key);
  EmitString(value);
}

void Emitter::EmitLong(long long value) {
  yajl_gen_integer(generator_, value);
  flush();
}

void Emitter::EmitValueInt(const std::string& key, int value) {
  EmitKey(key);
  EmitInt(value);
}

void Emitter::EmitValueLong(const std::string& key, long long value) {
  EmitKey(key);
  EmitLong(value);
}

std::string Emitter::DoubleText(double value) {
  char text[64];
  // Seventeen significant digits are enough to restore a double exactly, so 20 lose nothing: 0.1
  // becomes "0.10000000000000000555". The longest result is far below 64 characters.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 20);
  std::string out(text, result.ptr);
  // A text of digits alone would read back as an integer, so 3 becomes "3.0" and -0.0 becomes
  // "-0.0". "1e+20" has an exponent and stays as it is.
  if (out.find_first_not_of("0123456789-") == std::string::npos) out += ".0";
  return out;
}

void Emitter::EmitDouble(double value) {
  // The generator refuses NaN and infinities; yajl_gen_number would not check.
  if (std::isfinite(value)) {
    const std::string text = DoubleText(value);
    yajl_gen_number(generator_, text.data(), text.size());
  }
  flush();
}

void Emitter::EmitValueDouble(const std::string& key, double value) {
  EmitKey(key);
  EmitDouble(value);
}

std::string Emitter::HexText(double value) {
  // The sign is taken off first because it must stand before "0x", and signbit also sees the sign
  // of -0.0. Thus -0.5 gives "-0x1p-1".
  std::string text = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) return text + "nan";
  if (std::isinf(value)) return text + "inf";
  char digits[64];
  // Without a precision the hexadecimal form is exact, so no bit of the value is lost.
  const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::hex);
  return text + "0x" + std::string(digits, result.ptr);
}

// JSON has no hexadecimal numbers, so the text goes out as a string.
void Emitter::EmitHexDouble(double value) { EmitString(HexText(value)); }

void Emitter::EmitValueHexDouble(const std::string& key, double value) {
  EmitKey(key);
  EmitHexDouble(value);
}

void Emitter::EmitBoolean(bool value) {
  yajl_gen_bool(generator_, value ? 1 : 0);
  flush();
}

void Emitter::EmitValueBoolean(const std::string& key, bool value) {
  EmitKey(key);
  EmitBoolean(value);
}

void Emitter::EmitNull() {
  yajl_gen_null(generator_);
  flush();
}

void Emitter::EmitValueNull(const std::string& key) {
  EmitKey(key);
  EmitNull();
}

}  // namespace qx::yajl
