#include "iris-test/menu.h"

#include <argtable2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "iris-test/iris-calibrator.h"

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
    input.clear();
    discardLine(input);
    errorLine("ERROR: invalid value\n");
    return;
  }
  discardLine(input);
  if (!(value >= 0.0 && value <= 1.0)) {
    errorLine("ERROR: invalid value\n");
    return;
  }
  if (camera.setIris(value) == 0) {
    std::puts("ok!");
    std::fflush(stdout);
  }
}

void searchInterval(IrisCalibrator& calibrator, double lo, double hi) {
  IrisInterval range{lo, hi};
  IrisInterval result{};
  if (calibrator.searchInterval(result, range) == 0) std::printf("\niris interval: %.2lf - %.2lf\n", result.lo, result.hi);
  std::fflush(stdout);
}

}  // namespace

bool parseCommandLine(int argc, char** argv, ProgramArguments& arguments) {
  struct arg_int* id = arg_int0(nullptr, "id", "<camera_id>", "camera ID");
  struct arg_int* refresh = arg_int0(nullptr, "refresh-period", "<refresh_period>", "image refresh period");
  struct arg_lit* console = arg_lit0("c", "console-mode", "console mode (without OpenCV window)");
  struct arg_lit* extended = arg_lit0("e", "extended-mode", "extended mode");
  struct arg_lit* help = arg_lit0("h", "help", "show help message");
  struct arg_end* end = arg_end(20);
  void* table[] = {id, refresh, console, extended, help, end};
  constexpr size_t kEntries = sizeof table / sizeof table[0];
  if (arg_nullcheck(table) != 0) {
    std::puts("internal error");
    arg_freetable(table, kEntries);
    return false;
  }
  const int errors = arg_parse(argc, argv, table);
  if (help->count > 0) {
    std::fputs("Usage: irisbench", stderr);
    arg_print_syntax(stderr, table, ",\nwhere\n");
    arg_print_glossary(stderr, table, "%-30s %s\n");
    arg_freetable(table, kEntries);
    return false;
  }
  if (errors > 0) {
    arg_print_errors(stderr, end, "irisbench");
    std::fputs("\nFor more information use --help\n", stdout);
    std::fflush(stdout);
    arg_freetable(table, kEntries);
    return false;
  }
  if (id->count > 0) std::snprintf(arguments.cameraId, sizeof arguments.cameraId, "%d", id->ival[0]);
  if (refresh->count > 0) arguments.refreshPeriod = refresh->ival[0];
  if (console->count > 0) arguments.consoleMode = true;
  if (extended->count > 0) arguments.extendedMode = true;
  arg_freetable(table, kEntries);
  return true;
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
    IrisCalibrator calibrator(camera, showWindow, arguments.extendedMode, input);
    calibrator.setImageRefreshPeriod(arguments.refreshPeriod);
    for (;;) {
      printMenu(arguments.extendedMode);
      std::string word;
      // The end of input quits: the menu would otherwise be printed for ever.
      if (!(input >> word)) break;
      discardLine(input);
      std::puts("");
      std::fflush(stdout);
      if (word == "q") break;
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
  if (!parseCommandLine(argc, argv, arguments)) return 1;
  auto camera = std::make_unique<CameraDude>();
  if (camera->connectToCamera(arguments.cameraId) != 0) {
    errorLine("ERROR: can't connect to camera\n");
    return 1;
  }
  return runSession(*camera, arguments, input);
}
