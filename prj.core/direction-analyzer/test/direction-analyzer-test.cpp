/*
 * Tests the facade that picks up to two direction analyzers from the settings, passes frames to
 * them, answers from the chosen one and, with saving on, averages the frames of a pass into one
 * image that goes to the output service at exit. Tests fill the settings and publish the output
 * before init, then push frames from VPC_ENTER to VPC_EXIT. Some run the real analyzers on a
 * moving lane texture; others swap in scripted ones with fixed offsets, so the size of the
 * averaged image can be worked out by hand. Failures are read from return codes and captured log
 * messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "direction-analyzer/new-direction-analyzer.h"
#include "direction-analyzer/old-direction-analyzer.h"
#include "facade-probe.h"
#include "lane-texture.h"
#include "test-support/log-capture.h"
#include "test-support/recording-output.h"

namespace {

using da_test::FacadeProbe;
using da_test::ScriptedAnalyzer;
using tro::diranalyzer::DirectionAnalyzer;
using tro::diranalyzer::EdgesDirAnalyzer;
using tro::diranalyzer::OldDirectionAnalyzer;

// The 752 and 480 equal the default frame width and wheel band bottom in Settings, so change them
// together.
class FacadeLane : public da_test::LaneFrames {
 public:
  FacadeLane() : LaneFrames(752, 480, 500, 23, 16) {}
};

// A solid 8-bit frame of the given size.
struct SolidFrame {
  // The header points into this object's own vector, so pixels has to be declared before header. A
  // copy's header would still point at the pixels of the source; pass the frame by reference or
  // pointer.
  SolidFrame(int width, int height, std::uint8_t value = 120)
      : pixels(static_cast<std::size_t>(width) * height, value),
        header{width, height, width, 1, TYP_UINT8, 0, pixels.data(), nullptr} {}
  std::vector<std::uint8_t> pixels;
  DizImg header;
};

// Call it before the facade's init, as the tests here do. The returned pointer shares the
// published object, so a test can read what was saved.
std::shared_ptr<tro_test::RecordingOutput> Recorder(da_test::Settings& settings) {
  auto output = std::make_shared<tro_test::RecordingOutput>();
  EXPECT_TRUE(settings.publish("output-director", output));
  return output;
}

// A pass of five frames moving 8 px per frame; answers the statuses.
std::vector<int> DrivePass(tro::diranalyzer::IDirectionAnalyzer& facade, FacadeLane& lane) {
  // Frame 0 enters and frame 4 exits, so five frames make four steps of 8 px. That is where the
  // tests get four speeds and a pass length of 32.
  std::vector<int> statuses;
  testing::internal::CaptureStdout();  // the edge analyzer's line per frame
  for (int k = 0; k < 5; ++k)
    statuses.push_back(facade.pushFrame(lane.at(8 * k), nullptr, k == 0 ? VPC_ENTER : k == 4 ? VPC_EXIT : VPC_NONE,
                                        true));
  testing::internal::GetCapturedStdout();
  return statuses;
}

// Compares with ==, so two summaries whose passLength is NaN count as different. Rows with empty
// answers are therefore checked field by field instead.
bool SameInfo(const tro::diranalyzer::DirectionAnalyzerInfo& a, const tro::diranalyzer::DirectionAnalyzerInfo& b) {
  return a.directions.first.dir == b.directions.first.dir && a.directions.second.dir == b.directions.second.dir &&
         a.directions.first.confidence == b.directions.first.confidence &&
         a.directions.second.confidence == b.directions.second.confidence && a.passLength == b.passLength &&
         a.passDirectionInstability == b.passDirectionInstability;
}

TEST(DirectionAnalyzerFacade, SelectionTableRowByRow) {
  enum Who { NONE, OLD_ONLY, NEW_ONLY, BOTH };
  struct Case {
    const char* type;  // null: not set
    bool saving;
    Who created;
    Who framesTo;
    Who answers;     // OLD_ONLY or NEW_ONLY, or NONE for the empty answers
    int warnings;
  };
  // The type decides who answers, and saving adds the old analyzer whatever the type is. So NEW
  // with saving feeds both but answers from the new one, and CORR with saving feeds the old one
  // while the answers stay empty. Types are matched by case: "old" is as unknown as CORR, costs
  // one warning and still lets init succeed. A type that is not set acts as OLD.
  const Case cases[] = {
      {"OLD", false, OLD_ONLY, OLD_ONLY, OLD_ONLY, 0}, {"OLD", true, OLD_ONLY, OLD_ONLY, OLD_ONLY, 0},
      {nullptr, false, OLD_ONLY, OLD_ONLY, OLD_ONLY, 0}, {"NEW", false, NEW_ONLY, NEW_ONLY, NEW_ONLY, 0},
      {"NEW", true, BOTH, BOTH, NEW_ONLY, 0},           {"CORR", false, NONE, NONE, NONE, 1},
      {"CORR", true, OLD_ONLY, OLD_ONLY, NONE, 1},      {"old", false, NONE, NONE, NONE, 1},
      {"old", true, OLD_ONLY, OLD_ONLY, NONE, 1},       {"", false, NONE, NONE, NONE, 1},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.type ? c.type : "(unset)") + (c.saving ? " saving" : "");
    da_test::Settings settings;
    if (c.type != nullptr) settings.setAt("", "type", c.type);
    settings.setAt("", "save-old-diranalyzer-images", c.saving ? "true" : "false");
    settings.setAt("new-direction-analyzer", "avg-frames-count", "2");
    auto output = Recorder(settings);
    tro_test::ScopedLogCapture log("DirectionAnalyzer");
    FacadeProbe facade;
    ASSERT_EQ(facade.init(settings.servicesOf("")), 0) << label;
    EXPECT_EQ(static_cast<int>(log.messages(mxlog::WARNING).size()), c.warnings) << label;
    const bool hasOld = c.created == OLD_ONLY || c.created == BOTH, hasNew = c.created == NEW_ONLY || c.created == BOTH;
    EXPECT_EQ(facade.oldAnalyzer() != nullptr, hasOld) << label;
    EXPECT_EQ(facade.newAnalyzer() != nullptr, hasNew) << label;
    if (hasOld) {
      EXPECT_NE(dynamic_cast<OldDirectionAnalyzer*>(facade.oldAnalyzer().get()), nullptr);
    }
    if (hasNew) {
      EXPECT_NE(dynamic_cast<EdgesDirAnalyzer*>(facade.newAnalyzer().get()), nullptr);
    }
    // These margins explain the sizes in the saving tests: a frame 1000 px wide keeps 1000 - 40 -
    // 40 = 920 columns.
    EXPECT_EQ(facade.margins(), (std::pair<int, int>{40, 40}));

    FacadeLane lane;
    EXPECT_EQ(DrivePass(facade, lane), std::vector<int>(5, 0)) << label;
    const bool oldGot = c.framesTo == OLD_ONLY || c.framesTo == BOTH, newGot = c.framesTo == NEW_ONLY || c.framesTo == BOTH;
    // The first frame has nothing to be compared with, so five frames leave four speeds.
    if (hasOld) {
      EXPECT_EQ(facade.oldAnalyzer()->getSpeedVector().size(), oldGot ? 4u : 0u) << label;
    }
    if (hasNew) {
      EXPECT_EQ(facade.newAnalyzer()->getSpeedVector().size(), newGot ? 4u : 0u) << label;
    }
    // Saving follows its own switch and not the type: one image per pass, even in rows whose
    // answers are empty.
    EXPECT_EQ(output->saved.size(), c.saving ? 1u : 0u) << label;

    const tro::diranalyzer::DirectionAnalyzerInfo info = facade.getPassInfo();
    if (c.answers == NONE) {
      EXPECT_EQ(info.directions.first.dir, tro::diranalyzer::UNKNOWN) << label;
      EXPECT_EQ(info.directions.second.dir, tro::diranalyzer::UNKNOWN) << label;
      EXPECT_EQ(info.directions.first.confidence, 0.0);
      EXPECT_EQ(info.directions.second.confidence, 0.0);
      EXPECT_EQ(info.passDirectionInstability, 0.0);
      EXPECT_TRUE(std::isnan(info.passLength)) << label;
      EXPECT_FALSE(facade.passInterrupted()) << label;
    } else {
      const auto& answering = c.answers == OLD_ONLY ? facade.oldAnalyzer() : facade.newAnalyzer();
      // Asking the analyzer directly shows that the facade passes its summary on unchanged.
      EXPECT_TRUE(SameInfo(info, answering->getPassInfo())) << label;
      EXPECT_EQ(info.directions.first.dir, tro::diranalyzer::FORWARD) << label;
      EXPECT_EQ(facade.passInterrupted(), answering->passInterrupted()) << label;
    }
  }
}

TEST(DirectionAnalyzerFacade, DrivenThroughThePipelinesInterface) {
  da_test::Settings settings;
  settings.setAt("", "type", "NEW").setAt("new-direction-analyzer", "avg-frames-count", "2");
  const tro::diranalyzer::PDirectionAnalyzer analyzer = std::make_shared<DirectionAnalyzer>();
  ASSERT_EQ(analyzer->init(settings.servicesOf("")), 0);
  FacadeLane lane;
  EXPECT_EQ(DrivePass(*analyzer, lane), std::vector<int>(5, 0));
  const tro::diranalyzer::DirectionAnalyzerInfo info = analyzer->getPassInfo();
  EXPECT_EQ(info.directions.first.dir, tro::diranalyzer::FORWARD);
  EXPECT_EQ(info.directions.second.dir, tro::diranalyzer::FORWARD);
  EXPECT_EQ(info.passLength, 32.0);
  EXPECT_FALSE(analyzer->passInterrupted());
  analyzer->reset();
  // After reset the length is 0 and not NaN, because the analyzer still exists and answers for an
  // empty pass.
  EXPECT_EQ(analyzer->getPassInfo().passLength, 0.0);
  EXPECT_EQ(analyzer->getPassInfo().directions.first.dir, tro::diranalyzer::UNKNOWN);
}

TEST(DirectionAnalyzerFacade, WithoutAnAnalyzerFramesAreNotLookedAt) {
  da_test::Settings settings;
  settings.setAt("", "type", "old");
  FacadeProbe facade;
  ASSERT_EQ(facade.init(settings.servicesOf("")), 0);
  // The unknown type leaves no analyzer, and pushFrame then returns 0 before it looks at the
  // frame; with an analyzer the same null frame answers -1.
  EXPECT_EQ(facade.pushFrame(nullptr, nullptr, VPC_ENTER, true), 0);
  DizImg broken{-5, 3, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  EXPECT_EQ(facade.pushFrame(&broken, nullptr, VPC_NONE, true), 0);
  // Before init there is none either.
  DirectionAnalyzer fresh;
  EXPECT_EQ(fresh.pushFrame(nullptr, nullptr, VPC_NONE, true), 0);
  EXPECT_TRUE(std::isnan(fresh.getPassInfo().passLength));
  EXPECT_FALSE(fresh.passInterrupted());
  fresh.reset();
}

TEST(DirectionAnalyzerFacade, InvalidFramesAnswerMinusOneBeforeAnyAnalyzer) {
  for (const char* type : {"OLD", "NEW"}) {
    da_test::Settings settings;
    settings.setAt("", "type", type);
    FacadeProbe facade;
    ASSERT_EQ(facade.init(settings.servicesOf("")), 0);
    // The sizes and stride are sound, so the null data pointer alone makes this frame invalid.
    DizImg broken{752, 480, 752, 1, TYP_UINT8, 0, nullptr, nullptr};
    EXPECT_EQ(facade.pushFrame(nullptr, nullptr, VPC_NONE, true), -1) << type;
    EXPECT_EQ(facade.pushFrame(&broken, nullptr, VPC_NONE, true), -1) << type;
    // Another element type is the analyzer's refusal: a failed guarded call.
    std::vector<float> reals(752 * 480, 0.5f);
    // The stride is in bytes, hence 752 * 4 for 32-bit floats.
    DizImg real{752, 480, 752 * 4, 1, TYP_REAL32, 0, reinterpret_cast<std::uint8_t*>(reals.data()), nullptr};
    tro_test::ScopedLogCapture log("DirectionAnalyzer");
    EXPECT_EQ(facade.pushFrame(&real, nullptr, VPC_NONE, true), -4) << type;
    // The expected message holds the source text of the guarded call, so renaming the facade's
    // member or the arguments of that call means changing this string too.
    const std::string text = std::string(type) == "OLD" ? "oldDirAnalyzer" : "newDirAnalyzer";
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(" + text +
                                                  "->pushFrame(frame, wheels, control, significFrame)) => "))
        << type;
  }
}

// The facade of a saving test with a scripted old analyzer.
struct SavingFacade {
  // The type is left unset, so the old analyzer is in use. init has to run before replace, since
  // it creates the real analyzers that the scripted one then takes the place of. A null scale
  // leaves the facade's default in force.
  explicit SavingFacade(std::vector<float> offsets, bool withOutput = true, const char* scale = nullptr) {
    settings.setAt("", "save-old-diranalyzer-images", "true");
    if (scale != nullptr) settings.setAt("", "scale-avg-img", scale);
    if (withOutput) output = Recorder(settings);
    EXPECT_EQ(facade.init(settings.servicesOf("")), 0);
    facade.replace(nullptr, std::make_shared<ScriptedAnalyzer>("old", calls, std::move(offsets)));
  }
  da_test::Settings settings;
  // Stays null when withOutput is false, so tests built that way must not read it.
  std::shared_ptr<tro_test::RecordingOutput> output;
  // Created before the constructor body runs, which hands it to the scripted analyzer; both then
  // share one list of calls.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  FacadeProbe facade;
};

TEST(DirectionAnalyzerFacade, AveragedImageOfThreeFramesWithOffsetTen) {
  // The first frame gives 920 rows and each offset of 10 adds ten more: 920 + 10 + 10 = 940.
  SavingFacade s({0, 10, 10});
  SolidFrame frame(1000, 600);
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_NONE, true), 0);
  EXPECT_TRUE(s.output->saved.empty());
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_EXIT, true), 0);
  EXPECT_EQ(s.facade.averaged().getRowCounts().size(), 940u);
  ASSERT_EQ(s.output->saved, std::vector<std::string>{"avg_olg|"});
  ASSERT_TRUE(s.output->images[0]);
  const DizImg* saved = *s.output->images[0];
  // The default scale is a quarter: 940 / 4 = 235 and 600 / 4 = 150. The row counts of the
  // averaged image thus run along the width of the saved one, the direction of travel.
  EXPECT_EQ(saved->width, 235);
  EXPECT_EQ(saved->height, 150);
  EXPECT_EQ(saved->element_type, TYP_UINT8);
  EXPECT_EQ(saved->channels, 1);
  // A solid 120 averages to 120 / 255 everywhere, and back to 120 in 8 bits.
  for (int y = 0; y < saved->height; ++y)
    for (int x = 0; x < saved->width; ++x) ASSERT_EQ(saved->data[y * saved->stride + x], 120) << x << "," << y;
  // The image keeps the last pass until the next enter.
  EXPECT_EQ(s.facade.averaged().getRowCounts().size(), 940u);
}

TEST(DirectionAnalyzerFacade, NarrowFramesFailAfterTheAnalyzerTookThem) {
  SavingFacade s({0});
  // 79 - 40 - 40 leaves a width of -1, which the region call refuses. Its own -1 appears in the
  // log, while the caller gets the -4 of a failed guarded call.
  SolidFrame narrow(79, 600);
  tro_test::ScopedLogCapture log("DirectionAnalyzer");
  EXPECT_EQ(s.facade.pushFrame(&narrow.header, nullptr, VPC_ENTER, true), -4);
  EXPECT_EQ(*s.calls, std::vector<std::string>{"old.pushFrame"});
  EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                           "QEL_LOGGED_GUARDED_CALL(GetDizImageRegion(&marginFrame, frame, leftMargin, 0, frame->width "
                           "- rightMargin - leftMargin, frame->height)) => -1"));
}

TEST(DirectionAnalyzerFacade, NothingSavedWithoutOutputServiceOrWithoutAFrame) {
  {
    SavingFacade s({0, 10, 10}, false);
    SolidFrame frame(1000, 600);
    EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
    EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_EXIT, true), 0);
    // The image is still built without an output service, 920 + 10 rows after two frames; just the
    // saving at exit is skipped, and that is no error.
    EXPECT_EQ(s.facade.averaged().getRowCounts().size(), 930u);
  }
  {
    // Exactly the margins: the region between them is empty, the image refuses it and holds no
    // frame at exit.
    SavingFacade s({0});
    SolidFrame frame(80, 600);
    tro_test::ScopedLogCapture log("DirectionAnalyzer");
    EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
    EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_EXIT, true), 0);
    EXPECT_TRUE(s.output->saved.empty());
    // Two frames were pushed but one warning is logged: after the first refusal the rest of the
    // pass is quiet.
    EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
    EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
  }
  {
    // A scaled size under 1 x 1.
    SavingFacade s({0}, true, "0.0005");
    // 920 * 0.0005 = 0.46 and 600 * 0.0005 = 0.3 both round to 0, so there is nothing to save and
    // the exit still answers 0.
    SolidFrame frame(1000, 600);
    EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
    EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_EXIT, true), 0);
    EXPECT_TRUE(s.output->saved.empty());
  }
}

TEST(DirectionAnalyzerFacade, ARefusedFrameLeavesTheImageAloneUntilTheNextEnter) {
  // Steps of 8000 rows: the third frame would make the image taller than its row limit.
  SavingFacade s({0, 8000});
  SolidFrame frame(1000, 600);
  tro_test::ScopedLogCapture log("DirectionAnalyzer");
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_NONE, true), 0);
  const std::size_t rows = s.facade.averaged().getRowCounts().size();
  // 920 + 8000 still fits; another step would make 16920 rows, which is refused.
  EXPECT_EQ(rows, 8920u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_NONE, true), 0);
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_EXIT, true), 0);
  // The refused frames have not changed the image, and because it lacks part of the pass it is not
  // saved at exit.
  EXPECT_EQ(s.facade.averaged().getRowCounts().size(), rows);
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
  EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
  EXPECT_TRUE(s.output->saved.empty());
  // One enter, one accepted frame, four more and the exit make seven.
  EXPECT_EQ(s.calls->size(), 7u) << "the analyzer still gets every frame";
  // The next pass starts a new image and saves it.
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_EXIT, true), 0);
  EXPECT_EQ(s.output->saved.size(), 1u);
}

TEST(DirectionAnalyzerFacade, InitFailuresAndTheirTexts) {
  struct Case {
    const char* subtree;
    const char* key;
    const char* value;
    const char* type;
    int status;
    const char* critical;  // null: none
    const char* error;     // the key an ERROR names; null: none
  };
  // A failed init of an analyzer comes back as -4 with a CRITICAL line quoting the call. The scale
  // is checked by the facade itself: zero or a negative value gives -31 and an ERROR naming the
  // key. Saving is on in each row, as the scale is not read without it.
  const Case cases[] = {
      {"new-direction-analyzer", "frame-scale", "0", "NEW", -4,
       "newDirAnalyzer->init(services().getForSubId(\"new-direction-analyzer\", \"new-direction-analyzer\"))", nullptr},
      {"old-direction-analyzer", "frame-scale", "0", "OLD", -4,
       "oldDirAnalyzer->init(services().getForSubId(\"old-direction-analyzer\", \"old-direction-analyzer\"))", nullptr},
      {"", "scale-avg-img", "0", "OLD", -31, nullptr, "scale-avg-img"},
      {"", "scale-avg-img", "-0.25", "NEW", -31, nullptr, "scale-avg-img"},
  };
  for (const Case& c : cases) {
    da_test::Settings settings;
    settings.setAt("", "type", c.type).setAt("", "save-old-diranalyzer-images", "true");
    settings.setAt(c.subtree, c.key, c.value);
    tro_test::ScopedLogCapture log("DirectionAnalyzer");
    FacadeProbe facade;
    EXPECT_EQ(facade.init(settings.servicesOf("")), c.status) << c.key;
    if (c.critical != nullptr) {
      EXPECT_TRUE(log.contains(mxlog::CRITICAL, std::string("QEL_LOGGED_GUARDED_CALL(") + c.critical + ") => "))
          << c.critical;
    }
    if (c.error != nullptr) {
      EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + c.error + "\""));
    }
    // Failed means not initialised, and no analyzer is left to take frames.
    EXPECT_EQ(facade.oldAnalyzer(), nullptr);
    EXPECT_EQ(facade.newAnalyzer(), nullptr);
    // A null frame answering 0 shows that the facade is back in its state without analyzers; with
    // one left over it would answer -1.
    EXPECT_EQ(facade.pushFrame(nullptr, nullptr, VPC_NONE, true), 0);
    // 0.5 is valid for both keys, so a single repair serves each row. The same object must accept
    // init again after a failure.
    settings.setAt(c.subtree, c.key, "0.5");
    EXPECT_EQ(facade.init(settings.servicesOf("")), 0) << c.key;
  }
  // Without saving the scale is not used.
  da_test::Settings settings;
  settings.setAt("", "scale-avg-img", "0");
  FacadeProbe facade;
  EXPECT_EQ(facade.init(settings.servicesOf("")), 0);
  tro_test::ScopedLogCapture log("DirectionAnalyzer");
  // After a successful init a second one is refused by the base class, unlike the retry after a
  // failed one above.
  EXPECT_EQ(facade.init(settings.servicesOf("")), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
}

TEST(DirectionAnalyzerFacade, SavingFailuresAreGuardedCalls) {
  // An image too large to allocate.
  SavingFacade s({0}, true, "100000");
  // Scaled by 100000, 920 by 600 becomes 92 million by 60 million pixels. The size is first needed
  // at exit, so the enter frame still succeeds.
  SolidFrame frame(1000, 600);
  tro_test::ScopedLogCapture log("DirectionAnalyzer");
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
  EXPECT_EQ(s.facade.pushFrame(&frame.header, nullptr, VPC_EXIT, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                           "QEL_LOGGED_GUARDED_CALL(CloneResizedDizImagePrototype(scaledImg, img, round(img->width * "
                           "saveAvgImgScale), round(img->height * saveAvgImgScale))) => "));
  // The failure is logged twice, by the inner resize call and by the save call around it, and the
  // -4 reaches pushFrame's caller.
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(saveAvgImg(*averaged, \"avg_olg\")) => -4"));
  EXPECT_TRUE(s.output->saved.empty());
}

TEST(DirectionAnalyzerFacade, ResetEmptiesTheImageThenResetsTheNewAnalyzerBeforeTheOld) {
  for (const bool saving : {true, false}) {
    da_test::Settings settings;
    settings.setAt("", "type", "NEW").setAt("", "save-old-diranalyzer-images", saving ? "true" : "false");
    FacadeProbe facade;
    ASSERT_EQ(facade.init(settings.servicesOf("")), 0);
    auto calls = std::make_shared<std::vector<std::string>>();
    // The new analyzer is the first argument and the old one the second. Both write to the same
    // list, which is what makes their order visible.
    facade.replace(std::make_shared<ScriptedAnalyzer>("new", calls), std::make_shared<ScriptedAnalyzer>("old", calls));
    SolidFrame frame(1000, 600);
    ASSERT_EQ(facade.pushFrame(&frame.header, nullptr, VPC_ENTER, true), 0);
    ASSERT_EQ(facade.pushFrame(&frame.header, nullptr, VPC_NONE, true), 0);
    // These scripted analyzers report no movement, so two frames leave the 920 rows of one.
    // Without saving no image is built at all.
    EXPECT_EQ(facade.averaged().getRowCounts().size(), saving ? 920u : 0u);
    // Drops the pushFrame entries so that the list below holds the reset calls alone.
    calls->clear();
    facade.reset();
    EXPECT_EQ(*calls, (std::vector<std::string>{"new.reset", "old.reset"}));
    EXPECT_TRUE(facade.averaged().getRowCounts().empty());
    EXPECT_FALSE(facade.averaged().getResult(false));
  }
}

}  // namespace
