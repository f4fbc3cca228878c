// What every program of the system answers about itself on its command line, the same way:
// --help (or -h) prints its help text on standard output, --version one line "<program> <version>"
// (the build's version string), both with exit status 0; a command line the program cannot take is
// named on one line of standard error with a pointer to --help, exit status 2. The programs parse
// their own options and call these where their parser meets such an argument, so that the help,
// the version line and the refusal read alike whichever program prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tro::command_line {

// The exit status of a command line the program cannot take.
inline constexpr int kBadCommandLineStatus = 2;

// A program as its command line presents it.
struct Program {
  const char* name;  // as the user types it: "lane-demo"
  // The whole help: begins with "usage: <name> ..." (the synopsis), then the sections "Options:",
  // "Exit status:" and "Files:" (where its settings and its logs are read and written).
  const char* help;
};

bool asksHelp(std::string_view argument);     // --help or -h
bool asksVersion(std::string_view argument);  // --version

// The help on standard output; 0.
int printHelp(const Program& program);
// "<name> <version>" on standard output; 0.
int printVersion(const Program& program);
// "<name>: <what> (usage: <name> --help)" on standard error; kBadCommandLineStatus.
int refuse(const Program& program, const std::string& what);

// --help, -h or --version answered, with the exit status to end with; nothing for any other
// argument. For a parser that meets the argument where an option stands.
std::optional<int> answerQuestion(const Program& program, std::string_view argument);

// For programs whose options may take any text as a value (settings pairs, a core's version): --help,
// -h or --version as the only argument is answered here, with the exit status to end with;
// nothing for any other command line.
std::optional<int> answerSoleQuestion(const Program& program, int argc, const char* const* argv);

}  // namespace tro::command_line
