// An output service that records what it is asked to save (names with their notes, and the
// images), for the tests of modules that save through the output director. Publish it in the
// object registry as "output-director".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "rerazud-services/output.h"
#include "subsystem-framework/image.h"
#include "subsystem-framework/object.h"

namespace tro_test {

class RecordingOutput : public tbf::Object, public tro::IOutputService {
 public:
  int translateFrameNo(int frameNo) override { return frameNo; }
  std::string saveImage(tbf::PImage image, const std::string& name, const std::string& note) override {
    saved.push_back(name + "|" + note);
    images.push_back(std::move(image));
    return answer;
  }
  std::string saveObject(const Json::Value&, const std::string& name, const std::string&) override { return name; }
  std::string takeMinstopwatchSnapshot() override { return ""; }
  std::string takeSettingsSnapshot() override { return ""; }

  std::string answer = "out/0001.png";
  std::vector<std::string> saved;
  std::vector<tbf::PImage> images;
};

}  // namespace tro_test
