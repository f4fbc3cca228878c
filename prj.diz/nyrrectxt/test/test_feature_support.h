// What the feature engine tests share: extractor messages built with the generated classes,
// Real32 images over test-owned buffers, and a bound session in one call.
#ifndef NYRRECTXT_TEST_TEST_FEATURE_SUPPORT_H
#define NYRRECTXT_TEST_TEST_FEATURE_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/src/feature_engine.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "test-support/temp-dir.h"

namespace fe_test {

using Extractor = pb::Recognizer_FeatureExtractor;
using Rect = qx::rect2<int>;

// An extractor of the type and grid with every field its engine needs (sigmas 0, normalised size
// 16 x 8, two additional inputs); tests then change or clear single fields.
inline Extractor Message(Extractor::Type type, int grid_x, int grid_y) {
  Extractor m;
  m.set_type(type);
  m.set_gridsizex(grid_x);
  m.set_gridsizey(grid_y);
  switch (type) {
    case Extractor::StructureTensor:
    case Extractor::ShadowStructureTensor:
      m.set_structuretensorsigmax(0.0f);
      m.set_structuretensorsigmay(0.0f);
      [[fallthrough]];
    case Extractor::GreyValue:
    case Extractor::GreyValueBordered:
    case Extractor::ColorValue:
      m.set_presmoothingsigmax(0.0f);
      m.set_presmoothingsigmay(0.0f);
      break;
    case Extractor::GreyValuePlusN:
      m.set_presmoothingsigmax(0.0f);
      m.set_presmoothingsigmay(0.0f);
      m.set_additionalin(2);
      m.set_layertoadd(0);
      break;
    case Extractor::PseudoLaplacian:
      m.set_minuendsigma(0.0f);
      m.set_subtrahendsigma(0.0f);
      break;
    case Extractor::ShadowHorVerLines:
      m.set_alongedgesmoothingsigma(0.0f);
      m.set_acrossedgesmoothingsigma(0.0f);
      m.set_normalizedwidth(16);
      m.set_normalizedheight(8);
      break;
    default:
      break;
  }
  return m;
}

// A packed Real32 image owned by the test; element (x, y, c) at (y * width + x) * channels + c.
class Image {
 public:
  Image(int width, int height, int channels, float value = 0.0f)
      : values_(static_cast<size_t>(width) * height * channels, value) {
    WrapSolidBufferWithDizImage(&header_, values_.data(), width, height, channels, TYP_REAL32);
  }
  Image(int width, int height, int channels, const std::function<float(int, int, int)>& value)
      : Image(width, height, channels) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) at(x, y, c) = value(x, y, c);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  DizImg* get() { return &header_; }
  const DizImg* get() const { return &header_; }
  int width() const { return header_.width; }
  int height() const { return header_.height; }
  int channels() const { return header_.channels; }
  float& at(int x, int y, int c = 0) { return values_[(static_cast<size_t>(y) * width() + x) * channels() + c]; }
  float at(int x, int y, int c = 0) const {
    return values_[(static_cast<size_t>(y) * width() + x) * channels() + c];
  }
  std::vector<float>& values() { return values_; }

 private:
  std::vector<float> values_;
  DizImg header_{};
};

inline std::unique_ptr<FeatureComputingEngineInterface> Engine(const Extractor& m) {
  auto engine = CreateFeatureComputingEngine(m);
  EXPECT_NE(engine, nullptr);
  return engine;
}

// A session of the engine bound to the image (the binding expected to succeed).
inline std::unique_ptr<FeatureComputingSessionInterface> Bound(const FeatureComputingEngineInterface& engine,
                                                               const DizImg* image) {
  auto session = engine.SpawnFeatureComputingSession();
  EXPECT_EQ(session->BindImage(image), 0);
  return session;
}

// A deterministic texture in [0, 1): a smooth part and a hashed part.
inline float Texture(int x, int y, int c = 0) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(c + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h % 1000u) / 1000.0f;
}

// Runs test/<script> of this module with /usr/bin/python3: `arguments`, then the path of a file
// holding `input`'s bytes, then the path of the output file, whose bytes come back as values of
// type Out. Nothing when python3 is missing or the script exits with 77 (a module it needs is
// missing); no values when the script fails otherwise.
template <class Out, class In>
std::optional<std::vector<Out>> AskPython(const std::string& script, const std::string& arguments,
                                          const std::vector<In>& input) {
  const char* source_dir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string path = std::string(source_dir ? source_dir : ".") + "/test/" + script;
  if (access("/usr/bin/python3", X_OK) != 0 || access(path.c_str(), R_OK) != 0) return std::nullopt;
  tro_test::TempDir dir;
  const std::string in = (dir.path() / "input.bin").string(), out = (dir.path() / "output.bin").string();
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(In)));
  const int status = std::system(("/usr/bin/python3 " + path + " " + arguments + " " + in + " " + out).c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (status != 0) return std::vector<Out>{};
  std::ifstream file(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Out> values(bytes.size() / sizeof(Out));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(Out));
  return values;
}

// Index of destination cell i of `to` cells over `from` source cells by the subsampling rule.
inline int GridIndex(int i, int from, int to) { return static_cast<int>((i + 0.5) * from / to + 0.5) - 1; }

}  // namespace fe_test

#endif  // NYRRECTXT_TEST_TEST_FEATURE_SUPPORT_H
