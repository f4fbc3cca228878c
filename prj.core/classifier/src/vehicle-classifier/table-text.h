// The class table's rows in and out of their XML elements: one "class" element per row, read with
// the columns' defaults and written so that reading it back gives a row that classifies alike
// (see vehicle-classifier.h for the attribute table).
#pragma once

#include <pugixml.hpp>

#include "classifier/vehicle-classifier.h"

namespace tro::classifier_text {

VehicleClassifier::VehicleClassSpec readRow(const pugi::xml_node& element);

// Sets the row's attributes on an empty "class" element, in the table's attribute order.
void writeRow(const VehicleClassifier::VehicleClassSpec& row, pugi::xml_node& element);

}  // namespace tro::classifier_text
