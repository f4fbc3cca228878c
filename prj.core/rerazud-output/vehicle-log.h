// VehicleLog: the vehicles of one stretch of frames (a file period) in frame order, with the
// stretch's bounds, the core's version and an error level, and its XML file ("_vehicles.xml").
//
// Invariants kept by `push` (and so by `load`): frameIn < frameOut, frameIn >= startFrame, frameOut
// <= endFrame when endFrame >= 0, sorted by frameIn with disjoint ranges (a neighbour's frameOut
// below the next frameIn). An owner that appends to `vehicles` directly keeps its own order, and
// `save` writes the list as stored.
//
// The file: libxml2's text writer, indent of two blanks, "<?xml version="1.0"?>", then the root
// "vehicle_log" (startFrame, endFrame when >= 0, coreVersion, errorLevel when present) with one
// "vehicle" element per vehicle: the attribute table of the vehicle record (written under each
// attribute's condition), then the children "comment" and one "label" per label. Texts are made
// XML-safe when written: invalid UTF-8 and characters that XML 1.0 forbids become U+FFFD, with one
// WARNING per save (logger "VehicleLog"). `save` writes the file under a ".part" name, renamed
// when complete, never over an existing file (a taken name gets "-2", "-3", ...); the text goes
// out in chunks as it is made, never whole in memory.
//
// `load` parses without network access and without substituting entities (a reference to a
// declared entity contributes nothing), replaces the content with the file's and answers false
// for an unreadable file or another root. A vehicle lacking "in", "out", "type" or "wheels" (or
// with one outside the int range) is skipped, one that `push` refuses is dropped; other integers
// outside the int range read as absent. Nothing throws; no other logging.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/logic/tribool.hpp>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include "rerazud-services/vehicle.h"
#include "utils/file-writing.h"

class VehicleLog {
 public:
  // The index answer for no vehicle: a push that changed nothing, a search that found none.
  static constexpr int kNoIndex = -1;

  std::vector<tro::Vehicle> vehicles;
  int startFrame = -1;
  int endFrame = -1;
  std::optional<int> errorLevel;
  std::optional<std::string> coreVersion;

  // Inserts a copy at its place; its index, or kNoIndex (nothing changed) when the range is empty,
  // lies outside the bounds or touches a neighbour's.
  int push(const tro::Vehicle& vehicle);
  bool erase(int index);
  // Removes the vehicles and both bounds; errorLevel and coreVersion stay.
  void clear();
  bool setStartFrame(int frame);
  bool setEndFrame(int frame);

  int find(int frame) const;
  int findNextClosest(int frame) const;
  int findPrevClosest(int frame) const;
  int findClosest(int frame) const;
  int countVehiclesWithWheels() const;

  bool save(const char* path) const;
  // Hands the file's text to `out` in chunks as it is made; false when `out` refused one or the
  // text could not be made. `path` names the file in the WARNING.
  using ChunkWriter = std::function<bool(std::string_view chunk)>;
  bool write(const ChunkWriter& out, const char* path) const;
  // The same into `file`; when a write failed, the file says why.
  bool write(tro::utils::PartFile& file, const char* path) const;
  bool load(const char* path);
};

namespace tro {
// frameIn; frameOut; type; wheels
std::ostream& operator<<(std::ostream& out, const Vehicle& vehicle);
}  // namespace tro
std::ostream& operator<<(std::ostream& out, const VehicleLog& log);

// The file form's pieces. The getters answer whether the attribute is present (integers: and
// inside the int range) and store its value: strtol/strtod of its leading number (0 without one).
bool xmlGetInt(const char* name, xmlNodePtr element, int& out);
bool xmlGetDouble(const char* name, xmlNodePtr element, double& out);
bool xmlGetString(const char* name, xmlNodePtr element, std::string& out);
// Indeterminate when missing or not a boolean number ("1"/"0", leading zeros, "+", "-0").
boost::logic::tribool xmlGetTribool(const char* name, xmlNodePtr element);
// Sets `point` when both attributes are present; leaves it otherwise.
void xmlGetPoint(const char* xName, const char* yName, xmlNodePtr element, std::optional<ruvo::TPoint<int>>& point);
// "%Y-%m-%dT%H:%M:%S" with ".ffffff" only when the fraction is not zero.
std::string serializeTime(const boost::posix_time::ptime& time);
bool deserializeTime(boost::posix_time::ptime& time, const std::string& text);
bool parseVehicle(xmlDocPtr document, xmlNodePtr element, tro::Vehicle& vehicle);
// Writes one "vehicle" element; `replaced` is set when a text had to be made XML-safe.
void writeVehicle(xmlTextWriterPtr writer, const tro::Vehicle& vehicle, bool& replaced);
// `text` with invalid UTF-8 and characters XML 1.0 forbids replaced by U+FFFD; `replaced` is set
// when anything was.
std::string xmlSafeText(const std::string& text, bool& replaced);
