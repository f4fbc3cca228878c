// Hand-made protocol-buffer wire bytes for the schema's tests: the fixtures must be able to say
// what the generated serialiser never writes (unpacked repeated fields, unknown enumeration
// values, repeated occurrences of a singular field, missing required fields).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace pbtest {

class Wire {
 public:
  enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

  Wire& Varint(uint32_t field, uint64_t value) {
    Tag(field, kVarint);
    PutVarint(value);
    return *this;
  }
  Wire& Sint(uint32_t field, int32_t value) { return Varint(field, ZigZag(value)); }
  Wire& Float(uint32_t field, float value) {
    Tag(field, kFixed32);
    PutFloat(value);
    return *this;
  }
  Wire& Bytes(uint32_t field, const std::string& bytes) {
    Tag(field, kBytes);
    PutVarint(bytes.size());
    bytes_ += bytes;
    return *this;
  }
  Wire& Message(uint32_t field, const Wire& message) { return Bytes(field, message.bytes_); }
  Wire& PackedFloats(uint32_t field, std::initializer_list<float> values) {
    Wire body;
    for (float v : values) body.PutFloat(v);
    return Bytes(field, body.bytes_);
  }
  Wire& PackedSints(uint32_t field, std::initializer_list<int32_t> values) {
    Wire body;
    for (int32_t v : values) body.PutVarint(ZigZag(v));
    return Bytes(field, body.bytes_);
  }
  // A varint holding a raw zigzag code, to state the encoded form directly.
  Wire& RawVarint(uint32_t field, uint64_t code) { return Varint(field, code); }

  const std::string& str() const { return bytes_; }

  static uint64_t ZigZag(int32_t v) {
    return static_cast<uint32_t>((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
  }

 private:
  void Tag(uint32_t field, WireType type) { PutVarint((static_cast<uint64_t>(field) << 3) | type); }
  void PutVarint(uint64_t v) {
    while (v >= 0x80) {
      bytes_ += static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    bytes_ += static_cast<char>(v);
  }
  void PutFloat(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }

  std::string bytes_;
};

// Field numbers of the schema used by the fixtures.
namespace field {
inline constexpr uint32_t kFeatureExtractor = 1, kFeatureVectorization = 2, kOutputPins = 3, kLayers = 4,
                          kShifter = 5, kUseFixed16 = 6;
inline constexpr uint32_t kFeType = 1, kGridSizeX = 2, kGridSizeY = 3, kMappingMode = 9, kAdditionalIn = 16;
inline constexpr uint32_t kLayerName = 1, kLayerType = 2, kChannelsCount = 3, kDimSize = 7, kFunction = 11,
                          kWeightsShape = 12, kWeights = 13, kBias = 14, kPackedWeights = 16,
                          kIntegerPackedWeights = 17, kIntegerDenominator = 18, kUseDataType = 19;
inline constexpr uint32_t kSizeWidth = 1, kSizeHeight = 2;
inline constexpr uint32_t kShifterType = 1, kShifts = 2, kShiftDx = 1, kShiftDy = 2;
}  // namespace field

// The smallest valid feature extractor: type, grid sizes.
inline Wire MinimalExtractor(uint64_t type = 1) {
  return Wire().Varint(field::kFeType, type).Varint(field::kGridSizeX, 8).Varint(field::kGridSizeY, 64);
}

// A root with its two required fields and nothing else.
inline Wire MinimalRoot() {
  return Wire().Message(field::kFeatureExtractor, MinimalExtractor()).Bytes(field::kOutputPins, "01");
}

inline Wire NamedLayer(const std::string& name, uint64_t type) {
  return Wire().Bytes(field::kLayerName, name).Varint(field::kLayerType, type);
}

}  // namespace pbtest
