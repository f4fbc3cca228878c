// The interface's default bodies (a meter that does not provide the diagnostic images answers
// empty pointers), and the factory with what every meter it makes shares.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "height-meter/corr-height-meter.h"
#include "height-meter/height-meter-thresholded.h"
#include "height-meter/height-meter.h"
#include "height-meter/new-height-meter.h"
#include "height-meter/old-height-meter.h"
#include "hm-test-support.h"
#include "test-support/log-capture.h"

namespace {

// Leaves getTailDiffImg and getEnterSignal without an override, so calls through the interface
// reach its own bodies.
class TopOnlyMeter : public tro::heightmeter::IHeightMeter {
 public:
  void reset() override { signal_.points.clear(); }
  HeightMeterSignal& getProfile() override { return signal_; }
  int getControlZoneCenter() const override { return 30; }
  int getControlZoneWidth() const override { return 8; }
  int init(const tbf::PSubsystemServices&) override { return 0; }
  // The image is ignored, which is why the test can push a null frame and still get a point.
  int pushFrame(const DizImg*, int frameNo, bool, VPControl) override {
    signal_.put(frameNo, 1);
    return 0;
  }

 private:
  HeightMeterSignal signal_;
};

TEST(HeightMeterInterface, DiagnosticImagesAreEmptyByDefault) {
  const tro::heightmeter::PHeightMeter meter = std::make_shared<TopOnlyMeter>();
  ASSERT_EQ(meter->pushFrame(nullptr, 3, true, VPC_ENTER), 0);
  EXPECT_EQ(meter->getProfile().getLast().frameNo, 3);
  EXPECT_EQ(meter->getTailDiffImg(), nullptr);
  EXPECT_EQ(meter->getEnterSignal(), nullptr);
  // Fixes the control values and the size of the enum at compile time; a change to either stops
  // the build.
  static_assert(VPC_NONE == 0 && VPC_ENTER == 1 && VPC_EXIT == 2 && sizeof(VPControl) == sizeof(int));
}

using tro::heightmeter::createHeightMeter;

// One row per factory type. The logger name serves twice: to capture the meter's messages and to
// look up its frame timer.
struct Kind {
  const char* type;
  const char* logger;
  std::function<bool(const tro::heightmeter::IHeightMeter*)> is;
};

// The cast also accepts classes derived from T, and gives false for a null meter.
template <class T>
bool Is(const tro::heightmeter::IHeightMeter* meter) {
  return dynamic_cast<const T*>(meter) != nullptr;
}

const std::vector<Kind> kKinds = {
    {"NEW", "NewHeightMeter", Is<tro::heightmeter::NewHeightMeter>},
    {"OLD", "OldHeightMeter", Is<tro::heightmeter::OldHeightMeter>},
    {"THRESHOLDED", "ThresholdedHeightMeter", Is<tro::heightmeter::ThresholdedHeightMeter>},
    {"CORR", "CorrHeightMeter", Is<tro::heightmeter::CorrHeightMeter>},
};

TEST(HeightMeterFactory, TypesGiveTheirMeters) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.type);
    const auto meter = createHeightMeter(kind.type);
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(kind.is(meter.get()));
    // Each is made afresh.
    EXPECT_NE(createHeightMeter(kind.type), meter);
  }
}

// Names must match exactly: other case, a trailing space, an empty string and a mere prefix are
// all refused with a null pointer. Each refusal logs exactly one error, which quotes the type as
// given.
TEST(HeightMeterFactory, OtherTypesAreRefused) {
  for (const std::string type : {"new", "CORR ", "", "Corr", "THRESHOLD"}) {
    SCOPED_TRACE("'" + type + "'");
    tro_test::ScopedLogCapture log("HeightMeter");
    EXPECT_EQ(createHeightMeter(type), nullptr);
    EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Unsupported type: " + type});
  }
}

// Every meter: a second init fails as a guarded call under its own logger, and each frame is
// timed by "gsw_HeightMeter" under the meter's class name.
TEST(HeightMeterFactory, EveryMeterRefusesASecondInitAndTimesItsFrames) {
  hm_test::Settings settings;
  // The frame pushed below has 120 rows, so it reaches past this row.
  settings.set("y-start", "100");
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.type);
    const auto meter = createHeightMeter(kind.type);
    ASSERT_EQ(meter->init(settings.services()), 0);
    {
      tro_test::ScopedLogCapture log(kind.logger);
      // The refused second init leaves the meter usable: the frame pushed afterwards still returns
      // 0.
      EXPECT_EQ(meter->init(settings.services()), -4);
      hm_test::ExpectGuardedCallLine(log.messages(mxlog::CRITICAL), "tbf::AbstractSubsystem::init(ss)");
    }
    hm_test::Frame8 frame(64, 120, 1, TYP_UINT8, 10);
    // Earlier tests in the same process may already have run this timer, so only the increase is
    // checked. A negative answer is raised to 0, so that before + 1 also holds for a first frame.
    const auto before = std::max<std::int64_t>(hm_test::Activations(kind.logger), 0);
    EXPECT_EQ(meter->pushFrame(&frame.header, 1, true, VPC_ENTER), 0);
    EXPECT_EQ(hm_test::Activations(kind.logger), before + 1);
  }
}

}  // namespace
