// The interface's default bodies: a meter that does not provide the diagnostic images answers
// empty pointers.
#include <gtest/gtest.h>

#include "height-meter/height-meter.h"

namespace {

class TopOnlyMeter : public tro::heightmeter::IHeightMeter {
 public:
  void reset() override { signal_.points.clear(); }
  HeightMeterSignal& getProfile() override { return signal_; }
  int getControlZoneCenter() const override { return 30; }
  int getControlZoneWidth() const override { return 8; }
  int init(const tbf::PSubsystemServices&) override { return 0; }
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
  static_assert(VPC_NONE == 0 && VPC_ENTER == 1 && VPC_EXIT == 2 && sizeof(VPControl) == sizeof(int));
}

}  // namespace
