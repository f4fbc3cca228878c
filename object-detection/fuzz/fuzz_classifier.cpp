// libFuzzer target of the classifier and detector models: the input is model text for
// CreateClassifierFromJson; a classifier it makes is prepared on a 64x48 frame, every window
// inside the frame goes through evaluate, evaluateFast (logic 0, 1, 2) and evaluateFastVector
// (records for runs of four with room for four singles each, the rest as singles), and the
// model is written and read back. The same text goes to CreateDetectorFromJson; a detector it
// makes detects on the 64x48 frame (with and without the parallel flag, and its copy once more),
// every answer must lie within the detections' limits (count at least 1), and the model is written
// and read back. Only std::invalid_argument and std::runtime_error may leave the library;
// anything else, a crash or a sanitizer report is a finding. The working directory is an empty
// scratch directory, so member files named by the input find nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "object-detection/detector-scan.h"
#include "object-detection/detector.h"
#include "object-detection/image-pool.h"
#include "object-detection/object-detection-flat.h"

namespace {

constexpr int kFrameWidth = 64;
constexpr int kFrameHeight = 48;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "object-detection-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  std::string path_;
};

// A textured frame with a dark disc, given to the pool once.
struct Scene {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kFrameWidth * kFrameHeight);
  DizImg frame{kFrameWidth, kFrameHeight, kFrameWidth, 1, TYP_UINT8, 0, nullptr, nullptr};
  vesko::ImagePool* pool = vesko::ImagePool::create();
  Scene() {
    uint32_t state = 12345;
    for (int y = 0; y < kFrameHeight; ++y) {
      for (int x = 0; x < kFrameWidth; ++x) {
        state = state * 1664525u + 1013904223u;
        const int dx = x - 30;
        const int dy = y - 22;
        pixels[y * kFrameWidth + x] = static_cast<uint8_t>(dx * dx + dy * dy <= 100 ? 20 + (state >> 28) : 120 + (state >> 25));
      }
    }
    frame.data = pixels.data();
    if (pool->update(&frame) != 0) std::abort();
  }
  ~Scene() { vesko::ImagePool::destroy(pool); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
};

struct Owned {
  vesko::Classifier* classifier;
  ~Owned() {
    vesko::Classifier* copy = classifier;
    vesko::Classifier::destroy(copy);
  }
};

void Scan(vesko::Classifier& classifier, vesko::ImagePool* pool) {
  if (!classifier.prepare(pool)) return;
  const int hw = classifier.width() / 2;
  const int hh = classifier.height() / 2;
  std::vector<vesko::ObjectCandidate> singles;
  std::vector<vesko::ObjectCandidate4> records;
  for (int y = hh; y + hh < kFrameHeight; ++y) {
    int x = hw;
    for (; x + 3 + hw < kFrameWidth; x += 4) {
      vesko::ObjectCandidate4 record;
      record.x = static_cast<int16_t>(x);
      record.y = static_cast<int16_t>(y);
      records.push_back(record);
    }
    for (; x + hw < kFrameWidth; ++x) {
      vesko::ObjectCandidate single;
      single.x = static_cast<int16_t>(x);
      single.y = static_cast<int16_t>(y);
      singles.push_back(single);
    }
  }
  for (int y = hh; y + hh < kFrameHeight; ++y) {
    for (int x = hw; x + hw < kFrameWidth; ++x) {
      float score = 0.0f;
      classifier.evaluate(&score, x, y);
    }
  }
  std::vector<vesko::ObjectCandidate> run = singles;
  for (auto& r : records) {
    for (int column = 0; column < 4; ++column) {
      vesko::ObjectCandidate single;
      single.x = static_cast<int16_t>(r.x + column);
      single.y = r.y;
      run.push_back(single);
    }
  }
  for (int logic : {0, 1, 2}) {
    classifier.evaluateFast(run.begin(), run.end(), static_cast<vesko::UpdateScoreLogic>(logic));
  }
  const size_t count = singles.size();
  singles.resize(count + 4 * records.size());  // the room for records dissolved into singles
  auto last4 = records.end();
  auto last = singles.begin() + static_cast<std::ptrdiff_t>(count);
  classifier.evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore);
  if (last4 < records.begin() || last4 > records.end() || last < singles.begin() || last > singles.end()) std::abort();
}

struct OwnedDetector {
  vesko::Detector* detector;
  ~OwnedDetector() { DestroyDetector(detector); }
};

void Detect(vesko::Detector& detector, const DizImg& frame, bool parallel) {
  for (const vesko::Cluster<int>& c : detector.detect(&frame, parallel)) {
    if (c.count < 1) std::abort();
  }
}

// Scales below this enlarge the frame past 256 x 192; models may ask for up to 32767 pixels a
// side, which is valid but would spend the run's time and memory on a few inputs.
constexpr double kSmallestScale = 0.25;

// Whether every scale of the detector model (and of its parts) is at least kSmallestScale on the
// fuzz frame; keys read with the detectors' defaults.
bool ModestScales(const qx::yajl::Node& node) {
  const std::string type = node["type"].String("");
  if (type == "multiDetector") {
    const qx::yajl::Node parts = node["detectorList"];
    for (size_t i = 0; parts.IsArray() && i < parts.Length(); ++i) {
      if (!ModestScales(parts[i])) return false;
    }
    return true;
  }
  if (type == "yScaleDetector") {
    const double s0 = node["y0Scale"].Double(1.0);
    const double s1 = node["y1Scale"].Double(1.0);
    return (s0 <= 0.0 || s0 >= kSmallestScale) && (s1 <= 0.0 || s1 >= kSmallestScale);
  }
  const vesko::LadderSpec ladder{node["minScale"].Double(1.0), node["maxScale"].Double(1.0),
                                 node["stpScale"].Double(1.1), node["multiplicativeStpScale"].Boolean(true)};
  for (double scale : vesko::ScaleLadder(ladder, kFrameWidth, kFrameHeight, 1, 1)) {
    if (scale < kSmallestScale) return false;
  }
  return true;
}

void FuzzDetector(const std::string& text, const DizImg& frame) {
  OwnedDetector made{CreateDetectorFromJson(text.c_str())};
  if (made.detector == nullptr) return;
  {
    qx::yajl::Parser parser(text, "");
    if (!ModestScales(parser.GetRoot())) return;
  }
  Detect(*made.detector, frame, false);
  Detect(*made.detector, frame, true);
  {
    OwnedDetector copy{made.detector->clone()};
    Detect(*copy.detector, frame, true);
  }
  std::ostringstream written;
  if (made.detector->serialize(written) == 0) {
    OwnedDetector back{CreateDetectorFromJson(written.str().c_str())};
    if (back.detector != nullptr && back.detector->type() != made.detector->type()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchDir scratch;
  static Scene scene;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Owned made{CreateClassifierFromJson(text.c_str())};
    if (made.classifier == nullptr) return 0;
    Scan(*made.classifier, scene.pool);
    std::ostringstream written;
    if (made.classifier->serialize(written) == 0) {
      Owned back{CreateClassifierFromJson(written.str().c_str())};
      if (back.classifier != nullptr && back.classifier->type() != made.classifier->type()) std::abort();
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  try {
    FuzzDetector(text, scene.frame);
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
