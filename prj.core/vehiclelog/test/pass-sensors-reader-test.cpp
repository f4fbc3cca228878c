// The pass-sensor reader: the edge cases as one table of files, statuses, messages and queries.
#include "vehiclelog/pass-sensors-reader.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

using tro::BiPassDetectorSensors;
using tro::PassDetectorSensors;

const PassDetectorSensors kAllOn{true, true, true, true, true};
const PassDetectorSensors kLoopOnly{true, false, false, false, false};
// A present side with its flags off, which is not equal to an absent side.
const PassDetectorSensors kAllOff{};

const std::string kVersion = R"({"branch":"main","revision":12,"version":"1.2.3"})";
const std::string kAt40 =
    R"({"frame":40,"sensors":{"left":{"cor":true,"link":true,"loop":true,"pass":true,"shield":true},"right":null},"t":"20261215T060310"})";
// The left side gives only its loop flag and must read as kLoopOnly, the missing flags being off.
// The time is no real time, which the reader accepts because it never looks at "t".
const std::string kAt60 =
    R"({"frame":60,"sensors":{"left":{"loop":true},"right":{"cor":false,"link":false,"loop":false,"pass":false,"shield":false}},"t":"x"})";
const std::string kNullAt80 = R"({"frame":80,"sensors":null,"t":"20261215T060311"})";

// One file with its load status, its error text and the queries made after loading. The failing
// rows have no queries.
struct SensorsCase {
  const char* name;
  std::optional<std::string> content;  // absent: no file
  int status;
  std::string error;  // the ERROR's text after the path, for a failed load
  std::vector<std::pair<int, BiPassDetectorSensors>> queries;
};

// Broken JSON is forgiven only in a last line without line feed: the cut record for 60 is passed
// over and frame 61 still gets the record at 40, while the broken line in mid-file fails the load.
// Valid JSON of the wrong form fails even as the last line. 4294967296 is above the largest 32-bit
// int, 2147483647, so that frame is refused.
const std::vector<SensorsCase>& sensorsCases() {
  static const std::vector<SensorsCase> cases = {
      {"first record at 40",
       kVersion + "\n" + kAt40 + "\n" + kAt60 + "\n" + kNullAt80 + "\n",
       0,
       "",
       {{0, {}}, {39, {}}, {40, {kAllOn, std::nullopt}}, {59, {kAllOn, std::nullopt}}, {60, {kLoopOnly, kAllOff}},
        {80, {}}, {100000, {}}}},
      {"query going back", kAt40 + "\n" + kAt60 + "\n", 0, "", {{70, {kLoopOnly, kAllOff}}, {45, {kAllOn, std::nullopt}}}},
      {"blank lines and version records anywhere",
       "\n" + kAt40 + "\n\n" + kVersion + "\n" + kAt60 + "\n" + R"({"revision":3})" + "\n",
       0,
       "",
       {{41, {kAllOn, std::nullopt}}, {61, {kLoopOnly, kAllOff}}}},
      {"no last line feed", kAt40 + "\n" + kAt60, 0, "", {{61, {kLoopOnly, kAllOff}}}},
      {"torn last line passed over", kAt40 + "\n" + kAt60.substr(0, 30), 0, "", {{61, {kAllOn, std::nullopt}}}},
      {"side without loop is absent", R"({"frame":1,"sensors":{"left":{"cor":true},"right":{"loop":false}}})", 0, "",
       {{1, {std::nullopt, kAllOff}}}},
      {"empty file", "", 0, "", {{0, {}}, {10, {}}}},
      {"missing file", std::nullopt, -5, "file not exists", {}},
      {"invalid json inside", kAt40 + "\n{\"frame\":\n" + kAt60 + "\n", -5, "invalid json value {\"frame\":", {}},
      {"neither sensors nor version", R"({"frame":1})" "\n", -5, "can't parse srtring {\"frame\":1}", {}},
      {"sensors of another form", R"({"frame":1,"sensors":[1]})" "\n", -5,
       "can't parse srtring {\"frame\":1,\"sensors\":[1]}", {}},
      {"side of another form", R"({"frame":1,"sensors":{"left":true}})" "\n", -5,
       "can't parse srtring {\"frame\":1,\"sensors\":{\"left\":true}}", {}},
      {"frame outside int", R"({"frame":4294967296,"sensors":null})" "\n", -5,
       "can't parse srtring {\"frame\":4294967296,\"sensors\":null}", {}},
      {"version of another form", R"({"revision":"12"})" "\n", -5, "can't parse srtring {\"revision\":\"12\"}", {}},
      {"a line that is not an object", "17\n", -5, "can't parse srtring 17", {}},
  };
  return cases;
}

class SensorsReaderCases : public testing::TestWithParam<size_t> {};

TEST_P(SensorsReaderCases, LoadsAndAnswers) {
  const SensorsCase& c = sensorsCases()[GetParam()];
  SCOPED_TRACE(c.name);
  tro_test::TempDir dir;
  const std::string path = c.content ? dir.write("s.ldj", *c.content) : dir.file("none.ldj");
  // The name must equal the reader's kLogger, and the capture must exist before load to see its
  // messages.
  tro_test::ScopedLogCapture log("?");
  tro::PassSensorsReader reader;
  ASSERT_EQ(reader.load(path), c.status);
  const auto errors = log.messages(mxlog::ERROR);
  if (c.status == 0) {
    EXPECT_TRUE(errors.empty());
  } else {
    // Fatal, since errors[0] is read next. The whole message is compared, so a change to its
    // wording in the reader needs the same change in the table.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "can't load sensors from " + path + ": " + c.error);
  }
  for (const auto& [frame, expected] : c.queries) EXPECT_EQ(reader.get_both_sensors(frame), expected) << frame;
}

// The range follows the size of the table, so added rows run by themselves.
INSTANTIATE_TEST_SUITE_P(Table, SensorsReaderCases, testing::Range<size_t>(0, sensorsCases().size()));

TEST(SensorsReader, TornLastLineIsNamedInAWarning) {
  tro_test::TempDir dir;
  // The second line breaks off inside its object and has no line feed, so the load succeeds with
  // the first record alone.
  const std::string path = dir.write("s.ldj", kAt40 + "\n{\"frame\":6");
  tro_test::ScopedLogCapture log("?");
  tro::PassSensorsReader reader;
  ASSERT_EQ(reader.load(path), 0);
  EXPECT_TRUE(log.contains(mxlog::WARNING, path));
  EXPECT_EQ(reader.records().size(), 1u);
}

TEST(SensorsReader, FailedLoadAnswersNothing) {
  tro_test::TempDir dir;
  tro::PassSensorsReader reader;
  ASSERT_EQ(reader.load(dir.write("a.ldj", kAt40 + "\n")), 0);
  // The first line of this file is valid and is stored before the second one fails. Frame 50 would
  // find it at 40, so the empty answer shows that neither it nor the record of the earlier load is
  // used.
  ASSERT_EQ(reader.load(dir.write("b.ldj", kAt40 + "\nnot json\n")), -5);
  EXPECT_EQ(reader.get_both_sensors(50), BiPassDetectorSensors{});
}

}  // namespace
