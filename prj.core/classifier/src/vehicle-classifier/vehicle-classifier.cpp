// The class table's state: loading (file or text, parsed outside the lock, put in force in one
// step with the unspecified class), writing and the copies that readers take.
#include "classifier/vehicle-classifier.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "rerazud-services/subsystem-status.h"
#include "table-text.h"

namespace tro {

int VehicleClassifier::loadFromFile(const std::string& path) {
  if (path.empty()) return kStatusBadArgument;
  // Only a regular file is read: the XML library sizes its buffer by seeking to the end, which a
  // folder answers with a size near 2^63, and a pipe would block the caller.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return kStatusBadFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kStatusBadFile;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) return kStatusBadFile;
  return loadAndCheck(document.first_child());
}

int VehicleClassifier::loadFromXmlString(const std::string& text) {
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) return kStatusBadArgument;
  return loadAndCheck(document.first_child());
}

int VehicleClassifier::loadAndCheck(const pugi::xml_node& root) { return load(root) ? 0 : kStatusFailed; }

bool VehicleClassifier::load(const pugi::xml_node& root) {
  if (root.type() != pugi::node_element || std::string_view(root.name()) != "classifier") return false;
  std::vector<VehicleClassSpec> rows;
  for (const pugi::xml_node& element : root.children("class")) rows.push_back(classifier_text::readRow(element));
  // Rows and unspecified class change together: a reader sees the old table or the new one.
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  rows_.swap(rows);
  initUnspecifiedClass();
  return true;
}

void VehicleClassifier::initUnspecifiedClass() {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::int64_t largest = 0;
  for (const VehicleClassSpec& row : rows_) largest = std::max<std::int64_t>(largest, row.classId);
  unspecifiedClass_ = static_cast<std::int32_t>(std::min<std::int64_t>(largest + 1, kNoAxleBound));
}

int VehicleClassifier::getUnspecifiedClass() const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return unspecifiedClass_;
}

void VehicleClassifier::save(pugi::xml_document& document) const {
  pugi::xml_node root = document.append_child("classifier");
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const VehicleClassSpec& row : rows_) {
    pugi::xml_node element = root.append_child("class");
    classifier_text::writeRow(row, element);
  }
}

std::string VehicleClassifier::saveToXmlString() const {
  pugi::xml_document document;
  save(document);
  std::ostringstream text;
  document.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

std::vector<VehicleClassifier::VehicleClassSpec> VehicleClassifier::getRows() const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return rows_;
}

void VehicleClassifier::seedSampleGenerator(std::uint64_t seed) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  sampleGenerator_.seed(seed);
}

}  // namespace tro
