// The bench tool's entry: the command line (argtable2) and the numbered menu on standard input
// and output. The program's main is irisbenchMain over std::cin.
#pragma once

#include <istream>
#include <optional>

#include "iris-test/camera-dude.h"

struct ProgramArguments {
  char cameraId[16] = "0";
  int refreshPeriod = 0;
  bool consoleMode = false;
  bool extendedMode = false;
};

// Nothing when the program is to go on with `arguments`; else the exit status to end with: 0 after
// --help or --version (printed here, on standard output), 2 for a command line it cannot take
// (named here, on one line of standard error).
std::optional<int> parseCommandLine(int argc, char** argv, ProgramArguments& arguments);
// The calibrator and the menu on a connected camera, until "q" or the end of `input`; the camera
// is disconnected at the end. Answers the exit code, 0.
int runSession(CameraDude& camera, const ProgramArguments& arguments, std::istream& input);
// The whole program: the status of a command line that ends it (see parseCommandLine), 1 when the
// camera cannot be connected.
int irisbenchMain(int argc, char** argv, std::istream& input);
