// The module interfaces the pipeline is built against: each is abstract with a virtual destructor,
// cannot be copied, and the records they carry start from the values their callers rely on.
#include <type_traits>

#include <gtest/gtest.h>

#include "classifier/ivehicle-classifier.h"
#include "direction-analyzer/idirection-analyzer.h"
#include "height-meter/height-meter.h"
#include "pass-detector/ipass-detector-assembly.h"
#include "qelvpsubsystems/iclassification-subsystem.h"
#include "qelvpsubsystems/islit-recorder.h"
#include "qelvpsubsystems/iwheel-integrator.h"
#include "qelvpsubsystems/iwheel-module.h"
#include "rerazud-services/wheel-integrator-records.h"
#include "rovadezazadavis/rovadezazada-visualizer.h"
#include "shield-controller/ishield-controller.h"
#include "wheel-detectors/idelayed-bike-detector.h"

namespace {

// Holds the module interfaces to one shape at compile time and checks the starting values of their
// records at run time. An interface that loses its virtual destructor or becomes copyable stops
// the build of this test at its static_assert. An abstract class fails the copy construction trait
// in any case, so the copy assignment trait is the one that tells a copyable interface apart.
template <class T>
constexpr bool kIsModuleInterface = std::is_abstract_v<T> && std::has_virtual_destructor_v<T> &&
                                    !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T>;

static_assert(kIsModuleInterface<tro::passdetector::IPassDetectorAssembly>);
static_assert(kIsModuleInterface<tro::shieldcontroller::IShieldController>);
// The height meter's interface came before the others and leaves copying to its meters.
static_assert(std::is_abstract_v<tro::heightmeter::IHeightMeter> &&
              std::has_virtual_destructor_v<tro::heightmeter::IHeightMeter>);
static_assert(kIsModuleInterface<tro::diranalyzer::IDirectionAnalyzer>);
static_assert(kIsModuleInterface<tro::IDelayedBikeDetector>);
static_assert(kIsModuleInterface<tro::IWheelModule>);
static_assert(kIsModuleInterface<tro::wi::IWheelIntegrator>);
static_assert(kIsModuleInterface<IClassificationSubsystem>);
static_assert(kIsModuleInterface<ISlitRecorder>);
static_assert(kIsModuleInterface<tro::IVehicleClassifier>);
static_assert(kIsModuleInterface<tro::RovadezazadaVisualizer>);
// is_base_of also holds for a private base, so this proves descent and not that a pointer
// converts.
static_assert(std::is_base_of_v<tbf::AbstractSubsystem, tro::RovadezazadaVisualizer>);

TEST(ModuleInterfacesTest, WheelIntegratorResultStartsAsTheExitPreparesIt) {
  // A const object without an initializer compiles only if the record sets up all its members
  // itself, so the values below come from the record and not from the test.
  const tro::wi::WheelIntegratorResult result;
  // -1 keeps a result nobody has filled in apart from a count of 0 wheels.
  EXPECT_EQ(result.wheelCount, -1);
  EXPECT_EQ(result.yWheelsPx, -1);
  EXPECT_EQ(result.speedPxPerFrame, 0.0);
  EXPECT_EQ(result.axleDistancePx, -1.0);
  EXPECT_EQ(result.logicBranch, tro::wi::WI_BRANCH_UNK);
  EXPECT_FALSE(result.directionError);
  EXPECT_TRUE(result.narrativeName.empty());
  EXPECT_TRUE(result.rawXTImageName.empty());
  // The tracks start as null, so code that reads them has to allow for a result without any.
  EXPECT_EQ(result.tracks, nullptr);
}

TEST(ModuleInterfacesTest, PassDetectorInfoAndDirectionSummaryStartEmpty) {
  const tro::passdetector::PassDetectorInfo info;
  EXPECT_EQ(info.inductionLoopActivation, 0);
  // An empty optional is a third state, distinct from one that holds false.
  EXPECT_FALSE(info.hasShield.has_value());
  EXPECT_FALSE(info.hasInductionLoop.has_value());
  const tro::diranalyzer::DirectionAnalyzerInfo summary;
  EXPECT_EQ(summary.directions.first.dir, tro::diranalyzer::UNKNOWN);
  EXPECT_EQ(summary.directions.second.dir, tro::diranalyzer::UNKNOWN);
}

}  // namespace
