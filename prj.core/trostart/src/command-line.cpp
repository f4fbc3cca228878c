// The programs' common answers on the command line.
#include "trostart/command-line.h"

#include "build-info/tro-meta.h"

#include <cstdio>

namespace tro::command_line {

bool asksHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

bool asksVersion(std::string_view argument) { return argument == "--version"; }

int printHelp(const Program& program) {
  std::fputs(program.help, stdout);
  std::fflush(stdout);
  return 0;
}

int printVersion(const Program& program) {
  std::printf("%s %s\n", program.name, tro::meta::version_string().c_str());
  std::fflush(stdout);
  return 0;
}

int refuse(const Program& program, const std::string& what) {
  // Whatever the program wrote before goes out first, so that the refusal is the last line.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s (usage: %s --help)\n", program.name, what.c_str(), program.name);
  return kBadCommandLineStatus;
}

std::optional<int> answerQuestion(const Program& program, std::string_view argument) {
  if (asksHelp(argument)) return printHelp(program);
  if (asksVersion(argument)) return printVersion(program);
  return std::nullopt;
}

std::optional<int> answerSoleQuestion(const Program& program, int argc, const char* const* argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return std::nullopt;
  return answerQuestion(program, argv[1]);
}

}  // namespace tro::command_line
