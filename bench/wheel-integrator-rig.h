// The wheel integrator as a lane runs it, for the programs and benchmarks over ground-truth passes:
// default settings (or another search method), an output service that keeps the last narrative,
// and a pass pushed frame by frame with its interval.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "property-tree/mxprops.h"
#include "qelvpsubsystems/wheel-integrator.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/recording-output.h"
#include "test-support/wheel-passes.h"

namespace wi_bench {

// Keeps the last narrative, to print with a failure.
class LastNarrative : public tro_test::OutputServiceDouble {
 public:
  std::string saveObject(const Json::Value& object, const std::string& name, const std::string&) override {
    last = object;
    return name;
  }
  Json::Value last;
};

class IntegratorRig {
 public:
  // settings: "key=value" texts under the integrator's subtree (say "fht.blackout_wing=2"),
  // applied after the method.
  explicit IntegratorRig(const std::string& method = "", const std::vector<std::string>& settings = {}) {
    const mxprops::PTree::Ref root = tree_.root("rig");
    if (!method.empty()) root.set("config.wheel-integrator.composite.method", method);
    for (const std::string& setting : settings) {
      const std::size_t equals = setting.find('=');
      if (equals == std::string::npos || equals == 0) {
        std::fprintf(stderr, "a setting is key=value, not \"%s\"\n", setting.c_str());
        std::exit(2);
      }
      root.set("config.wheel-integrator." + setting.substr(0, equals), setting.substr(equals + 1));
    }
    services_ = std::make_shared<tbf::SubsystemServicesProvider>(
                    "", root.getSubtree("config"), root.getSubtree("config"), root.getSubtree("data"),
                    root.getSubtree("data"), std::make_shared<tbf::ObjectRegistry>())
                    ->getForSubId("wheel-integrator", "wheel-integrator");
    services_->registerObject("output-director", output_);
    if (integrator_.init(services_) != 0) {
      std::fprintf(stderr, "the integrator did not initialise\n");
      std::exit(2);
    }
  }

  // A new pass: the frame geometry, every frame's pack and the interval.
  void load(const tro_test::WheelPass& pass) {
    pixels_.assign(static_cast<std::size_t>(pass.frameWidth), 0);
    DizImg frame{};
    WrapSolidBufferWithDizImage(&frame, pixels_.data(), pass.frameWidth, 1, 1, TYP_UINT8);
    integrator_.setFrameGeometry(&frame);
    integrator_.reset();
    for (const tro_test::WheelPassFrame& f : pass.frames)
      integrator_.pushWheels(std::make_shared<tro::WheelPack>(f.pack), f.frame);
    integrator_.setPassInterval(pass.frameIn, pass.frameOut);
  }

  // The answer for the loaded wheels, with a count of -1 when getResult failed.
  tro::wi::WheelIntegratorResult result() {
    tro::wi::WheelIntegratorResult result;
    if (integrator_.getResult(result) != 0) result.wheelCount = -1;
    return result;
  }

  tro::wi::WheelIntegratorResult run(const tro_test::WheelPass& pass) {
    load(pass);
    return result();
  }

  tro::wi::WheelIntegrator& integrator() { return integrator_; }
  const Json::Value& narrative() const { return output_->last; }

 private:
  mxprops::PTree tree_;
  tbf::PSubsystemServices services_;
  std::shared_ptr<LastNarrative> output_ = std::make_shared<LastNarrative>();
  tro::wi::WheelIntegrator integrator_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace wi_bench
