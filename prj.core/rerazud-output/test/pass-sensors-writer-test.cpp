// The pass-sensor log writer: exact records with an injected clock, and its period handling.
#include "rerazud-output/pass-sensors-writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "build-info/tro-meta.h"
#include "test-support/temp-dir.h"

namespace {

namespace pt = boost::posix_time;

// Arguments go by position as loop, shield, cor, link, pass; the records list the same values by
// key in alphabetical order.
tro::PassDetectorSensors side(bool loop, bool shield, bool cor, bool link, bool pass) {
  return tro::PassDetectorSensors{loop, shield, cor, link, pass};
}

// The writer's clock reads now through the captured this at each call, so a test moves time by
// assigning to now.
struct SensorsFixture : testing::Test {
  tro_test::TempDir dir;
  pt::ptime now = pt::time_from_string("2026-12-15 06:03:10.250000");
  tro::BiPassDetectorSensorsWriter writer{[this] { return now; }};
  std::string versionLine() const {
    return "{\"branch\":\"" + tro::meta::branch() + "\",\"revision\":" + std::to_string(tro::meta::revision()) +
           ",\"version\":\"" + tro::meta::version_string() + "\"}\n";
  }
};

// Records follow changes: nothing for the nulls at 0 and 1, one at 2, nothing for the equal values
// at 3, then one at 4 and one at 5. Frame 6 repeats frame 5 and appears just because fflush closes
// the period with the last state.
TEST_F(SensorsFixture, VersionFirstThenChangesThenClosingRecord) {
  writer.begin(dir.file("a"));
  writer.writeVersionInfo();
  writer.push(std::nullopt, 0);
  writer.push(std::nullopt, 1);
  writer.push(tro::BiPassDetectorSensors{side(true, false, true, false, true), std::nullopt}, 2);
  writer.push(tro::BiPassDetectorSensors{side(true, false, true, false, true), std::nullopt}, 3);
  // A whole second prints without a fraction, so t goes from 20261215T060310.250000 to
  // 20261215T060311.
  now = pt::time_from_string("2026-12-15 06:03:11");
  writer.push(std::nullopt, 4);
  writer.push(tro::BiPassDetectorSensors{std::nullopt, side(false, true, false, true, false)}, 5);
  writer.push(tro::BiPassDetectorSensors{std::nullopt, side(false, true, false, true, false)}, 6);
  writer.fflush();
  EXPECT_FALSE(writer.active());
  EXPECT_EQ(dir.read(dir.file("a_sensors.ldj")),
            versionLine() +
                "{\"frame\":2,\"sensors\":{\"left\":{\"cor\":true,\"link\":false,\"loop\":true,\"pass\":true,"
                "\"shield\":false},\"right\":null},\"t\":\"20261215T060310.250000\"}\n"
                "{\"frame\":4,\"sensors\":null,\"t\":\"20261215T060311\"}\n"
                "{\"frame\":5,\"sensors\":{\"left\":null,\"right\":{\"cor\":false,\"link\":true,\"loop\":false,"
                "\"pass\":false,\"shield\":true}},\"t\":\"20261215T060311\"}\n"
                "{\"frame\":6,\"sensors\":{\"left\":null,\"right\":{\"cor\":false,\"link\":true,\"loop\":false,"
                "\"pass\":false,\"shield\":true}},\"t\":\"20261215T060311\"}\n");
}

// Frame 1 is pushed before begin and leaves no trace, which is why the closing record says frame
// 0. The version call after fflush adds nothing, since the period is already over.
TEST_F(SensorsFixture, InactiveWriterWritesNothing) {
  writer.writeVersionInfo();
  writer.push(tro::BiPassDetectorSensors{}, 1, true);
  writer.fflush();
  writer.begin(dir.file("a"));
  writer.fflush();
  writer.writeVersionInfo();
  // The period without frames closes with "sensors" null and the frame number kept from before.
  EXPECT_EQ(dir.read(dir.file("a_sensors.ldj")), "{\"frame\":0,\"sensors\":null,\"t\":\"20261215T060310.250000\"}\n");
}

// Frame 9 repeats frame 7 and reaches file a only as the closing record that restart writes. In b
// the same values are written again at frame 0, because a new period starts its comparison afresh;
// fflush then repeats frame 0.
TEST_F(SensorsFixture, RestartClosesThePeriodAndKeepsTheLastFrame) {
  const tro::BiPassDetectorSensors both{side(false, false, false, false, false), side(true, true, true, true, true)};
  writer.begin(dir.file("a"));
  writer.push(both, 7);
  writer.push(both, 9);
  writer.restart(dir.file("b"));
  EXPECT_EQ(writer.fileName(), dir.file("b") + "_sensors.ldj");
  writer.push(both, 0);
  writer.fflush();
  const std::string record =
      "\"sensors\":{\"left\":{\"cor\":false,\"link\":false,\"loop\":false,\"pass\":false,\"shield\":false},"
      "\"right\":{\"cor\":true,\"link\":true,\"loop\":true,\"pass\":true,\"shield\":true}},"
      "\"t\":\"20261215T060310.250000\"}\n";
  EXPECT_EQ(dir.read(dir.file("a_sensors.ldj")), "{\"frame\":7," + record + "{\"frame\":9," + record);
  EXPECT_EQ(dir.read(dir.file("b_sensors.ldj")), "{\"frame\":0," + record + "{\"frame\":0," + record);
}

TEST_F(SensorsFixture, ClockFailureLosesTheRecordWithoutThrowing) {
  tro::BiPassDetectorSensorsWriter failing{[]() -> pt::ptime { throw std::runtime_error("no local time"); }};
  failing.begin(dir.file("a"));
  EXPECT_NO_THROW(failing.push(tro::BiPassDetectorSensors{}, 1));
  EXPECT_NO_THROW(failing.fflush());
  EXPECT_FALSE(std::ifstream(dir.file("a_sensors.ldj")).good());
}

}  // namespace

namespace {

TEST_F(SensorsFixture, UnusableDirectoryRetriesTheRecordOnceItCanWrite) {
  // A regular file takes the directory's place, so opening a file below it fails whatever the
  // user's permissions.
  const std::string sub = dir.write("ro", "");
  const tro::BiPassDetectorSensors both{std::nullopt, side(true, false, false, false, false)};
  writer.begin(sub + "/p");
  EXPECT_NO_THROW(writer.writeVersionInfo());
  EXPECT_NO_THROW(writer.push(both, 1));
  std::filesystem::remove(sub);
  std::filesystem::create_directory(sub);
  // Equal to the values of frame 1, yet written, because a record that failed does not count as
  // the last one. Frame 3 then matches frame 2 and adds nothing. The version line lost earlier is
  // not written later.
  writer.push(both, 2);
  writer.push(both, 3);
  EXPECT_EQ(dir.read(sub + "/p_sensors.ldj"),
            "{\"frame\":2,\"sensors\":{\"left\":null,\"right\":{\"cor\":false,\"link\":false,\"loop\":true,"
            "\"pass\":false,\"shield\":false}},\"t\":\"20261215T060310.250000\"}\n");
}

}  // namespace
