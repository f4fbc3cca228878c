// libFuzzer target of the class table's reader and writer: the bytes are a table's text. A table
// that loads is classified on a grid of probes, written, and read back; the rows read back must
// be the rows first read as the writer keeps them (bounds to four decimals, a lower bound of 0 or
// less dropped where an upper bound is written, marginal ids below 0 as none), and from the
// second text on the writer's text must be a fixed point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "classifier/vehicle-classifier.h"
#include "mxlog/mxlog.h"

namespace {

using Row = tro::VehicleClassifier::VehicleClassSpec;
using Range = tro::VehicleClassifier::HeightRange;

void check(bool condition) {
  if (!condition) std::abort();
}

bool sameReal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  // "%.4f" rounds to the fourth decimal; a very large bound is written with all its digits.
  return std::fabs(a - b) <= 5.000001e-5 + std::fabs(a) * 1e-15;
}

void checkHeightRange(const Range& first, const Range& second) {
  check(first.present == second.present);
  if (!first.present) return;
  const bool toWritten = first.to < tro::VehicleClassifier::kNoHeightBound;
  const bool fromWritten = first.from > 0 || !toWritten;
  check(toWritten ? sameReal(first.to, second.to) : second.to == tro::VehicleClassifier::kNoHeightBound);
  check(fromWritten ? sameReal(first.from, second.from) : second.from == 0);
}

void checkRowKept(const Row& first, const Row& second) {
  check(first.classId == second.classId);
  check(first.axles.present == second.axles.present);
  if (first.axles.present) {
    const bool toWritten = first.axles.to != tro::VehicleClassifier::kNoAxleBound;
    check(second.axles.to == first.axles.to);
    check(second.axles.from == (first.axles.from > 0 || !toWritten ? first.axles.from : 0));
  }
  checkHeightRange(first.height, second.height);
  checkHeightRange(first.faHeight, second.faHeight);
  check(first.faShieldLevelSign == second.faShieldLevelSign);
  check(first.shieldLevelSign == second.shieldLevelSign);
  check(second.overMarginalId == (first.overMarginalId >= 0 ? first.overMarginalId : -1));
  check(second.underMarginalId == (first.underMarginalId >= 0 ? first.underMarginalId : -1));
}

const bool kQuiet = (mxlog::setLogPriority(mxlog::ERROR), mxlog::setConsoleLogEnabled(false), true);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kQuiet;
  tro::VehicleClassifier first;
  const int status = first.loadFromXmlString(std::string(reinterpret_cast<const char*>(data), size));
  check(status == 0 || status == -1 || status == -4);
  if (status != 0) {
    check(first.getRows().empty() && first.getUnspecifiedClass() == -1);
    return 0;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int axles = -1; axles <= 7; axles += 2)
    for (const double height : {-1.0, 0.0, 1.25, 2.5, 4.0, nan})
      for (const int sign : {-1, 0, 1}) {
        int vehicleClass = 0, marginalClass = 0;
        bool faTop = false, top = false;
        check(first.classify(vehicleClass, marginalClass, faTop, top, axles, height, height / 2, sign, -sign, 500 + sign,
                             500, 2, 500, 0.1) == 0);
      }
  int axles = 3;
  double height = nan, faHeight = 1.0;
  const int sampleStatus = first.makeValidSample(axles, height, faHeight, first.getRows().empty() ? 0 : first.getRows()[0].classId);
  check(sampleStatus == 0 || sampleStatus == -1);

  const std::string text = first.saveToXmlString();
  tro::VehicleClassifier second;
  check(second.loadFromXmlString(text) == 0);
  const std::vector<Row> firstRows = first.getRows(), secondRows = second.getRows();
  check(firstRows.size() == secondRows.size());
  for (std::size_t i = 0; i < firstRows.size(); ++i) checkRowKept(firstRows[i], secondRows[i]);
  check(second.getUnspecifiedClass() == first.getUnspecifiedClass());

  const std::string secondText = second.saveToXmlString();
  tro::VehicleClassifier third;
  check(third.loadFromXmlString(secondText) == 0);
  check(third.saveToXmlString() == secondText);
  return 0;
}
