// The output director's start-up, directories and names, its file periods and pass gate, and the
// log lines of a scripted run against one golden text.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rerazud-output/test/output-director-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/private-mount.h"

namespace {

using output_director_test::DirectorRun;
using output_director_test::kCoreId;
using output_director_test::kStartTime;
using output_director_test::samePlace;
namespace fs = std::filesystem;

// The digits are the start time as year to second, 2026-03-29 01:59:58. The clock stands two
// seconds before the full hour, so a row that advances it by 5 seconds expects a name ending in
// 020003.
const std::string kFirstPrefix = kCoreId + "_20260329015958";

// One row of a parameterized suite. The check receives a director that is not initialized yet, so
// it can change settings first and then has to call init itself.
struct DirectorCase {
  const char* name;
  std::function<void(DirectorRun&)> check;
};

class OutputDirectorLayoutTest : public testing::TestWithParam<DirectorCase> {};

// Each row gets a DirectorRun of its own, so settings and clock changes do not reach the next row.
// An ASSERT inside a check leaves only that lambda.
TEST_P(OutputDirectorLayoutTest, Case) {
  DirectorRun run;
  GetParam().check(run);
}

// The row name becomes part of the test name, so it must be unique within its suite and use only
// letters, digits and underscores.
std::string nameOf(const testing::TestParamInfo<DirectorCase>& info) { return info.param.name; }

// The start-up and directory rules, each row one edge of them.
const DirectorCase kLayoutCases[] = {
    {"Defaults",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       EXPECT_EQ(d.getBaseDir(), run.bin() + "/../output_dir/");
       EXPECT_EQ(d.getOutputFileNamePrefix(), kFirstPrefix);
       // The base directory keeps its closing slash and another one is added, hence the double
       // slash in the expected text. The comparison is made on the text, so tidying the path in
       // the director would break it.
       EXPECT_EQ(d.getCurrentOutputDir(), run.bin() + "/../output_dir//2026-03-29/" + kFirstPrefix);
       EXPECT_EQ(d.getCurrentOutputDir(), run.defaultPeriodDir(kStartTime));
       // init also moves the process into the period directory. samePlace is used because the
       // director's own path goes through "bin/..", while this one does not.
       EXPECT_TRUE(samePlace(fs::current_path().string(), run.scratch() + "/output_dir/2026-03-29/" + kFirstPrefix));
       // The log name has no directory, so it refers to the right file only while the period
       // directory is the working directory.
       EXPECT_EQ(mxlog::getLogFile(), kFirstPrefix + "_log.log");
       EXPECT_EQ(d.getOutputFileNamePrefixAbs(), d.getCurrentOutputDir() + "/" + kFirstPrefix);
       EXPECT_TRUE(d.isPassSignalsRecordingEnabled());
     }},
    {"CoreIdFromBackwardLane",
     [](DirectorRun& run) {
       run.config().set("lane.direction", std::string("backward"));
       run.config().set("lane.lane-id", 12);
       ASSERT_EQ(run.init(), 0);
       EXPECT_EQ(run.director().getOutputFileNamePrefix(), "l_12b_pre_left_20260329015958");
     }},
    {"EmptyPrefixAndSuffixGiveTheStartDirectory",
     [](DirectorRun& run) {
       run.own().set("prefix", std::string(""));
       ASSERT_EQ(run.init(), 0);
       EXPECT_TRUE(samePlace(run.director().getBaseDir(), run.bin()));
       EXPECT_TRUE(fs::is_directory(run.bin() + "/2026-03-29/" + kFirstPrefix));
     }},
    {"DirsDisabledChangeNothing",
     [](DirectorRun& run) {
       run.own().set("dirs-disabled", true);
       // Taken before init, so that the comparison at the end shows that the log was left where it
       // was.
       const std::string logFile = mxlog::getLogFile();
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const int signal = d.getFileChangeSignal();
       d.newFile();
       d.reset();
       EXPECT_TRUE(d.requestNewFile());
       // newFile, reset and a granted request have all run by now, and none of them moved the
       // signal. The request still answers true.
       EXPECT_EQ(d.getFileChangeSignal(), signal);
       EXPECT_EQ(d.getOutputFileNamePrefix(), "");
       EXPECT_FALSE(fs::exists(run.scratch() + "/output_dir"));
       EXPECT_TRUE(samePlace(fs::current_path().string(), run.bin()));
       EXPECT_EQ(mxlog::getLogFile(), logFile);
     }},
    {"MissingParentOfTheBase",
     [](DirectorRun& run) {
       run.own().set("prefix", std::string("../missing/output_dir/"));
       const tro_test::ScopedLogCapture log("OutputDirector");
       // A base whose parent is absent is refused with -5 and not built level by level, unlike the
       // nested path given to ensureDirExists further down.
       EXPECT_EQ(run.init(), -5);
       EXPECT_EQ(log.messages(mxlog::FATAL),
                 std::vector<std::string>{"Couldn't create output dir: " + run.bin() + "/../missing/output_dir/"});
       EXPECT_TRUE(samePlace(fs::current_path().string(), run.bin()));
     }},
    {"ReadOnlyBaseParent",
     [](DirectorRun& run) {
       // A read-only mount refuses even a privileged user, as a read-only disk does.
       const auto refused = tro_test::withPrivateTmpfs(1 << 20, [&](const tro_test::PrivateTmpfs& tmpfs) {
         ASSERT_TRUE(tmpfs.setReadOnly(true));
         run.own().set("prefix", tmpfs.path() + "/output_dir/");
         const tro_test::ScopedLogCapture log("OutputDirector");
         EXPECT_EQ(run.init(), -5);
         EXPECT_EQ(log.messages(mxlog::FATAL),
                   std::vector<std::string>{"Couldn't create output dir: " + tmpfs.path() + "/output_dir/"});
       });
       if (refused) GTEST_SKIP() << *refused;
     }},
    {"OverrideHasNoDatedLevelAndIsReused",
     [](DirectorRun& run) {
       run.own().set("filename-prefix-override", std::string("lane-test"));
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const std::string first = d.getCurrentOutputDir();
       EXPECT_EQ(first, run.bin() + "/../output_dir//lane-test");
       // Thirty hours lead from 01:59:58 on the 29th to 07:59:58 on the 30th. A dated layout would
       // change its directory here; the override keeps both directory and name.
       run.clock().advanceSeconds(3600 * 30);
       d.newFile();
       EXPECT_EQ(d.getCurrentOutputDir(), first);
       EXPECT_EQ(d.getOutputFileNamePrefix(), "lane-test");
       EXPECT_EQ(mxlog::getLogFile(), "lane-test_log.log");
     }},
    {"EmptyWorkingDirectoryKeepsItsPlace",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const std::string first = d.getCurrentOutputDir();
       // The open log lies in the directory that is about to be emptied, so it is closed before
       // the files are removed.
       mxlog::setLogFile("");
       for (const auto& entry : fs::directory_iterator(first)) fs::remove_all(entry.path());
       const tro_test::ScopedLogCapture log("OutputDirector");
       run.clock().advanceSeconds(5);
       d.newFile();
       EXPECT_EQ(log.messages(mxlog::DEBUG).back(), "Current dir is empty, won't change");
       EXPECT_EQ(d.getCurrentOutputDir(), first);
       // Only the directory is kept. The log still takes the name of the new period, 01:59:58 plus
       // 5 seconds, inside the directory named after the old one.
       EXPECT_EQ(mxlog::getLogFile(), kCoreId + "_20260329020003_log.log");
       EXPECT_TRUE(fs::exists(first + "/" + kCoreId + "_20260329020003_log.log"));
     }},
    {"InsufficientSpaceStopsTheLogWithOneWarning",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       // The replaced query has to be in place before the forced check, which is what turns it
       // into the checker's state. The capture starts after that check, so only lines from the two
       // newFile calls are compared.
       d.outputChecker().setSpaceQuery(&output_director_test::noSpace);
       d.checkFreeSpace(true);
       const tro_test::ScopedLogCapture log("OutputDirector");
       d.newFile();
       run.clock().advanceSeconds(1);
       d.newFile();
       EXPECT_EQ(log.messages(mxlog::WARNING),
                 std::vector<std::string>{"Insufficient storage space, stopping writing logs"});
       EXPECT_EQ(mxlog::getLogFile(), "");
     }},
    {"HeavyLocationWithoutItsCoreDirectory",
     [](DirectorRun& run) {
       // Only the upper directory is made here. The director adds its own level, tro_pre_left, to
       // the path but does not create it, and so the heavy checker goes into its error state.
       fs::create_directories(run.scratch() + "/heavy");
       run.own().set("heavy-output-dir", run.scratch() + "/heavy");
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       EXPECT_EQ(d.getHeavyOutputPathPrefix(), run.scratch() + "/heavy/tro_pre_left/");
       EXPECT_EQ(d.heavyOutputChecker().getState(), tro::OutputChecker::kError);
       const int signal = d.getFileChangeSignal();
       EXPECT_FALSE(d.isVideoRecordingEnabled());
       EXPECT_EQ(d.getFileChangeSignal(), signal);
       EXPECT_FALSE(fs::exists(run.scratch() + "/heavy/tro_pre_left"));
       fs::create_directories(run.scratch() + "/heavy/tro_pre_left");
       d.checkFreeSpace(true);
       EXPECT_TRUE(d.isVideoRecordingEnabled());
       // The answer has changed from false to true, and that starts a period. The signal runs from
       // 0 to 999, so the expected value is taken modulo 1000.
       EXPECT_EQ(d.getFileChangeSignal(), (signal + 1) % 1000);
       // The date directory follows the time that is asked for and not the clock: 48 hours after
       // the start is the 31st.
       EXPECT_EQ(d.getHeavyOutputFileNamePrefix(kStartTime + output_director_test::bpt::hours(48)),
                 run.scratch() + "/heavy/tro_pre_left//2026-03-31/" + kCoreId + "_20260331015958");
     }},
    {"HeavyPrefixWithoutLocationIsGeneratedEvenUnderAnOverride",
     [](DirectorRun& run) {
       run.own().set("filename-prefix-override", std::string("fixed"));
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const auto asked = kStartTime + output_director_test::bpt::seconds(61);
       // The directory is the one of the override, but the file name is built from the core id and
       // a time. With an argument that time is 01:59:58 plus 61 seconds, 02:00:59; without one it
       // is the clock, 02:00:00 after two seconds.
       EXPECT_EQ(d.getHeavyOutputFileNamePrefix(asked), d.getCurrentOutputDir() + "/" + kCoreId + "_20260329020059");
       run.clock().advanceSeconds(2);
       EXPECT_EQ(d.getHeavyOutputFileNamePrefix(), d.getCurrentOutputDir() + "/" + kCoreId + "_20260329020000");
     }},
    {"EnsureDirExistsUnderARegularFile",
     [](DirectorRun& run) {
       std::ofstream(run.scratch() + "/plain") << "x";
       EXPECT_TRUE(tro::OutputDirector::ensureDirExists(run.scratch() + "/plain/video.avi"));
       // Several missing levels above the last path component are made in one call.
       EXPECT_TRUE(tro::OutputDirector::ensureDirExists(run.scratch() + "/new/deeper/video.avi"));
       EXPECT_TRUE(fs::is_directory(run.scratch() + "/new/deeper"));
     }},
    {"MissingRequiredKeysRaiseThePropertyError",
     [](DirectorRun& run) {
       for (const char* key : {"core.instance.axis", "core.instance.side", "lane.lane-id", "lane.location-id",
                               "core.output.record-only-passes"}) {
         DirectorRun each(key);
         EXPECT_THROW(each.init(), mxprops::PropsError) << key;
       }
       // The same start succeeds when no key is named to the constructor, so the exceptions above
       // come from the named keys.
       EXPECT_EQ(run.init(), 0);
     }},
    {"FormatsThatCannotMakeANameAreRefused",
     [](DirectorRun&) {
       // "%1%/%2%" and "a/b" would make two path components, ".." would lead out of the base
       // directory, and "%3%" asks for a third argument.
       const std::vector<std::pair<std::string, std::string>> settings = {
           {"date-time-format", ""}, {"filename-prefix-format", "%1%/%2%"}, {"filename-prefix-format", "%3%"},
           {"filename-prefix-override", ".."}, {"filename-prefix-override", "a/b"}};
       for (const auto& [key, value] : settings) {
         DirectorRun each;
         each.own().set(key, value);
         const tro_test::ScopedLogCapture log("OutputDirector");
         EXPECT_EQ(each.init(), -4) << key << "=" << value;
         EXPECT_EQ(log.messages(mxlog::ERROR),
                   std::vector<std::string>{"Setting \"" + key + "\" cannot make a file name of one path component"});
         // The settings are checked before anything is created, so a refused start leaves no
         // output directory behind.
         EXPECT_FALSE(fs::exists(each.scratch() + "/output_dir"));
       }
     }},
    {"CheckerLimitsRefused",
     [](DirectorRun& run) {
       run.own().set("heavy-low-free-space-alert-factor", 0.5);
       EXPECT_EQ(run.init(), -4);
     }},
    {"SecondInitIsRefused",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       EXPECT_EQ(run.init(), -4);
     }},
    {"SpecialTimesRaiseTheirTexts",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       const std::vector<std::pair<output_director_test::bpt::ptime, std::string>> cases = {
           {output_director_test::bpt::ptime(boost::date_time::not_a_date_time),
            "tm unable to handle not-a-date-time value"},
           {output_director_test::bpt::ptime(boost::date_time::pos_infin), "tm unable to handle +infinity date value"},
           {output_director_test::bpt::ptime(boost::date_time::neg_infin), "tm unable to handle -infinity date value"}};
       for (const auto& [time, text] : cases) {
         // EXPECT_THROW would check only the type, and the text matters here too. Without
         // ADD_FAILURE a call that does not throw would pass unnoticed.
         try {
           run.director().generateOutputFileNamePrefix(time, nullptr);
           ADD_FAILURE() << text;
         } catch (const std::out_of_range& e) {
           EXPECT_EQ(std::string(e.what()), text);
         }
         // The heavy prefix takes the same special times without throwing and answers with an
         // empty name.
         EXPECT_EQ(run.director().getHeavyOutputFileNamePrefix(time), "");
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(Layout, OutputDirectorLayoutTest, testing::ValuesIn(kLayoutCases), nameOf);

class OutputDirectorPeriodTest : public testing::TestWithParam<DirectorCase> {};

TEST_P(OutputDirectorPeriodTest, Case) {
  DirectorRun run;
  // With an override the period directory is reused, so rows that start many periods do not create
  // a directory for each. It is set before the row calls init.
  run.own().set("filename-prefix-override", std::string("period"));
  GetParam().check(run);
}

// The expected signal after a number of new periods, with the same wrap as the director's:
// next(999) is 0 and next(998, 2) is 0.
int next(int signal, int steps = 1) { return (signal + steps) % 1000; }

// The periods and the gate, each row one edge of them.
const DirectorCase kPeriodCases[] = {
    {"RequestOutsideAPassStartsAPeriodAtOnce",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const int signal = d.getFileChangeSignal();
       EXPECT_TRUE(d.requestNewFile());
       EXPECT_EQ(d.getFileChangeSignal(), next(signal));
     }},
    {"RequestsInsideAPassWaitForTheExit",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const tro_test::ScopedLogCapture log("OutputDirector");
       d.processEnter();
       const int signal = d.getFileChangeSignal();
       EXPECT_FALSE(d.requestNewFile());
       EXPECT_FALSE(d.requestNewFile());
       EXPECT_FALSE(d.requestNewFile());
       EXPECT_EQ(d.getFileChangeSignal(), signal);
       EXPECT_EQ(log.messages(mxlog::DEBUG),
                 std::vector<std::string>{"New video file requested, waiting for permission"});
       d.processExit();
       // Three requests were made, but they are kept as one, so the signal moves by 1 and not by
       // 3. Only the first of them was logged.
       EXPECT_EQ(d.getFileChangeSignal(), next(signal));
       EXPECT_EQ(d.getDisallowNewFileCount(), 0);
       d.processEnter();
       d.processExit();
       EXPECT_EQ(d.getFileChangeSignal(), next(signal)) << "the request was served once";
     }},
    {"RecordOnlyPassesStartsAPeriodAtEnterAndServesRequestsAtExit",
     [](DirectorRun& run) {
       run.own().set("record-only-passes", true);
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const int signal = d.getFileChangeSignal();
       d.processEnter();
       // With this setting the entry itself starts a period and then closes the gate, which the
       // count of 1 shows. The request made inside the pass adds the second step at the exit.
       EXPECT_EQ(d.getFileChangeSignal(), next(signal));
       EXPECT_EQ(d.getDisallowNewFileCount(), 1);
       EXPECT_FALSE(d.requestNewFile());
       d.processExit();
       EXPECT_EQ(d.getFileChangeSignal(), next(signal, 2));
     }},
    {"ResetDuringAPassOpensTheGate",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const int signal = d.getFileChangeSignal();
       d.processEnter();
       d.reset();
       EXPECT_EQ(d.getFileChangeSignal(), next(signal));
       // The pass has not ended, yet the request is granted, because reset has opened the gate as
       // well as started a period.
       EXPECT_TRUE(d.requestNewFile());
       EXPECT_EQ(d.getFileChangeSignal(), next(signal, 2));
       d.processExit();
       // The exit that arrives after the reset finds the gate open already. The count must stay at
       // 0 and not go negative, and no further period starts.
       EXPECT_EQ(d.getDisallowNewFileCount(), 0);
       EXPECT_EQ(d.getFileChangeSignal(), next(signal, 2));
     }},
    {"SignalWrapsFrom999To0",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       while (d.getFileChangeSignal() != 999) d.newFile();
       // The signal starts at a random value, so the loop above first brings it to 999. One more
       // period must then give 0 and not 1000.
       d.newFile();
       EXPECT_EQ(d.getFileChangeSignal(), 0);
     }},
    {"RecognitionOffAndOnStartPeriods",
     [](DirectorRun& run) {
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const int signal = d.getFileChangeSignal();
       EXPECT_TRUE(d.isVideoRecordingEnabled());
       EXPECT_EQ(d.getFileChangeSignal(), signal) << "the first answer after init starts no period";
       run.data().set("vp.recognition-enabled", false);
       EXPECT_FALSE(d.isVideoRecordingEnabled());
       // Asking again without a change must not start another period; the signal is one step on
       // after both questions.
       EXPECT_FALSE(d.isVideoRecordingEnabled());
       EXPECT_EQ(d.getFileChangeSignal(), next(signal));
       run.data().set("vp.recognition-enabled", true);
       EXPECT_TRUE(d.isVideoRecordingEnabled());
       EXPECT_EQ(d.getFileChangeSignal(), next(signal, 2));
     }},
    {"RecordOnInactiveIgnoresRecognition",
     [](DirectorRun& run) {
       run.own().set("record-on-inactive", true);
       ASSERT_EQ(run.init(), 0);
       run.data().set("vp.recognition-enabled", false);
       EXPECT_TRUE(run.director().isVideoRecordingEnabled());
     }},
    {"SwitchChangeStartsAPeriod",
     [](DirectorRun& run) {
       run.own().set("initial-recording-enabled", false);
       ASSERT_EQ(run.init(), 0);
       tro::OutputDirector& d = run.director();
       const int signal = d.getFileChangeSignal();
       // The first answer after init is only remembered, even when it is false. The step comes
       // when a later answer differs from it.
       EXPECT_FALSE(d.isVideoRecordingEnabled());
       EXPECT_EQ(d.getFileChangeSignal(), signal);
       d.setVideoRecordingEnabled(true);
       EXPECT_TRUE(d.isVideoRecordingEnabled());
       EXPECT_EQ(d.getFileChangeSignal(), next(signal));
     }},
    {"TranslateFrameNo",
     [](DirectorRun& run) {
       tro::OutputDirector& d = run.director();
       EXPECT_EQ(d.translateFrameNo(123), 123);
       // From here on the numbers asked give 17 without any offset from 900, for 123 and -5 alike.
       // No init is needed for this.
       d.setRelFrameNo(900, 17);
       EXPECT_EQ(d.translateFrameNo(123), 17);
       EXPECT_EQ(d.translateFrameNo(-5), 17);
     }},
};

INSTANTIATE_TEST_SUITE_P(Periods, OutputDirectorPeriodTest, testing::ValuesIn(kPeriodCases), nameOf);

// The director's lines of one scripted run, with the scratch directory and the random start of
// the file change signal taken out.
std::string scriptedLog(const tro_test::ScopedLogCapture& log, const std::string& scratch, int startSignal) {
  // The record's priority is used as the index, so the names must stay in the numeric order of
  // mxlog::Priority.
  static const char* const kNames[] = {"FATAL", "CRITICAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
  std::string text;
  const std::regex signalLine("^fileChangeSignal=([0-9]+)$");
  for (const auto& record : log.records()) {
    std::string message = record.message;
    std::smatch match;
    // The signal is rewritten as its distance from the start, so the golden text does not depend
    // on the random value. With a start of 998, a signal of 1 gives (1 - 998 + 1000) % 1000 = 3.
    // match points into message, so its digits must be read before message is replaced.
    if (std::regex_match(message, match, signalLine))
      message = "fileChangeSignal=start+" + std::to_string((std::stoi(match[1]) - startSignal + 1000) % 1000);
    // The search starts over after each replacement and ends because "<scratch>" does not contain
    // the directory. The scratch path must not be empty, since an empty string is found again
    // every time.
    for (auto at = message.find(scratch); at != std::string::npos; at = message.find(scratch))
      message.replace(at, scratch.size(), "<scratch>");
    text += std::string(kNames[record.priority]) + " " + message + "\n";
  }
  return text;
}

TEST(OutputDirectorGoldenLog, ScriptedRun) {
  DirectorRun run;
  run.own().set("record-only-passes", true);
  // The capture and the start signal are both taken before init, because the golden text begins
  // with the lines of init and counts its period as start+1.
  const tro_test::ScopedLogCapture log("OutputDirector");
  tro::OutputDirector& d = run.director();
  const int startSignal = d.getFileChangeSignal();
  ASSERT_EQ(run.init(), 0);
  d.processEnter();
  d.processVehicleEnter("4f1c");
  // Moving the clock does not rename the running period. The new time first shows in the period
  // started at the exit, whose name ends in 020000.
  run.clock().advanceSeconds(2);
  d.requestNewFile();
  d.requestNewFile();
  tro::DizVehicle exitSummary;
  exitSummary.uuid = "4f1c";
  exitSummary.enterDir = tro::kDirectionForward;
  // 7 stands for no direction the log can name, so it is printed as ERROR. The induction loop is
  // left unset and comes out as unknown.
  exitSummary.exitDir = 7;
  exitSummary.hasShield = true;
  d.processVehicleExit(exitSummary);
  d.processExit();
  tro::Vehicle car;
  car.type = 1;
  car.wheels = 2;
  // The heights are printed with two decimals, 1.456 as 1.46, and the speeds with one. -42.25 lies
  // exactly between two results and is printed as -42.2.
  car.heightM = 1.456;
  car.faHeightM = 1.2;
  car.enterTime = output_director_test::bpt::time_from_string("2026-03-29 01:59:58.125");
  car.leaveTime = output_director_test::bpt::time_from_string("2026-03-29 02:00:00.5");
  car.speedKMH = -42.25;
  car.speedPxPerFrame = 3.04;
  tro::Vehicle phantom;
  phantom.type = 0;
  tro::Vehicle turned = phantom;
  // Apart from this exit direction the vehicle equals the phantom, but the golden text has the
  // phantom line only once, after the first of the two.
  turned.exitDir = tro::kDirectionBackward;
  d.processVehicleResult({car, phantom, turned});
  // An empty result list adds no line to the log.
  d.processVehicleResult({});
  run.clock().advanceSeconds(1);
  d.reset();

  // The text starts right after the opening bracket and ends with a line break, as each record
  // does. A vehicle message holds a line break itself, so its second line carries no priority. The
  // first two periods share one name because the clock has not moved between them.
  const std::string golden = R"(TRACE Image logging enabled
DEBUG heavyOutputPathPrefix=
DEBUG fileChangeSignal=start+1
INFO outputFileNamePrefix=l_07_pre_left_20260329015958, baseDir=<scratch>/bin/../output_dir/
INFO Enter
DEBUG fileChangeSignal=start+2
INFO outputFileNamePrefix=l_07_pre_left_20260329015958, baseDir=<scratch>/bin/../output_dir/
TRACE disallowNewFile: disallowNewFileCount=1
INFO VehicleEnter: uuid=4f1c
DEBUG New video file requested, waiting for permission
INFO VehicleExit: enterDir=FORWARD, exitDir=ERROR, uuid=4f1c, hasShield=true, hasInductionLoop=unknown
INFO Exit
TRACE allowNewFile: disallowNewFileCount=0
DEBUG fileChangeSignal=start+3
INFO outputFileNamePrefix=l_07_pre_left_20260329020000, baseDir=<scratch>/bin/../output_dir/
INFO Vehicle(C=1, W=2, H=1.46, faH=1.20, in=20260329T015958.125000, out=20260329T020000.500000, v=-42.2, vppf=3.0)
      -------------------------
INFO Vehicle(C=0, W=-1, H=nan, faH=nan, in=not-a-date-time, out=not-a-date-time, v=nan, vppf=nan)
      -------------------------
INFO Vehicle is a phantom
INFO Vehicle(C=0, W=-1, H=nan, faH=nan, in=not-a-date-time, out=not-a-date-time, v=nan, vppf=nan)
      -------------------------
DEBUG fileChangeSignal=start+4
INFO outputFileNamePrefix=l_07_pre_left_20260329020001, baseDir=<scratch>/bin/../output_dir/
)";
  EXPECT_EQ(scriptedLog(log, run.scratch(), startSignal), golden);
}

}  // namespace

// Recorders and the pipeline hold the director as an output service: every question they ask
// through it is the director's own answer.
TEST(OutputDirectorAsService, AnswersThroughTheInterface) {
  DirectorRun run;
  ASSERT_EQ(run.init(), 0);
  tro::OutputDirector& d = run.director();
  // A reference to the same object and not a copy, so what is set through the interface must also
  // be seen through the director.
  tro::IOutputService& service = d;
  EXPECT_EQ(service.getFileChangeSignal(), d.getFileChangeSignal());
  const auto at = output_director_test::bpt::time_from_string("2026-03-29 01:59:58.125");
  EXPECT_EQ(service.getHeavyOutputFileNamePrefix(at), d.getHeavyOutputFileNamePrefix(at));
  EXPECT_EQ(service.translateFrameNo(40), 40);
  service.setRelFrameNo(40, 3);
  EXPECT_EQ(service.translateFrameNo(41), 3);
  EXPECT_EQ(d.translateFrameNo(41), 3);
  service.setVideoRecordingEnabled(false);
  EXPECT_FALSE(service.isVideoRecordingEnabled());
  EXPECT_FALSE(d.isVideoRecordingEnabled());
  service.setVideoRecordingEnabled(true);
  // The two answers are compared with each other and not with true, because the switch is only one
  // of the conditions that decide about video.
  EXPECT_EQ(service.isVideoRecordingEnabled(), d.isVideoRecordingEnabled());
}
