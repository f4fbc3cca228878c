/*
 * Runs the tool from its command line to its exit status. The options are parsed into a set of
 * arguments, the camera is connected, and a loop then reads commands from an input stream and
 * hands them to the calibrator or the camera until q or the end of input. The stream is passed in,
 * so a session can also be driven from a string. The menu and its commands share that stream, so
 * the menu discards the rest of a line once it has taken its word.
 */
#include "iris-test/menu.h"

#include <argtable2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "iris-test/iris-calibrator.h"
#include "trostart/command-line.h"

namespace {

constexpr const char* kFramePath = "_frame.tif";

void printMenu(bool extended) {
  std::puts("\n---------------------------------------------------------------");
  std::puts("select one of the following:");
  std::puts("<1> - configure camera and check iris (simple open/close check)");
  std::puts("<2> - iris interval full search (in interval 0.00 - 1.00)");
  std::puts("<3> - iris interval quick search (in interval 0.35 - 0.65)");
  std::puts("<4> - iris opening value quick search (in interval 0.50 - 0.70)");
  std::puts("<5> - set new target zone");
  if (extended) {
    std::puts("<6> - set iris value");
    std::puts("<7> - get target zone average");
    std::puts("<8> - save frame to file");
  }
  std::puts("<q> - quit");
  std::puts("---------------------------------------------------------------");
  std::fputs("enter your selection: ", stdout);
  std::fflush(stdout);
}

// Flushes standard output first, so that on a shared terminal the error appears after the text it
// answers. The line must bring its own line end.
void errorLine(const char* line) {
  std::fflush(stdout);
  std::fputs(line, stderr);
  std::fflush(stderr);
}

void discardLine(std::istream& input) { input.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

void setIrisFromInput(CameraDude& camera, std::istream& input) {
  std::fputs("enter iris value (from 0 to 1): ", stdout);
  std::fflush(stdout);
  double value = 0;
  if (!(input >> value)) {
    // A failed read leaves the stream in a state in which ignoring input does nothing, so that
    // state is cleared first. At the end of input the discard meets the end again, and the menu
    // loop then quits.
    input.clear();
    discardLine(input);
    errorLine("ERROR: invalid value\n");
    return;
  }
  discardLine(input);
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too; 0 and 1 themselves are accepted.
  if (!(value >= 0.0 && value <= 1.0)) {
    errorLine("ERROR: invalid value\n");
    return;
  }
  if (camera.setIris(value) == 0) {
    std::puts("ok!");
    std::fflush(stdout);
  }
}

// Serves entries 2 and 3, which differ only in their range. The interval is printed only on answer
// 0, since the result holds no found values otherwise.
void searchInterval(IrisCalibrator& calibrator, double lo, double hi) {
  IrisInterval range{lo, hi};
  IrisInterval result{};
  if (calibrator.searchInterval(result, range) == 0) std::printf("\niris interval: %.2lf - %.2lf\n", result.lo, result.hi);
  std::fflush(stdout);
}

constexpr int kFailedStatus = 1;

const tro::command_line::Program kProgram{
    "irisbench",
    "usage: irisbench [--id CAMERA_ID] [--refresh-period N] [-c|--console-mode] [-e|--extended-mode]\n"
    "       irisbench --help | -h | --version\n"
    "\n"
    "Checks a camera's motorised lens iris and searches its opening and closing values: connects to\n"
    "the camera and offers a numbered menu on standard input (1 check the iris, 2 and 3 search its\n"
    "interval over 0-1 and 0.35-0.65, 4 the opening value over 0.5-0.7, 5 a new target zone by two\n"
    "clicks in the live view; with --extended-mode also 6 set the iris, 7 the zone's mean, 8 save\n"
    "the frame; q quits). Without arguments it connects to camera 0 with the live view.\n"
    "\n"
    "Options:\n"
    "  --id CAMERA_ID          the camera to connect to (default 0)\n"
    "  --refresh-period N      the live view's image refresh period (default 0)\n"
    "  -c, --console-mode      no live view window (also without a display)\n"
    "  -e, --extended-mode     the menu's entries 6 to 8\n"
    "  -h, --help              this help\n"
    "  --version               the program's version\n"
    "\n"
    "Exit status:\n"
    "  0    after q or the end of its input\n"
    "  1    the camera cannot be connected\n"
    "  2    a bad command line (an unknown option, a missing or malformed value), named on standard\n"
    "       error\n"
    "\n"
    "Files:\n"
    "  _frame.tif in the working directory (menu entry 8). No settings file and no log file: the\n"
    "  camera stand-in's set-up comes from TRO_CAMERA_SIM_SETUP where no camera SDK is installed.\n"};

// argtable's first complaint, without the program name it puts in front.
std::string firstError(struct arg_end* end) {
  char* text = nullptr;
  size_t size = 0;
  // arg_print_errors writes to a FILE, so a stream in memory turns its output into a string. Text
  // and size are read only after the stream is closed, which brings both up to date, and the
  // buffer must then be freed here.
  std::FILE* buffer = open_memstream(&text, &size);
  if (buffer == nullptr) return "bad command line";
  arg_print_errors(buffer, end, "");
  std::fclose(buffer);
  std::string error(text, size);
  std::free(text);
  error = error.substr(0, error.find('\n'));
  // The empty program name can still leave its separator in front, so leading colons and blanks
  // are cut: ": invalid option" becomes "invalid option".
  const std::size_t start = error.find_first_not_of(": ");
  return start == std::string::npos ? "bad command line" : error.substr(start);
}

}  // namespace

std::optional<int> parseCommandLine(int argc, char** argv, ProgramArguments& arguments) {
  struct arg_int* id = arg_int0(nullptr, "id", "<camera_id>", "camera ID");
  struct arg_int* refresh = arg_int0(nullptr, "refresh-period", "<refresh_period>", "image refresh period");
  struct arg_lit* console = arg_lit0("c", "console-mode", "console mode (without OpenCV window)");
  struct arg_lit* extended = arg_lit0("e", "extended-mode", "extended mode");
  struct arg_lit* help = arg_lit0("h", "help", "show help message");
  struct arg_lit* version = arg_lit0(nullptr, "version", "show the program's version");
  struct arg_end* end = arg_end(20);
  void* table[] = {id, refresh, console, extended, help, version, end};
  constexpr size_t kEntries = sizeof table / sizeof table[0];
  // Frees the table whichever way the parse ends.
  const std::unique_ptr<void*, std::function<void(void**)>> freeTable(
      table, [](void** entries) { arg_freetable(entries, kEntries); });
  // An entry is null when its memory could not be had, and must be found before the parser uses
  // the table.
  if (arg_nullcheck(table) != 0) {
    std::puts("internal error");
    return kFailedStatus;
  }
  const int errors = arg_parse(argc, argv, table);
  // Asked for help, the user gets it whatever else the line holds.
  if (help->count > 0) return tro::command_line::printHelp(kProgram);
  // Errors are looked at before the version request, so a line with --version and an unknown
  // option is refused, while one with --help still prints the help.
  if (errors > 0) return tro::command_line::refuse(kProgram, firstError(end));
  if (version->count > 0) return tro::command_line::printVersion(kProgram);
  // An option that was not given leaves its field alone, so the defaults of ProgramArguments hold.
  if (id->count > 0) std::snprintf(arguments.cameraId, sizeof arguments.cameraId, "%d", id->ival[0]);
  if (refresh->count > 0) arguments.refreshPeriod = refresh->ival[0];
  if (console->count > 0) arguments.consoleMode = true;
  if (extended->count > 0) arguments.extendedMode = true;
  return std::nullopt;
}

int runSession(CameraDude& camera, const ProgramArguments& arguments, std::istream& input) {
  bool showWindow = !arguments.consoleMode;
  const char* display = std::getenv("DISPLAY");
  // Without a display the first window call would end the program.
  if (showWindow && (display == nullptr || *display == '\0')) {
    errorLine("WARNING: no display, live view off\n");
    showWindow = false;
  }
  {
    // The enclosing block destroys the calibrator, which works on this camera, before
    // disconnectFromCamera is called. In the other order it would outlive the connection it uses.
    IrisCalibrator calibrator(camera, showWindow, arguments.extendedMode, input);
    calibrator.setImageRefreshPeriod(arguments.refreshPeriod);
    for (;;) {
      printMenu(arguments.extendedMode);
      std::string word;
      // The end of input quits: the menu would otherwise be printed for ever.
      if (!(input >> word)) break;
      // Only the first word of a line counts: "2 3" starts entry 2, and the 3 is not taken as the
      // next command.
      discardLine(input);
      std::puts("");
      std::fflush(stdout);
      if (word == "q") break;
      // A word without leading digits converts to 0, so "abc" gets the same error as a typed 0,
      // while "3x" counts as 3.
      const long command = std::strtol(word.c_str(), nullptr, 10);
      switch (command) {
        case 0:
          errorLine("ERROR: invalid command\n");
          break;
        case 1:
          calibrator.checkIris();
          break;
        case 2:
          searchInterval(calibrator, 0.0, 1.0);
          break;
        case 3:
          searchInterval(calibrator, 0.35, 0.65);
          break;
        case 4: {
          IrisInterval range{0.5, 0.7};
          double value = 0;
          if (calibrator.searchOpeningValue(value, range) == 0) std::printf("\niris opening value: %.2lf\n", value);
          break;
        }
        case 5:
          calibrator.getNewTargetZone();
          break;
        case 6:
          setIrisFromInput(camera, input);
          break;
        case 7:
          std::printf("  average = %.2lf\n", camera.getTargetZoneAverage(10));
          break;
        case 8:
          std::printf("saving image to '%s'\n", kFramePath);
          std::fflush(stdout);
          calibrator.saveImage(kFramePath);
          break;
        default:
          errorLine("ERROR: invalid command number\n");
          break;
      }
      std::fflush(stdout);
    }
    std::puts("\ndisconnecting from camera...");
    std::fflush(stdout);
  }
  camera.disconnectFromCamera();
  return 0;
}

int irisbenchMain(int argc, char** argv, std::istream& input) {
  ProgramArguments arguments;
  // A status comes back only when the program should end at once, after help, the version or a
  // refused line; an empty result means go on and connect.
  if (const std::optional<int> status = parseCommandLine(argc, argv, arguments)) return *status;
  auto camera = std::make_unique<CameraDude>();
  if (camera->connectToCamera(arguments.cameraId) != 0) {
    errorLine("ERROR: can't connect to camera\n");
    return kFailedStatus;
  }
  return runSession(*camera, arguments, input);
}
