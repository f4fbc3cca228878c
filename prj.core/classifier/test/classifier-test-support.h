// What the class table's tests share: tables loaded from text, a probe with all of classify's
// inputs and its four answers, seeded random tables in the XML form and probes drawn near their
// bounds, the table files beside the tests (also the fuzzer's seeds) and a scoped log threshold.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/vehicle-classifier.h"
#include "mxlog/mxlog.h"

namespace classifier_test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A table loaded from `text`, which must load.
inline std::shared_ptr<tro::VehicleClassifier> Loaded(const std::string& text) {
  auto table = std::make_shared<tro::VehicleClassifier>();
  EXPECT_EQ(table->loadFromXmlString(text), 0) << text;
  return table;
}

// A table of the given "class" elements (their attribute texts) under the root "classifier".
inline std::string TableText(const std::vector<std::string>& rowAttributes) {
  std::string text = "<classifier>";
  for (const std::string& attributes : rowAttributes) text += "<class " + attributes + "/>";
  return text + "</classifier>";
}

// Every input of classify; the defaults put both tops far from the boundary.
struct Probe {
  int axles = 2;
  double height = 1.5;
  double faHeight = 1.0;
  int faSign = 0;
  int sign = 0;
  int yFaTopPx = 100;
  int yTopPx = 100;
  int marginPx = 5;
  int yBoundaryPx = 500;
  double marginM = 0.1;
};

struct Answer {
  int vehicleClass = 12345;
  int marginalClass = 12345;
  bool faTopBoundMarginal = true;
  bool topBoundMarginal = true;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{class " << a.vehicleClass << ", marginal " << a.marginalClass << ", faTop "
             << a.faTopBoundMarginal << ", top " << a.topBoundMarginal << "}";
}

inline Answer Classify(const tro::IVehicleClassifier& table, const Probe& p) {
  Answer a;
  EXPECT_EQ(table.classify(a.vehicleClass, a.marginalClass, a.faTopBoundMarginal, a.topBoundMarginal, p.axles,
                           p.height, p.faHeight, p.faSign, p.sign, p.yFaTopPx, p.yTopPx, p.marginPx, p.yBoundaryPx,
                           p.marginM),
            0);
  return a;
}

// The folder of the table files beside the tests; the fuzzer takes them as its seeds.
inline std::string TablesDir() {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  return std::string(sourceDir ? sourceDir : ".") + "/test/tables";
}

inline std::string ReadTableFile(const std::string& name) {
  std::ifstream in(TablesDir() + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the logger's threshold for a scope; the logger starts at TRACE, which bulk tests leave.
class ScopedLogPriority {
 public:
  explicit ScopedLogPriority(mxlog::Priority priority) { mxlog::setLogPriority(priority); }
  ~ScopedLogPriority() { mxlog::setLogPriority(mxlog::TRACE); }
  ScopedLogPriority(const ScopedLogPriority&) = delete;
  ScopedLogPriority& operator=(const ScopedLogPriority&) = delete;
};

// Seeded tables in the XML form, the shapes that the writer keeps: bounds of at most four
// decimals, no negative lower bound. Besides plain ranges they hold ranges that are on with both
// bounds at their defaults, empty ranges, signs of every value (0 written as "0", "+0" or a word
// that is no number), marginal ids, ids that are missing or no number, and rows without criteria.
class RandomTables {
 public:
  explicit RandomTables(std::uint64_t seed) : random_(seed) {}

  std::string next(int maxRows = 8) {
    std::ostringstream text;
    text << "<classifier>\n";
    const int rows = static_cast<int>(below(static_cast<std::uint64_t>(maxRows) + 1));
    for (int i = 0; i < rows; ++i) text << "  <class" << rowAttributes() << " />\n";
    text << "</classifier>\n";
    return text.str();
  }

  // A probe near the bounds that the tables use, with NaN and negative heights among them.
  Probe probe() {
    Probe p;
    p.axles = static_cast<int>(below(12)) - 1;
    p.height = height();
    p.faHeight = height();
    p.faSign = static_cast<int>(below(3)) - 1;
    p.sign = static_cast<int>(below(3)) - 1;
    p.yBoundaryPx = 500;
    p.marginPx = static_cast<int>(below(4)) * 3;
    p.yFaTopPx = 490 + static_cast<int>(below(21));
    p.yTopPx = 490 + static_cast<int>(below(21));
    p.marginM = static_cast<double>(below(4)) * 0.05;
    return p;
  }

  std::uint64_t below(std::uint64_t count) { return random_() % count; }

  // The attributes of one random row, with a random id or none (the row's criteria only).
  std::string rowAttributes(bool withId = true) {
    std::string a;
    auto add = [&a](const char* name, const std::string& value) { a += std::string(" ") + name + "=\"" + value + "\""; };
    if (withId && !chance(5)) add("id", chance(5) ? "x" : integer(0, 12));
    if (chance(50)) {
      switch (below(4)) {
        case 0: add("axles-from", integer(0, 6)); break;
        case 1: add("axles-to", integer(1, 9)); break;
        case 2: add("axles-from", integer(0, 6)); add("axles-to", integer(0, 9)); break;
        default: add(chance(50) ? "axles-from" : "axles-to", chance(50) ? "0" : "2147483647"); break;
      }
    }
    for (const char* prefix : {"height", "fa-height"}) {
      if (!chance(50)) continue;
      const std::string from = std::string(prefix) + "-from", to = std::string(prefix) + "-to";
      switch (below(4)) {
        case 0: add(from.c_str(), bound()); break;
        case 1: add(to.c_str(), bound()); break;
        case 2: add(from.c_str(), bound()); add(to.c_str(), bound()); break;
        default: add(chance(50) ? from.c_str() : to.c_str(), chance(50) ? "0" : "1.7976931348623157e308"); break;
      }
    }
    for (const char* name : {"fa-shield-level-sign", "shield-level-sign"}) {
      if (!chance(40)) continue;
      const char* values[] = {"1", "-1", "0", "+0", "x", "+1"};
      add(name, values[below(6)]);
    }
    if (chance(40)) add("over-marginal-id", integer(-1, 12));
    if (chance(40)) add("under-marginal-id", integer(-1, 12));
    return a;
  }

 private:
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

  // Bounds on a coarse grid of 0.25 m plus a few fine ones, so that probes land on them.
  std::string bound() {
    if (chance(80)) return fixed4(static_cast<double>(below(21)) * 0.25);
    return fixed4(static_cast<double>(below(50001)) / 10000.0);
  }

  double height() {
    switch (below(8)) {
      case 0: return kNaN;
      case 1: return -0.25;
      case 2: return static_cast<double>(below(50001)) / 10000.0;
      default: {
        const double grid = static_cast<double>(below(21)) * 0.25;
        const double offsets[] = {0.0, 0.0, 0.05, -0.05, 0.1, -0.1, 1e-9, -1e-9};
        return grid + offsets[below(8)];
      }
    }
  }

  static std::string fixed4(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
  }

  std::string integer(int lo, int hi) {
    return std::to_string(lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1))));
  }

  std::mt19937_64 random_;
};

}  // namespace classifier_test
