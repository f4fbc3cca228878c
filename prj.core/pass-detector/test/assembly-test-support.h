// The pass detector assembly over a property tree, with services built as the pipeline builds them
// (configuration "core.pass-detector", data "vp.pass-detector"), a textured frame that the
// correlation zones keep as their background, and one call per frame that hands in the inputs in
// the pipeline's order.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "cor-detector-test-support.h"
#include "pass-detector/pass-detector-assembly.h"
#include "subsystem-framework/frame-part.h"

namespace assembly_test {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The inputs of one frame.
struct Inputs {
  bool loop = false;
  bool fgi = false;  // the foreground indicator's zone is full
  bool shieldVisible = true;
  bool shieldGood = true;
};

class AssemblyRig {
 public:
  // Settings are keys below "core"; by default passes follow the foreground indicator.
  explicit AssemblyRig(const KeyValues& settings = {}, bool followFgi = true) {
    cor_detector_test::setShield(tree);
    tree.config().set("core.wheel-roi-y-bottom", std::string("600"));
    tree.config().set("core.instance.axis", std::string("pre"));
    tree.config().set("core.pass-detector.fgi-pass-detector.control-zone", std::string("0 0 80 60"));
    if (followFgi) tree.config().set("core.pass-detector.use-fgi", std::string("true"));
    for (const auto& [k, v] : settings) tree.config().set("core." + k, v);
    services = tree.root()->getForSubId("vp", "core")->getForSubId("pass-detector", "pass-detector");
  }

  int init() { return assembly->init(services); }

  // The inputs, then pushFrame on the rig's frame (or `frame`).
  int step(int frameNo, const Inputs& in, const cv::Mat* frame = nullptr) {
    assembly->setInductionLoop(in.loop, frameNo);
    tree.data().set("vp.induction-loop", in.loop);
    const cv::Mat fgi(60, 80, CV_8UC1, cv::Scalar(in.fgi ? 255 : 0));
    const DizImg fgiImage = tro_test::WrapMat(fgi);
    assembly->pushForegroundIndicator(tbf::FramePart::createByCopy(&fgiImage, frameNo, {0, 0, 80, 60}));
    assembly->setShieldGood(in.shieldGood);
    assembly->setShieldVisible(in.shieldVisible, frameNo);
    const DizImg image = tro_test::WrapMat(frame != nullptr ? *frame : still);
    return assembly->pushFrame(&image, frameNo);
  }

  // A published value of the assembly as text; "<unset>" when never written.
  std::string published(const std::string& key) {
    return tree.data().get<std::string>("vp.pass-detector." + key, std::string("<unset>"));
  }

  pass_detector_test::Tree tree;
  tbf::PSubsystemServices services;
  tro::passdetector::PPassDetectorAssemblyModule assembly = tro::passdetector::PassDetectorAssembly::create();
  const cv::Mat still = cor_detector_test::texture(600, 300, 4242);
};

// Runs frames first .. last - 1 with the inputs the function gives, collecting non-zero results
// as (frame, result).
template <class InputsOf>
std::vector<std::pair<int, int>> runFrames(AssemblyRig& rig, int first, int last, InputsOf inputsOf) {
  std::vector<std::pair<int, int>> results;
  for (int f = first; f < last; ++f) {
    const int r = rig.step(f, inputsOf(f));
    if (r != 0) results.emplace_back(f, r);
  }
  return results;
}

}  // namespace assembly_test
