// tro::IOutputService: what the output director offers the modules that save or report (frame
// numbers relative to the current output file, saved images and JSON objects, stopwatch and
// settings snapshots), and the look-up of the one published in the object registry as
// "output-director". Image logging goes through it: tro::logImage answers the name of the saved
// file, or "" when nothing was saved (no output service, or the director declined).
// Look-up logs use the logger "rerazud-services".
#pragma once

#include <memory>
#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/date_time/posix_time/ptime.hpp>

namespace Json {
class Value;
}

namespace tbf {
class Image;
using PImage = std::shared_ptr<const Image>;
class ISubsystemServices;
}  // namespace tbf

namespace tro {

class IOutputService : private boost::noncopyable {
 public:
  virtual ~IOutputService() = default;

  virtual void setVideoRecordingEnabled(bool enabled) = 0;
  virtual bool isVideoRecordingEnabled() = 0;
  // Changes whenever a new file period starts; recorders compare it with the value they last saw.
  virtual int getFileChangeSignal() const = 0;
  virtual std::string getHeavyOutputFileNamePrefix() const = 0;
  virtual std::string getHeavyOutputFileNamePrefix(const boost::posix_time::ptime& time) const = 0;
  virtual void setRelFrameNo(int frameNo, int relFrameNo) = 0;
  virtual int translateFrameNo(int frameNo) const = 0;
  // Each answers the name under which it saved, or "" when it saved nothing.
  virtual std::string saveImage(tbf::PImage image, const std::string& name, const std::string& suffix) = 0;
  virtual std::string saveObject(const Json::Value& object, const std::string& name, const std::string& suffix) = 0;
  // The path of the stopwatch snapshot object, or "" when none was taken.
  virtual std::string takeNyrstopwatchSnapshot() = 0;
  virtual std::string takeSettingsSnapshot() = 0;
};

using POutputService = std::shared_ptr<IOutputService>;

inline constexpr const char* kOutputServiceObjectName = "output-director";

// The registry object "output-director" as an output service; empty (with a WARNING when absent,
// an ERROR when of another type) otherwise.
POutputService lookupOutputService(const tbf::ISubsystemServices& services);

// Saves the image through the output service; "" when there is none or it saved nothing.
std::string logImage(const tbf::ISubsystemServices& services, tbf::PImage image, const std::string& key,
                     const std::string& comment);

}  // namespace tro
