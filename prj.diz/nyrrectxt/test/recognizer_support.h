// What the recogniser tests share: an engine and one session made from a generated model, and
// Real32 test images with a deterministic texture.
#ifndef NYRRECTXT_TEST_RECOGNIZER_SUPPORT_H
#define NYRRECTXT_TEST_RECOGNIZER_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/dizcharrecog.h"

namespace rec_test {

// Engine and session of a model, destroyed in the order the interface asks for.
class Recogniser {
 public:
  explicit Recogniser(const std::string& bytes) {
    status_ = DizCharRecogCreateFromProtobuf(&engine_, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (status_ == 0) {
      EXPECT_EQ(DizCharRecogCreateSession(engine_, &session_), 0);
    }
  }
  explicit Recogniser(const nn_test::ModelMessage& model) : Recogniser(model.Bytes()) {}
  ~Recogniser() {
    if (session_ != nullptr) {
      EXPECT_EQ(DizCharRecogSessionDestroy(&session_), 0);
    }
    if (engine_ != nullptr) {
      EXPECT_EQ(DizCharRecogDestroy(&engine_), 0);
    }
  }
  Recogniser(const Recogniser&) = delete;
  Recogniser& operator=(const Recogniser&) = delete;

  int status() const { return status_; }
  CharacterRecognitionEngine* engine() const { return engine_; }
  DizCharRecogSessionHandle session() const { return session_; }

 private:
  int status_ = 0;
  CharacterRecognitionEngine* engine_ = nullptr;
  DizCharRecogSessionHandle session_ = nullptr;
};

// A packed Real32 image over a vector; values in [0, 1) from a hash of (x, y, c).
class TextureImage {
 public:
  TextureImage(int width, int height, int channels) : values_(static_cast<size_t>(width) * height * channels) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) {
          uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                       static_cast<uint32_t>(c + 1) * 83492791u;
          h ^= h >> 13;
          h *= 0x5bd1e995u;
          h ^= h >> 15;
          values_[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<float>(h % 1000u) / 1000.0f;
        }
    WrapSolidBufferWithDizImage(&header_, values_.data(), width, height, channels, TYP_REAL32);
  }
  const DizImg* get() const { return &header_; }

 private:
  std::vector<float> values_;
  DizImg header_{};
};

// A cell of `count` variants whose every field holds a value no call writes.
inline DizOcrCell MarkedCell(int count) {
  DizOcrCell cell{};
  EXPECT_EQ(AllocateDizOcrCell(&cell, count), 0);
  for (int v = 0; v < count; ++v) cell.variants[v] = {-77, -77.0};
  return cell;
}

inline bool Untouched(const DizOcrCell& cell) {
  for (int v = 0; v < cell.count; ++v)
    if (cell.variants[v].character != -77 || cell.variants[v].confidence != -77.0) return false;
  return true;
}

}  // namespace rec_test

#endif  // NYRRECTXT_TEST_RECOGNIZER_SUPPORT_H
