// Output services for the tests of modules that save through the output director. Publish one in
// the object registry as "output-director".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "rerazud-services/output.h"
#include "subsystem-framework/image.h"
#include "subsystem-framework/object.h"

namespace tro_test {

// Recording switched on, one file period, frame numbers unchanged, nothing saved; tests override
// what they look at.
class OutputServiceDouble : public tbf::Object, public tro::IOutputService {
 public:
  void setVideoRecordingEnabled(bool enabled) override { recording = enabled; }
  bool isVideoRecordingEnabled() override { return recording; }
  int getFileChangeSignal() const override { return 0; }
  std::string getHeavyOutputFileNamePrefix() const override { return ""; }
  std::string getHeavyOutputFileNamePrefix(const boost::posix_time::ptime&) const override { return ""; }
  void setRelFrameNo(int, int) override {}
  int translateFrameNo(int frameNo) const override { return frameNo; }
  std::string saveImage(tbf::PImage, const std::string&, const std::string&) override { return ""; }
  std::string saveObject(const Json::Value&, const std::string&, const std::string&) override { return ""; }
  std::string takeNyrstopwatchSnapshot() override { return ""; }
  std::string takeSettingsSnapshot() override { return ""; }

  bool recording = true;
};

// Records what it is asked to save: names with their notes, and the images.
class RecordingOutput : public OutputServiceDouble {
 public:
  std::string saveImage(tbf::PImage image, const std::string& name, const std::string& note) override {
    saved.push_back(name + "|" + note);
    images.push_back(std::move(image));
    return answer;
  }
  std::string saveObject(const Json::Value&, const std::string& name, const std::string&) override { return name; }

  std::string answer = "out/0001.png";
  std::vector<std::string> saved;
  std::vector<tbf::PImage> images;
};

}  // namespace tro_test
