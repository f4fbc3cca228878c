// The auxiliary-control decoder over every character: what acts, what it stores, what it answers
// and logs; everything else answers 0 and changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rovadezazada/aux-control-decoder.h"
#include "test-support/log-capture.h"

namespace {

// Checks the decoder against a table of acting characters, then checks how overrides are taken.
// The first test gives each of the 256 codes to a fresh decoder with both overrides preset, so a
// stray change to either one shows. The second feeds several characters to one decoder and checks
// that a take hands out the stored override and leaves none behind.
struct Effect {
  int answer;
  int vtype;      // the class override afterwards
  int direction;  // the direction override afterwards
  const char* debug;
};

// For '5' and 'f' the stored values equal the starting ones, so only the answer and the debug line
// prove that they acted.
TEST(AuxControlDecoder, EveryCharacter) {
  // Starting from a class override of 5 and a direction override of FORWARD.
  const std::map<char, Effect> acting = {
      {'0', {1, 0, 1, "Override vtype to 0 by external signal"}},
      {'1', {1, 1, 1, "Override vtype to 1 by external signal"}},
      {'2', {1, 2, 1, "Override vtype to 2 by external signal"}},
      {'3', {1, 3, 1, "Override vtype to 3 by external signal"}},
      {'4', {1, 4, 1, "Override vtype to 4 by external signal"}},
      {'5', {1, 5, 1, "Override vtype to 5 by external signal"}},
      {'6', {1, 6, 1, "Override vtype to 6 by external signal"}},
      {'7', {1, 7, 1, "Override vtype to 7 by external signal"}},
      {'8', {1, 8, 1, "Override vtype to 8 by external signal"}},
      {'9', {1, -1, 1, "Override vtype to -1 by external signal"}},
      {'f', {1, 5, 1, "Override direction to FORWARD by external signal"}},
      {'b', {1, 5, -1, "Override direction to BACKWARD by external signal"}},
      {'<', {2, 5, 1, "Enforce exit by external signal"}},
  };
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    SCOPED_TRACE(code);
    tro::AuxControlDecoder decoder;
    decoder.vtypeOverride = 5;
    decoder.directionOverride = tro::kDirectionOverrideForward;
    const tro_test::ScopedLogCapture capture("AuxControlDecoder");
    const int answer = decoder.decodeControlChar(c);
    const auto found = acting.find(c);
    // A character outside the table, such as 'x', must answer 0, keep 5 and FORWARD and log
    // nothing.
    const Effect effect = found != acting.end() ? found->second : Effect{0, 5, 1, nullptr};
    EXPECT_EQ(answer, effect.answer);
    EXPECT_EQ(decoder.vtypeOverride.load(), effect.vtype);
    EXPECT_EQ(decoder.directionOverride.load(), effect.direction);
    const std::vector<std::string> expected =
        effect.debug ? std::vector<std::string>{effect.debug} : std::vector<std::string>{};
    EXPECT_EQ(capture.messages(mxlog::DEBUG), expected);
    // Counts records of every level, so an extra warning fails the test although the line above
    // compares only DEBUG messages.
    EXPECT_EQ(capture.records().size(), expected.size());
  }
}

TEST(AuxControlDecoder, NewDecoderHoldsNoOverrideAndTakingClearsIt) {
  tro::AuxControlDecoder decoder;
  EXPECT_EQ(decoder.takeDirectionOverride(), tro::kDirectionOverrideNone);
  EXPECT_EQ(decoder.takeVtypeOverride(), tro::kVtypeOverrideNone);
  decoder.decodeControlChar('b');
  decoder.decodeControlChar('7');
  // The exit character stores nothing: the takes below still find BACKWARD and 7.
  decoder.decodeControlChar('<');
  EXPECT_EQ(decoder.takeDirectionOverride(), tro::kDirectionOverrideBackward);
  EXPECT_EQ(decoder.takeDirectionOverride(), tro::kDirectionOverrideNone);
  EXPECT_EQ(decoder.takeVtypeOverride(), 7);
  EXPECT_EQ(decoder.takeVtypeOverride(), tro::kVtypeOverrideNone);
  // The last character before a take wins.
  for (const char c : {'f', 'b', 'f', '3', '9'}) decoder.decodeControlChar(c);
  // Of f, b, f the last one stays. The 9 stores -1 over the pending 3, which reads as no override.
  EXPECT_EQ(decoder.takeDirectionOverride(), tro::kDirectionOverrideForward);
  EXPECT_EQ(decoder.takeVtypeOverride(), tro::kVtypeOverrideNone);
}

}  // namespace
