/*
 * Covers the life of a TrinityPassDetector around its voting rules: listener registration and
 * notification, reset, setup mode, init and its failures, the cor-reset callback and the image
 * saved when the loop turns on. Sensor setters notify listeners as soon as a value changes, while
 * pushFrame makes the decision and announces the pass. A reset or the entry into setup mode takes
 * effect in the next pushFrame, so the tests look at the detector both before and after that call.
 */
#include <gtest/gtest.h>

#include "nyrimgapi/dizimg.h"
#include "pass-detector-test-support.h"
#include "pass-detector/trinity-pass-detector.h"
#include "test-support/log-capture.h"

namespace {

using pass_detector_test::FakeFrameBuffer;
using pass_detector_test::RecordingListener;
using pass_detector_test::RecordingOutput;
using pass_detector_test::Tree;
using tro::passdetector::TrinityPassDetector;

struct Inputs {
  bool covered, cor, link, loop;
};

// One frame: all four inputs, then the decision.
int lifecycleFrame(TrinityPassDetector& d, int f, Inputs in) {
  // The detector is told visibility, hence the negation. pushFrame has to come last, because it
  // votes on the values reported before it.
  d.setShieldVisible(!in.covered, f);
  d.setCorObjSensorValue(in.cor, f);
  d.setLinkDetectorValue(in.link, f);
  d.setInductionLoop(in.loop, f);
  return d.pushFrame(f);
}

TEST(TrinityLifecycle, ListenersHearEveryEdgeInOrder) {
  Tree tree;
  TrinityPassDetector d;
  ASSERT_EQ(d.init(tree.passDetector()), 0);
  std::vector<std::string> calls;
  RecordingListener first(&calls, "a."), second(&calls, "b.");
  ASSERT_TRUE(d.addPassSensorsTrigListener(&first));
  ASSERT_TRUE(d.addPassSensorsTrigListener(&second));
  // Even the first report of a visible shield reaches the listeners, while a first false from the
  // other three sensors does not.
  lifecycleFrame(d, 1, {false, false, false, false});
  EXPECT_EQ(calls, (std::vector<std::string>{"a.shield=0", "b.shield=0"}));
  calls.clear();
  EXPECT_EQ(lifecycleFrame(d, 2, {true, true, true, true}), 1);
  // The setters run in lifecycleFrame's order and each one calls the listeners in the order they
  // were added; the pass comes last because pushFrame does.
  EXPECT_EQ(calls, (std::vector<std::string>{"a.shield=1", "b.shield=1", "a.cor=1", "b.cor=1", "a.link=1", "b.link=1",
                                             "a.loop=1", "b.loop=1", "a.pass=1", "b.pass=1"}));
  calls.clear();
  // No change, no call.
  EXPECT_EQ(lifecycleFrame(d, 3, {true, true, true, true}), 0);
  EXPECT_TRUE(calls.empty());
  lifecycleFrame(d, 4, {false, false, false, false});
  EXPECT_EQ(calls, (std::vector<std::string>{"a.shield=0", "b.shield=0", "a.cor=0", "b.cor=0", "a.link=0", "b.link=0",
                                             "a.loop=0", "b.loop=0"}));
  calls.clear();
  int exitFrame = 0;
  // The exit delay puts the closing some frames after the release at 4; the bound of 100 ends the
  // search if no exit comes.
  for (int f = 5; f < 100 && exitFrame == 0; ++f)
    if (lifecycleFrame(d, f, {false, false, false, false}) == 2) exitFrame = f;
  EXPECT_GT(exitFrame, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"a.pass=0", "b.pass=0"}));
}

TEST(TrinityLifecycle, AddAndRemoveRefuseNullAndDuplicates) {
  TrinityPassDetector d;
  std::vector<std::string> calls;
  RecordingListener one(&calls, "1."), two(&calls, "2."), three(&calls, "3.");
  EXPECT_FALSE(d.addPassSensorsTrigListener(nullptr));
  EXPECT_TRUE(d.addPassSensorsTrigListener(&one));
  EXPECT_FALSE(d.addPassSensorsTrigListener(&one));
  EXPECT_TRUE(d.addPassSensorsTrigListener(&two));
  EXPECT_TRUE(d.addPassSensorsTrigListener(&three));
  EXPECT_FALSE(d.removePassSensorsTrigListener(nullptr));
  EXPECT_TRUE(d.removePassSensorsTrigListener(&two));
  EXPECT_FALSE(d.removePassSensorsTrigListener(&two));
  // Notification works without init, and removing the middle listener leaves the order of the
  // others intact.
  d.setCorObjSensorValue(true, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"1.cor=1", "3.cor=1"}));
}

// An initialised detector with one recording listener.
class TrinityWithListener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(d.init(tree.passDetector()), 0);
    d.addPassSensorsTrigListener(&listener);
  }
  Tree tree;
  TrinityPassDetector d;
  std::vector<std::string> calls;
  RecordingListener listener{&calls};
};

TEST_F(TrinityWithListener, ResetDuringAPassExitsWithoutListenerCall) {
  lifecycleFrame(d, 1, {false, false, false, false});
  ASSERT_EQ(lifecycleFrame(d, 2, {false, true, false, true}), 1);
  calls.clear();
  tro_test::ScopedLogCapture log("TrinityPassDetector");
  d.reset();
  EXPECT_EQ(log.messages(mxlog::DEBUG), std::vector<std::string>{"reset"});
  // reset leaves the pass open; it is the next pushFrame that answers 2 and closes it, without a
  // pass=0 call.
  EXPECT_TRUE(d.hasObject());
  EXPECT_EQ(d.pushFrame(3), 2);
  EXPECT_FALSE(d.hasObject());
  EXPECT_TRUE(calls.empty());
  // Consumed: the next frame is an ordinary one.
  EXPECT_EQ(d.pushFrame(4), 0);
}

TEST_F(TrinityWithListener, ResetThenEnterOnOneFrameClosesAtOnce) {
  d.reset();
  d.setShieldVisible(true, 1);
  d.setCorObjSensorValue(true, 1);
  d.setInductionLoop(true, 1);
  calls.clear();
  // The cor, loop and covered shield open a pass and the waiting reset closes it in the same call.
  // Listeners hear the opening alone, while the caller sees only the exit.
  EXPECT_EQ(d.pushFrame(1), 2);
  EXPECT_FALSE(d.hasObject());
  EXPECT_EQ(calls, std::vector<std::string>{"pass=1"});
}

TEST(TrinityLifecycle, SetupModeOnResetsOffDoesNot) {
  Tree tree;
  TrinityPassDetector d;
  ASSERT_EQ(d.init(tree.passDetector()), 0);
  lifecycleFrame(d, 1, {false, false, false, false});
  ASSERT_EQ(lifecycleFrame(d, 2, {false, true, false, true}), 1);
  tro_test::ScopedLogCapture log("TrinityPassDetector");
  d.setSetupMode(true);
  // A repeated ON is no toggle: the log shows one message and one reset for the two calls.
  d.setSetupMode(true);
  EXPECT_EQ(log.messages(mxlog::DEBUG), (std::vector<std::string>{"setupMode toggled, now ON", "reset"}));
  // Setup mode does not hold back the waiting reset; the pass from frame 2 is still closed here.
  EXPECT_EQ(d.pushFrame(3), 2);
  // Frozen: even a full vote decides nothing.
  EXPECT_EQ(lifecycleFrame(d, 4, {true, true, true, true}), 0);
  EXPECT_FALSE(d.hasObject());
  d.setSetupMode(false);
  EXPECT_EQ(log.messages(mxlog::DEBUG).back(), "setupMode toggled, now OFF");
  // No reset on leaving: the inputs reported while frozen stand, and the next frame votes on them.
  EXPECT_EQ(d.pushFrame(5), 1);
}

TEST(TrinityLifecycle, UnknownModeFailsInitAndEveryFrameAnswersBadConfiguration) {
  Tree tree;
  tree.config().set("core.pass-detector.exit-determination-mode", "fancy");
  TrinityPassDetector d;
  tro_test::ScopedLogCapture log("TrinityPassDetector");
  EXPECT_EQ(d.init(tree.passDetector()), -4);
  // The text is compared literally, so the spelling must stay the same as in the detector's log
  // message.
  EXPECT_EQ(log.messages(mxlog::WARNING), std::vector<std::string>{"Unknwn ExitDeterminationMode: fancy"});
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{
                "QEL_LOGGED_GUARDED_CALL(ExitDeterminationModeFromStr(exitDeterminationMode, modeText)) => -1"});
  for (int f = 1; f <= 5; ++f) EXPECT_EQ(lifecycleFrame(d, f, {false, false, false, false}), -31) << f;
  // Not initialised, so a corrected configuration is still accepted once.
  tree.config().set("core.pass-detector.exit-determination-mode", "experimental");
  EXPECT_EQ(d.init(tree.passDetector()), 0);
  EXPECT_EQ(lifecycleFrame(d, 6, {false, false, false, false}), 0);
  // The same -4 as for the unknown mode above, but now because the detector is already
  // initialised.
  EXPECT_EQ(d.init(tree.passDetector()), -4);
}

TEST(TrinityLifecycle, WithoutInitEveryUndecidedFrameIsBadConfiguration) {
  TrinityPassDetector d;
  EXPECT_EQ(lifecycleFrame(d, 1, {false, false, false, false}), -31);
  // Two agreeing detectors open a pass before the configuration matters; frame 3, with the pass
  // open and nothing to decide, is back to -31.
  EXPECT_EQ(lifecycleFrame(d, 2, {false, true, false, true}), 1);
  EXPECT_EQ(d.pushFrame(3), -31);
}

TEST(TrinityLifecycle, CorResetCallbackOnceAndNeverWithoutCallback) {
  struct Counter {
    // The callback is a plain function with an untyped context, so the counter's address travels
    // through the void pointer.
    static void bump(void* context) { ++*static_cast<int*>(context); }
  };
  for (const bool withCallback : {true, false}) {
    Tree tree;
    tree.config().set("core.pass-detector.exit-determination-mode", "experimental");
    TrinityPassDetector d;
    int calls = 0;
    ASSERT_EQ(withCallback ? d.init(tree.passDetector(), &Counter::bump, &calls) : d.init(tree.passDetector()), 0);
    tro_test::ScopedLogCapture log("TrinityPassDetector");
    // The shield is free from 80 on, and both messages come at 101, once more than 20 frames have
    // passed. The cor stays on until 150, so those later frames would expose a second call.
    for (int f = 1; f <= 150; ++f)
      lifecycleFrame(d, f, {f >= 10 && f < 80, f >= 30, false, f >= 10 && f < 20});
    EXPECT_EQ(calls, withCallback ? 1 : 0);
    EXPECT_EQ(log.contains(mxlog::DEBUG, "(101) Cor-reset: cor seems to stuck in ON after pass"), withCallback);
    EXPECT_TRUE(log.contains(mxlog::DEBUG, "(101) Exit: all detectors OFF except cor"));
  }
}

TEST(TrinityLifecycle, LoopOnSavesTheRecentRawFrame) {
  enum class Has { Both, NoBuffer, NoOutput, EmptyBuffer };
  for (const Has has : {Has::Both, Has::NoBuffer, Has::NoOutput, Has::EmptyBuffer}) {
    Tree tree;
    const auto buffer = std::make_shared<FakeFrameBuffer>();
    const auto output = std::make_shared<RecordingOutput>();
    DizImg image{};
    ASSERT_EQ(NewDizImagePrototype(&image, 4, 2, 1, TYP_UINT8), NO_ERRORS);
    // The frame part holds its own copy, which is why the image can be freed straight afterwards.
    if (has != Has::EmptyBuffer) buffer->recent = tbf::FramePart::createByCopy(&image, 7, {0, 0, 4, 2});
    FreeDizImage(&image);
    if (has != Has::NoBuffer) tree.root()->registerObject(tro::kFrameBufferObjectName, buffer);
    if (has != Has::NoOutput) tree.root()->registerObject(tro::kOutputServiceObjectName, output);
    TrinityPassDetector d;
    ASSERT_EQ(d.init(tree.passDetector()), 0);
    // On, repeated on, off, on: only the changes at 1 and 4 turn the loop on, hence two saved
    // images.
    d.setInductionLoop(true, 1);
    d.setInductionLoop(true, 2);
    d.setInductionLoop(false, 3);
    d.setInductionLoop(true, 4);
    const bool saves = has == Has::Both;
    EXPECT_EQ(output->saved, saves ? std::vector<std::string>(2, "raw-frame|loop ON") : std::vector<std::string>{});
    if (saves) {
      // Compares addresses: the output service receives the buffered frame itself, not a copy.
      EXPECT_EQ(output->images.front().get(), static_cast<const tbf::Image*>(buffer->recent.get()));
    }
  }
}

}  // namespace
