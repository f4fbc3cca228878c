// tro::IVehicleClassifier: the vehicle class table as the pipeline, the pass heuristics and the
// network adapter see it. One classified pass (axle count, heights, shield-level signs) gives a
// class id and, near a bound of the matching row, a plausible neighbouring class; the table is
// read and replaced as XML text at run time (the network variable "classificationTable"), and a
// forced class gets measurements that fit it.
//
// Any thread may call any operation: the table guards itself, and a replacement is seen whole or
// not at all. Nothing throws: every answer is a status or a value. The slot order is fixed (the
// network adapter and the pipeline are built against it).
#pragma once

#include <memory>
#include <string>

#include <boost/core/noncopyable.hpp>

namespace tro {

class IVehicleClassifier : private boost::noncopyable {
 public:
  virtual ~IVehicleClassifier() = default;

  // Replaces the table by the one in `text`: 0; -1 for text that is not well-formed XML, -4 for a
  // root element not named "classifier". A failure leaves the table in force.
  virtual int loadFromXmlString(const std::string& text) = 0;

  // The table as an XML document (declaration, tab indentation, one element per line), which
  // loadFromXmlString reads back into a table that classifies alike.
  virtual std::string saveToXmlString() const = 0;

  // Always 0. vehicleClass: the class of the first matching row, else the unspecified class;
  // marginalClass (-1 for none) with faTopBoundMarginal and topBoundMarginal: a neighbouring class
  // that is plausible too because the pass lies within marginPx rows of yBoundaryPx or within
  // marginM metres of a bound of the matching row. All four outputs are set.
  virtual int classify(int& vehicleClass, int& marginalClass, bool& faTopBoundMarginal, bool& topBoundMarginal,
                       int axleNumber, double height, double faHeight, int faShieldLevelSign, int shieldLevelSign,
                       int yFaTopPx, int yTopPx, int marginPx, int yBoundaryPx, double marginM) const = 0;

  // Fits the axle count and the heights (metres) to a row of `vehicleClass`: 0; -1, the values
  // untouched, when the class has no row that a vehicle can satisfy.
  virtual int makeValidSample(int& axles, double& height, double& faHeight, int vehicleClass) const = 0;

  // The class reported when no row matches: -1 before the first load, then the larger of 1 and
  // one more than the largest row id.
  virtual int getUnspecifiedClass() const = 0;
};

using PVehicleClassifier = std::shared_ptr<IVehicleClassifier>;

}  // namespace tro
