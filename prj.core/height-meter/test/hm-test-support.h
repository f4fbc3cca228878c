// What the height meter tests share: frames over test-owned vectors, the settings tree laid out as
// the program's ("core.height-meter" for the meter, "core" for the shared geometry keys), and a
// runner for the Python oracles beside the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "height-meter/height-meter-signal.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/owned-image.h"
#include "test-support/python-oracle.h"
#include "test-support/settings-tree.h"

namespace hm_test {

// The meters log their failures; the tests read them through captures instead.
inline const bool kConsoleQuiet = (mxlog::setConsoleLogEnabled(false), true);

template <class T>
using Owned = tro_test::OwnedImage<T>;
using Frame8 = Owned<std::uint8_t>;

// A frame of seeded grey noise around `mean` (spread +-`spread`).
inline std::unique_ptr<Frame8> NoiseFrame(std::uint32_t seed, int width = 752, int height = 480, int mean = 128,
                                          int spread = 100) {
  auto frame = std::make_unique<Frame8>(width, height, 1, TYP_UINT8);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> grey(mean - spread, mean + spread);
  for (auto& p : frame->pixels) p = static_cast<std::uint8_t>(std::clamp(grey(random), 0, 255));
  return frame;
}

inline float PixelOf(const DizImg* image, int x, int y) {
  return reinterpret_cast<const float*>(image->data + static_cast<std::ptrdiff_t>(y) * image->stride)[x];
}

// A one-channel real image's values in row order on one line, each exact as text.
inline std::string ValuesLine(const DizImg* image) {
  std::string line;
  char text[32];
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      std::snprintf(text, sizeof(text), "%.9g ", PixelOf(image, x, y));
      line += text;
    }
  return line + "\n";
}

// A one-row real image of the values.
inline std::unique_ptr<Owned<float>> RealRow(const std::vector<float>& values) {
  auto row = std::make_unique<Owned<float>>(static_cast<int>(values.size()), 1, 1, TYP_REAL32);
  row->pixels = values;
  return row;
}

// The values on one line, each exact as text.
inline std::string NumbersLine(const std::vector<float>& values) {
  std::string text;
  char number[32];
  for (float v : values) {
    std::snprintf(number, sizeof(number), "%.9g ", v);
    text += number;
  }
  return text + "\n";
}

// A 64x120 frame: flat grey above `top`, below it a seeded texture (a new one per seed).
inline std::unique_ptr<Frame8> BodyFrame(int top, std::uint32_t seed) {
  auto frame = std::make_unique<Frame8>(64, 120, 1, TYP_UINT8, 120);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> grey(0, 255);
  for (int y = top; y < 120; ++y)
    for (int x = 0; x < 64; ++x) frame->at(x, y) = static_cast<std::uint8_t>(grey(random));
  return frame;
}

// The tops a signal holds, in frame order.
inline std::vector<int> Tops(const HeightMeterSignal& signal) {
  std::vector<int> tops;
  for (const auto& entry : signal.points) tops.push_back(entry.second.yTop);
  return tops;
}

// The settings tree and the services of a meter, whose subtree is "core.height-meter".
class Settings : public tro_test::SettingsTree {
 public:
  Settings& set(const std::string& key, const std::string& value) {
    config().set("core.height-meter." + key, value);
    return *this;
  }
  Settings& setAll(const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [key, value] : pairs) set(key, value);
    return *this;
  }
  Settings& setCore(const std::string& key, const std::string& value) {
    config().set("core." + key, value);
    return *this;
  }
  tbf::PSubsystemServices services() const { return SettingsTree::services("height-meter", "height-meter"); }
};

// The registry's entries of a stopwatch name: (comment, activations) each.
inline std::vector<std::pair<std::string, std::int64_t>> StopwatchEntries(const std::string& name) {
  struct Collect {
    std::string name;
    std::vector<std::pair<std::string, std::int64_t>> entries;
  } collect{name, {}};
  _enumerateDizStopwatchStats(
      [](const char* n, const char*, int, const char* comment, std::int64_t activations, std::int64_t, double,
         void* user) {
        auto* c = static_cast<Collect*>(user);
        if (c->name == n) c->entries.emplace_back(comment, activations);
      },
      &collect);
  return collect.entries;
}

inline std::int64_t Activations(const std::string& comment) {
  for (const auto& [c, a] : StopwatchEntries("gsw_HeightMeter"))
    if (c == comment) return a;
  return -1;
}

// The first CRITICAL record is the guarded-call line of `callText`.
inline void ExpectGuardedCallLine(const std::vector<std::string>& critical, const std::string& callText) {
  ASSERT_FALSE(critical.empty());
  EXPECT_EQ(critical[0].rfind("QEL_LOGGED_GUARDED_CALL(" + callText + ") => ", 0), 0u) << critical[0];
}

inline bool PythonAvailable() { return tro_test::PythonOracleAvailable("numpy, scipy"); }

// The output lines of test/<script> run on `input`; empty when numpy or scipy is missing.
inline std::vector<std::string> RunPython(const std::string& script, const std::string& input) {
  return tro_test::RunPythonOracle(script, input, "numpy, scipy");
}

}  // namespace hm_test
