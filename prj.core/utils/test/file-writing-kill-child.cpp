// Writes whole files and appends records in a loop until it is killed, for the crash test of the
// file-writing rules. Every whole file and every record checks itself: a file starts with its own
// length, a record line carries its length and its payload.
//   file-writing-kill-child DIR SEED
#include <cstdio>
#include <random>
#include <string>

#include "mxlog/mxlog.h"
#include "utils/file-writing.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  std::mt19937 random(static_cast<unsigned>(std::stoul(argv[2])));
  mxlog::setConsoleLogEnabled(false);
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0;; ++i) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 200000)(random);
    const std::string body(size, static_cast<char>('a' + i % 26));
    const std::string content = std::to_string(body.size()) + "\n" + body;
    tro::utils::writeWholeFile(dir + "/whole-" + std::to_string(i % 7) + ".txt", content, i % 3 == 0);
    const std::size_t lineSize = std::uniform_int_distribution<std::size_t>(1, 30000)(random);
    const std::string line = std::to_string(lineSize) + ":" + std::string(lineSize, 'r') + "\n";
    tro::utils::appendRecord(dir + "/records.log", line, i % 5 == 0);
  }
}
