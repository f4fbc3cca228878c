// VehicleClassifier: the vehicle class table, an ordered list of rows read from XML. The first row
// whose criteria all hold gives the class of a pass; a pass near a bound of that row also names
// the row's marginal class.
//
// The XML form (root "classifier", one "class" element per row, in order; other nodes skipped):
//   attribute              kind     absent or empty   not a number   criterion
//   id                     integer  -2                -2             (the row's class id)
//   axles-from, axles-to   integer  0, 2147483647     the same       from <= axles < to
//   height-from, -to       real     0, DBL_MAX        the same       from <= height < to
//   fa-height-from, -to    real     0, DBL_MAX        the same       from <= fa height < to
//   fa-shield-level-sign   integer  off               0              sign == value
//   shield-level-sign      integer  off               0              sign == value
//   over-marginal-id       integer  -1                -1             class near the upper bounds
//   under-marginal-id      integer  -1                -1             class near the lower bounds
// A range is on when either of its attributes is given; integers and reals are read by
// mxprops::convert (whole text, no white space, any locale). The writer writes every attribute
// that carries information, in the order above: a range's bounds that differ from the defaults
// (its lower bound as it is when the range is on and neither differs), signs that are on, marginal
// ids of 0 or more; reals as "%.4f" in the classic locale, so a bound with more decimals is
// rounded. A table read back from its own text classifies alike when its bounds have at most four
// decimals and no lower bound is negative.
//
// Statuses: loadFromFile -1 for an empty path, -5 for a file that cannot be read or is not
// well-formed; loadFromXmlString -1 for text that is not well-formed; both -4 for another root
// name. A failure leaves the table in force; a success replaces rows and unspecified class at once.
//
// Threads: one recursive lock guards the rows, the unspecified class and the sample generator;
// classify holds it for its walk only (it allocates nothing), a load parses outside it and holds
// it for the swap. classify logs its answer at TRACE under the logger name "VehicleClassifier".
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "classifier/ivehicle-classifier.h"

namespace tro {

class VehicleClassifier : public IVehicleClassifier {
 public:
  static constexpr std::int32_t kNoAxleBound = std::numeric_limits<std::int32_t>::max();
  static constexpr double kNoHeightBound = std::numeric_limits<double>::max();

  struct AxleRange {
    bool present = false;
    std::int32_t from = 0;
    std::int32_t to = kNoAxleBound;
    bool operator==(const AxleRange&) const = default;
  };
  struct HeightRange {
    bool present = false;
    double from = 0;
    double to = kNoHeightBound;
    bool operator==(const HeightRange&) const = default;
  };
  struct SignCriterion {
    bool present = false;
    std::int32_t value = 0;
    bool operator==(const SignCriterion&) const = default;
  };

  // One row; rows compare field by field (so a row with a NaN bound differs from itself).
  struct VehicleClassSpec {
    std::int32_t classId = -2;
    AxleRange axles;
    HeightRange height;
    HeightRange faHeight;
    SignCriterion faShieldLevelSign;
    SignCriterion shieldLevelSign;
    std::int32_t overMarginalId = -1;
    std::int32_t underMarginalId = -1;
    bool operator==(const VehicleClassSpec&) const = default;
  };

  VehicleClassifier() = default;

  int loadFromFile(const std::string& path);
  int loadFromXmlString(const std::string& text) override;
  std::string saveToXmlString() const override;
  int classify(int& vehicleClass, int& marginalClass, bool& faTopBoundMarginal, bool& topBoundMarginal,
               int axleNumber, double height, double faHeight, int faShieldLevelSign, int shieldLevelSign,
               int yFaTopPx, int yTopPx, int marginPx, int yBoundaryPx, double marginM) const override;
  // The row is one of the class's rows whose ranges a vehicle can satisfy: axles-to above
  // axles-from, upper height bounds above lower ones, and the fa height range starting below the
  // height range's upper bound (a fa height is never above the height). Values outside a range are
  // drawn into it; the result satisfies every range of the row (an axle count of 2147483647 aside,
  // which no range that is open above admits) and its fa height is never above its height.
  int makeValidSample(int& axles, double& height, double& faHeight, int vehicleClass) const override;
  int getUnspecifiedClass() const override;

  // 0, or -4 (table unchanged) when `root` is not an element named "classifier".
  int loadAndCheck(const pugi::xml_node& root);
  // Reads the rows below `root` and puts them in force with their unspecified class, in one step
  // under the lock; false, with nothing changed, for a root that is not named "classifier".
  bool load(const pugi::xml_node& root);
  // Appends the "classifier" element with the rows to `document`.
  void save(pugi::xml_document& document) const;
  // The larger of 1 and one more than the largest row id, saturated at the int32 maximum.
  void initUnspecifiedClass();

  // A copy of the rows in force.
  std::vector<VehicleClassSpec> getRows() const;
  // The samples' draws come from a generator of the table's own, so that tests can repeat them.
  void seedSampleGenerator(std::uint64_t seed);

 private:
  // A uniform draw in [0, 1] and a draw modulo `count` (> 0), from the sample generator.
  double drawUnit() const;
  std::int64_t drawBelow(std::int64_t count) const;
  void fitAxles(const VehicleClassSpec& row, int& axles) const;

  std::vector<VehicleClassSpec> rows_;
  std::int32_t unspecifiedClass_ = -1;
  mutable std::recursive_mutex mutex_;
  mutable std::mt19937_64 sampleGenerator_;
};

}  // namespace tro
