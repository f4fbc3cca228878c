// The bench tool's command line and menu: argtable2's options and errors, the menu's words and
// entries on a lock-step camera, a failed connection, and the real program through a pipe.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench-fixtures.h"
#include "iris-test/menu.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace {

using iris_bench_test::ConnectedDude;
using iris_bench_test::LockStepClock;
// Past the check of entry 4 (two settling waits of 160 frames and the brightness ladder), within its first pass.
constexpr uint64_t kUnplugFrame = 700;

using iris_bench_test::Output;

// Hands back what the body wrote to standard output and to standard error, kept apart so each can
// be compared alone. The body's own results leave through the variables its lambda captures.
template <class Body>
Output capture(Body&& body) {
  return iris_bench_test::captureOutput(std::forward<Body>(body));
}

// One command line with all that parseCommandLine must return, store and print for it. The stored
// options are compared on rows that stop as well, so those rows list the values expected to be
// left in place, such as camera "0" after "--id abc".
struct ParseCase {
  std::vector<std::string> args;
  bool goesOn;
  int status;  // the exit status when it does not go on
  const char* cameraId;
  int refresh;
  bool console;
  bool extended;
  const char* outPart;  // found in standard output ("" for nothing)
  const char* errPart;  // found in standard error ("" for nothing)
};

class MenuCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(MenuCommandLine, OptionsAndTheirErrors) {
  const ParseCase& c = GetParam();
  // The program name takes the place of argv[0], which a parser skips. The list must be complete
  // before the pointers below are taken, since a later insertion could move the strings and leave
  // argv dangling.
  std::vector<std::string> args = {"irisbench"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ProgramArguments parsed;
  std::optional<int> status;
  // An empty status means the program goes on to the menu; a value is the exit status it stops
  // with.
  const Output output = capture([&] { status = parseCommandLine(int(argv.size()), argv.data(), parsed); });
  EXPECT_EQ(!status.has_value(), c.goesOn);
  // Rows that go on carry 0 in their status field only as a filler, so it is compared only when
  // the parser really asked to stop.
  if (status) {
    EXPECT_EQ(*status, c.status);
  }
  EXPECT_STREQ(parsed.cameraId, c.cameraId);
  EXPECT_EQ(parsed.refreshPeriod, c.refresh);
  EXPECT_EQ(parsed.consoleMode, c.console);
  EXPECT_EQ(parsed.extendedMode, c.extended);
  // Searching for an empty text succeeds in any string, so "nothing expected" needs its own exact
  // comparison; otherwise stray output would go unnoticed.
  if (*c.outPart == '\0')
    EXPECT_EQ(output.out, "");
  else
    EXPECT_NE(output.out.find(c.outPart), std::string::npos) << output.out;
  if (*c.errPart == '\0')
    EXPECT_EQ(output.err, "");
  else
    EXPECT_NE(output.err.find(c.errPart), std::string::npos) << output.err;
}

// Bad arguments stop with 2, while help and version stop with 0. The last row pins that "-5" is
// taken as the value of --refresh-period and not as another option, and that a negative period
// passes the parser unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuCommandLine,
    testing::Values(
        ParseCase{{}, true, 0, "0", 0, false, false, "", ""},
        ParseCase{{"--id", "3"}, true, 0, "3", 0, false, false, "", ""},
        // One line naming the bad argument, and where the help is.
        ParseCase{{"--id", "abc"}, false, 2, "0", 0, false, false, "",
                  "irisbench: invalid argument \"abc\" to option --id=<camera_id> (usage: irisbench --help)\n"},
        ParseCase{{"--bogus"}, false, 2, "0", 0, false, false, "", "irisbench: invalid option \"--bogus\""},
        // Asked for, the help comes whatever else the line holds.
        ParseCase{{"-h", "--bogus"}, false, 0, "0", 0, false, false, "usage: irisbench [--id CAMERA_ID]", ""},
        ParseCase{{"--version"}, false, 0, "0", 0, false, false, "irisbench ", ""},
        ParseCase{{"-c"}, true, 0, "0", 0, true, false, "", ""},
        ParseCase{{"-e"}, true, 0, "0", 0, false, true, "", ""},
        ParseCase{{"--refresh-period", "40", "-c", "-e"}, true, 0, "0", 40, true, true, "", ""},
        ParseCase{{"--refresh-period", "-5"}, true, 0, "0", -5, false, false, "", ""}));

TEST(MenuCommandLineHelp, HelpListsEveryOptionAndStops) {
  std::vector<std::string> args = {"irisbench", "--help"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ProgramArguments parsed;
  // Comparing the optional with 0 fails when it is empty, so this checks both that the program
  // stops and that it stops with success.
  const Output output = capture([&] { EXPECT_EQ(parseCommandLine(2, argv.data(), parsed), 0); });
  EXPECT_EQ(output.err, "");
  // A reverse search starting at position 0 can match only there, so the usage line has to be the
  // very first output.
  EXPECT_EQ(output.out.rfind("usage: irisbench [--id CAMERA_ID] [--refresh-period N] [-c|--console-mode] "
                             "[-e|--extended-mode]\n",
                             0),
            0u)
      << output.out;
  // The leading line end ties each option to the start of its own line in the list, so its mention
  // in the usage line does not count.
  for (const char* option : {"\n  --id CAMERA_ID ", "\n  --refresh-period N ", "\n  -c, --console-mode ",
                             "\n  -e, --extended-mode ", "\n  -h, --help ", "\n  --version ", "\nExit status:\n",
                             "\n  1    the camera cannot be connected\n"})
    EXPECT_NE(output.out.find(option), std::string::npos) << option << output.out;
}

std::string menu(bool extended) { return iris_bench_test::menuText(extended); }

Output session(const std::string& input, bool extended, const camera_sim::CameraConfig& config) {
  return iris_bench_test::consoleSession(config, input, extended);
}

// One console session: the typed lines, ending in "q" so that it closes, and what the first of
// them must cause.
struct WordCase {
  const char* input;
  bool extended;
  const char* afterFirstMenu;  // standard output between the first menu and the second
  const char* err;
};

class MenuWords : public testing::TestWithParam<WordCase> {};

// The exact menu text serves as a separator: what lies between its first two appearances is the
// answer to the first selection, including any question that entry asks. Standard error is
// compared for the whole session.
TEST_P(MenuWords, EachWordActsOrIsRefused) {
  const WordCase& c = GetParam();
  const Output output = session(c.input, c.extended, iris_bench_test::flatCamera(128, 1.0));
  const std::string m = menu(c.extended);
  // The offsets below count from the end of the first menu, so the test stops here if the output
  // does not begin with it.
  ASSERT_EQ(output.out.rfind(m, 0), 0u) << output.out;
  // The search starts behind the first menu, which would otherwise be found again.
  const size_t second = output.out.find(m, m.size());
  ASSERT_NE(second, std::string::npos) << output.out;
  EXPECT_EQ(output.out.substr(m.size(), second - m.size()), c.afterFirstMenu);
  EXPECT_EQ(output.err, c.err);
  // However the first word was answered, the session must still reach its "q" and say goodbye
  // last.
  const std::string last = "enter your selection: \n\ndisconnecting from camera...\n";
  EXPECT_EQ(output.out.substr(output.out.size() - last.size()), last);
}

// Zero is refused like a word without a number, while 9, -1 and a number too large to hold are
// refused as numbers. In the row with "0.5 q" the iris value is taken and the "q" behind it
// dropped: the 9 on the next line is still read and refused, and only the last "q" quits.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuWords,
    testing::Values(WordCase{"9\nq\n", false, "\n", "ERROR: invalid command number\n"},
                    WordCase{"-1\nq\n", false, "\n", "ERROR: invalid command number\n"},
                    WordCase{"abc\nq\n", false, "\n", "ERROR: invalid command\n"},
                    WordCase{"0\nq\n", false, "\n", "ERROR: invalid command\n"},
                    WordCase{"99999999999999999999999\nq\n", false, "\n", "ERROR: invalid command number\n"},
                    WordCase{"\x01\xff\x7f\nq\n", false, "\n", "ERROR: invalid command\n"},
                    WordCase{"6\n0.5\nq\n", true, "\nenter iris value (from 0 to 1): ok!\n", ""},
                    WordCase{"6\n1.5\nq\n", true, "\nenter iris value (from 0 to 1): ", "ERROR: invalid value\n"},
                    WordCase{"6\nx\nq\n", true, "\nenter iris value (from 0 to 1): ", "ERROR: invalid value\n"},
                    WordCase{"6\nnan\nq\n", true, "\nenter iris value (from 0 to 1): ", "ERROR: invalid value\n"},
                    WordCase{"6\n0.5 q\n9\nq\n", true, "\nenter iris value (from 0 to 1): ok!\n", "ERROR: invalid command number\n"},
                    // Lock-step frames are the same every run; the first ones still show the settings of before connect.
                    WordCase{"7\nq\n", false, "\n  average = 133.70\n", ""}));

// With "4 5" the opening search runs, and the target zone question of the second word must not
// appear, nor any error about it.
TEST(MenuSession, ALineOfTwoWordsActsOnTheFirst) {
  const Output output = session("4 5\nq\n", true, iris_bench_test::flatCamera(128, 1.0));
  EXPECT_NE(output.out.find("\niris opening value: "), std::string::npos);
  EXPECT_EQ(output.out.find("enter target zone"), std::string::npos);
  EXPECT_EQ(output.err, "");
}

TEST(MenuSession, TheEndOfInputQuits) {
  const Output output = session("9\n", false, iris_bench_test::flatCamera(128, 1.0));
  // Only one line end stands before the farewell, where "q" gives two: the other one follows a
  // selection that was read, and here none was.
  EXPECT_EQ(output.out, menu(false) + "\n" + menu(false) + "\ndisconnecting from camera...\n");
}

// The camera unplugged while entry 4 searches: the search fails on its frame wait, the menu comes
// back and "q" closes the dead camera without hanging.
TEST(MenuSession, AnUnplugDuringTheOpeningSearchReturnsToTheMenu) {
  camera_sim::CameraConfig config = iris_bench_test::flatCamera(128, 1.0);
  // The trigger counts frames, not time, so together with the lock-step clock the unplug falls at
  // the same point of the search on every run.
  config.faults.unplugs.push_back({camera_sim::Trigger{kUnplugFrame, std::nullopt}, std::nullopt});
  ConnectedDude open(config);
  // Built from the open camera and the connected object, so it has to be declared after them;
  // being declared later, it is also destroyed before them.
  LockStepClock clock(*open.camera, open.dude);
  ProgramArguments arguments;
  arguments.consoleMode = true;
  arguments.extendedMode = true;
  std::istringstream in("4\nq\n");
  // An entry that fails does not end the session with an error: after "q" the status is still 0.
  const Output output = capture([&] { EXPECT_EQ(runSession(open.dude, arguments, in), 0); });
  // The comparison is exact, so neither the return to the menu nor closing the unplugged camera
  // may add a second error.
  EXPECT_EQ(output.err, "ERROR: waitForNextFrame() failed\n");
  // The check finished before the unplug; the search tried, failed, and wrote no result.
  EXPECT_NE(output.out.find("frame average with full closed iris: "), std::string::npos) << output.out;
  EXPECT_NE(output.out.find("trying opening value = 0.50, waiting...\n"), std::string::npos) << output.out;
  EXPECT_EQ(output.out.find("iris opening value: "), std::string::npos) << output.out;
  const std::string m = menu(true);
  EXPECT_EQ(output.out.rfind(m, 0), 0u);
  EXPECT_EQ(output.out.find("ERROR"), std::string::npos);  // errors go to standard error only
  // Finds the last menu; position 0 would mean that the first one was never followed by another.
  const size_t back = output.out.rfind(m);
  ASSERT_NE(back, 0u) << output.out;  // the menu came back after entry 4
  EXPECT_EQ(output.out.substr(back), m + "\n\ndisconnecting from camera...\n");

  int failed = 0;
  for (const auto& record : open.camera->callLog()) {
    // The log holds the other camera calls too; only the frame waits matter for the time limit.
    if (record.call != "is_WaitEvent") continue;
    EXPECT_EQ(record.arguments, "2, 1000");  // no frame wait beyond a second
    if (record.answer != 0) ++failed;
  }
  // At least one wait must have failed, which ties the error message to the unplug. It also keeps
  // the loop above from passing on a log without any waits.
  EXPECT_GE(failed, 1);
  // Closing must be the last thing asked of the camera, with no call after it.
  EXPECT_EQ(open.camera->callLog().back().call, "is_ExitCamera");
}

TEST(MenuProgram, AConnectionThatFailsExitsWithOne) {
  // The one camera installed here is made with 1, while the command line asks for 7, so there is
  // nothing to connect to.
  camera_sim::installCameras({tro_test::lockStepCamera(1)});
  std::vector<std::string> args = {"irisbench", "--id", "7", "-c"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::istringstream in("q\n");
  const Output output = capture([&] { EXPECT_EQ(irisbenchMain(4, argv.data(), in), 1); });
  // An exact match shows that no menu was printed: the waiting "q" plays no part, because the
  // session never starts.
  EXPECT_EQ(output.out, "connecting to camera '7'\n");
  EXPECT_EQ(output.err, "ERROR: can't open camera\nERROR: can't connect to camera\n");
}

// The real program through a pipe, on a real-time stand-in named by its setup file.
TEST(MenuProgram, ThePipedProgramEndsAtTheEndOfInput) {
  tro_test::TempDir dir;
  const std::string setup = (dir.path() / "cameras.json").string();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the program reads it.
  std::ofstream(setup) << R"({"cameras": [{"id": 3, "model": {"noiseSigma": 0}}]})";
  // The image is saved under a relative name, hence the change into the temporary directory. The
  // input holds no "q", so the program must stop when printf closes the pipe. The status printed
  // is that of the pipeline's last command, the program itself.
  const std::string command = "cd '" + dir.path().string() + "' && printf '7\\n8\\n' | TRO_CAMERA_SIM_SETUP='" + setup +
                              "' '" IRISBENCH "' --id 3 -c; echo \"EXIT:$?\"";
  const auto run = tro_test::runProgram({"/bin/sh", "-c", command}, true);
  EXPECT_NE(run.out.find("connecting to camera '3'\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  average = "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("saving image to '_frame.tif'\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ndisconnecting from camera...\nEXIT:0\n"), std::string::npos) << run.out;
  // The message alone could be printed without a file, so the image is looked for too.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "_frame.tif"));
}

}  // namespace
