// The class decision on 10^4 seeded clean passes of every kind, both directions, 5 to 120 km/h,
// against an independent Python reference (xml.etree over the same table file, first match on
// the generator's metric truth); and the pass generator's inverse against the forward model.
#include <cstdio>
#include <random>
#include <sstream>

#include "classification-test-support.h"
#include "qelvp-test-support.h"

namespace {

using classification_test::Lane;

constexpr int kSyntheticPasses = 10000;
// Fixed, so that a pass number in a failure message leads to the same pass on the next run. The
// standard leaves the algorithm of uniform_real_distribution open, so another standard library may
// draw other passes.
constexpr std::uint64_t kSyntheticSeed = 20261215;

// Restores the log threshold that every other test expects.
struct QuietLog {
  // The destructor sets TRACE whatever the level was before, and runs as well when a failed ASSERT
  // leaves the test early.
  QuietLog() { mxlog::setLogPriority(mxlog::WARNING); }
  ~QuietLog() { mxlog::setLogPriority(mxlog::TRACE); }
};

// The kinds take turns by index, 1250 passes each. The test below names a pass's kind from its
// index alone, so the order here must stay as it is.
std::vector<tro_test::PassEvents> syntheticPasses(const tro_test::LaneCalibration& calibration) {
  std::mt19937_64 rng(kSyntheticSeed);
  std::vector<tro_test::PassEvents> passes;
  const auto& kinds = classification_test::cleanKinds();
  for (int i = 0; i < kSyntheticPasses; ++i)
    passes.push_back(tro_test::makePassEvents(
        classification_test::drawCleanPass(rng, kinds[static_cast<std::size_t>(i) % kinds.size()]), calibration));
  return passes;
}

// The generator's truth goes to the Python reference in one batch, one line per pass, and its
// answers are matched to the passes by index. One subsystem then takes all passes in turn, so
// state left over from one pass would show in the next.
TEST(ClassificationSynthetic, TenThousandCleanPassesTakeTheReferenceClass) {
  Lane lane;
  lane.enableLengthRules();
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  const auto passes = syntheticPasses(lane.calibration());

  std::ostringstream input;
  input << "table " << lane.tablePath() << "\n" << classification_test::pythonCalibration(lane.calibration());
  for (const auto& pass : passes) {
    char line[256];
    // Seventeen significant digits bring a double back unchanged, so the reference decides on
    // exactly the values held here.
    std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g %.17g\n", pass.truth.axles, pass.truth.heightM,
                  pass.truth.faHeightM, pass.truth.topRow, pass.truth.faTopRow);
    input << line;
  }
  const auto reference = qelvp_test::RunPython("class_reference.py", input.str(), false);
  ASSERT_EQ(reference.size(), passes.size()) << "the Python reference did not answer every pass";

  const QuietLog quiet;
  std::vector<std::string> boundaryPasses;
  std::map<int, int> classCounts;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const tro_test::PassEvents& pass = passes[i];
    const tro_test::PassTruth& truth = pass.truth;
    std::istringstream answer(reference[i]);
    std::string classesText;
    double halfTop = 0, halfFa = 0;
    // An answer such as "2,3 0.01 0.02" holds the accepted classes, split at the commas below,
    // then the height tolerances for the top and for the first axle.
    answer >> classesText >> halfTop >> halfFa;
    std::vector<int> allowed;
    std::istringstream classes(classesText);
    for (std::string c; std::getline(classes, c, ',');) allowed.push_back(std::stoi(c));

    ASSERT_EQ(classification_test::pushPass(subsystem, lane, pass), 0) << i;
    const tro::Vehicle& v = subsystem.getLastVehicle();
    const std::string what = "pass " + std::to_string(i) + " (" + classification_test::cleanKinds()[i % 8] + ")";
    ++classCounts[v.type];
    // More than one class means that the truth lies near a bound, where rounding to whole rows may
    // tip the decision; any of the listed classes is then right. Otherwise the one class must be
    // met exactly.
    if (allowed.size() > 1) {
      boundaryPasses.push_back(what + ": class " + std::to_string(v.type) + " of " + classesText);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), v.type), allowed.end()) << what;
    } else {
      EXPECT_EQ(v.type, allowed.front()) << what;
    }
    EXPECT_EQ(v.wheels, truth.axles) << what;
    EXPECT_EQ(v.enterDir, truth.direction) << what;
    EXPECT_EQ(v.exitDir, truth.direction) << what;
    // The tolerance is the reference's own for this pass, and the 1e-12 only absorbs
    // floating-point rounding.
    EXPECT_LE(std::abs(v.heightM - truth.heightM), halfTop + 1e-12) << what;
    EXPECT_LE(std::abs(v.faHeightM - truth.faHeightM), halfFa + 1e-12) << what;
    EXPECT_NEAR(v.speedKMH, truth.speedKMH, 0.1) << what;
    EXPECT_TRUE(v.labels.empty() || v.labels == std::set<std::string>{"inverse_direction"}) << what;
    // EXPECT does not stop the loop, so without this one systematic error could report on
    // thousands of passes.
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(lane.alerts().empty());
  // Every class that the kinds have is reached (a four-axle pass is a car with a tandem caravan,
  // class 1 by its first-axle top), and the passes near a bound are few and listed.
  for (int c : {1, 2, 3, 4, 6}) EXPECT_GT(classCounts[c], 0) << "class " << c;
  EXPECT_EQ(classCounts[5], 0);
  // Under 500 of the 10000, so that the looser check cannot quietly take over the test.
  EXPECT_LT(boundaryPasses.size(), passes.size() / 20);
  std::string listing;
  for (const auto& line : boundaryPasses) listing += line + "\n";
  std::printf("%zu passes within half a row of a bound:\n%s", boundaryPasses.size(), listing.c_str());
}

// Pairs each metric truth with the generator's exact pixel value, five pairs per pass, and has
// Python check them with its own model. The unrounded rows are sent, since whole rows could not
// meet the 1e-9 limits; the rounding is checked here instead.
TEST(ClassificationSynthetic, GeneratorInverseMatchesTheForwardModel) {
  const tro_test::LaneCalibration calibration;
  std::mt19937_64 rng(kSyntheticSeed + 1);
  std::ostringstream input;
  input << classification_test::pythonCalibration(calibration);
  auto line = [&input](const char* kind, double truth, double exact) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %.17g %.17g\n", kind, truth, exact);
    input << text;
  };
  for (int i = 0; i < 2000; ++i) {
    const auto& kinds = classification_test::cleanKinds();
    const auto events = tro_test::makePassEvents(
        classification_test::drawCleanPass(rng, kinds[static_cast<std::size_t>(i) % kinds.size()]), calibration);
    const tro_test::PassTruth& t = events.truth;
    line("height", t.heightM, t.topRow);
    line("height", t.faHeightM, t.faTopRow);
    line("height", t.penultimateHeightM, t.penultimateTopRow);
    line("speed", t.speedKMH, t.wheelSpeedPxPerFrame);
    line("distance", t.firstTwoAxlesM, t.firstTwoAxlesPx);
    // The camera's whole rows are the exact ones rounded.
    EXPECT_EQ(events.exit.yHmTopPx, static_cast<int>(std::lround(t.topRow)));
    EXPECT_EQ(events.exit.yHmFirstAxleTop, static_cast<int>(std::lround(t.faTopRow)));
  }
  const auto answer = qelvp_test::RunPython("pass_events_inverse.py", input.str(), false);
  ASSERT_EQ(answer.size(), 1u) << "the Python check did not answer";
  // Starting at 1 keeps a value that was not read from slipping under the 1e-9 limits.
  double rows = 1, speed = 1, distance = 1;
  ASSERT_EQ(std::sscanf(answer[0].c_str(), "rows %lf speed %lf distance %lf", &rows, &speed, &distance), 3) << answer[0];
  EXPECT_LE(rows, 1e-9);
  EXPECT_LE(speed, 1e-9);
  EXPECT_LE(distance, 1e-9);
}

}  // namespace
