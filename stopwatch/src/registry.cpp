// The process-wide stopwatch registry, its enumeration and the dump table.
//
// Registration happens during static initialisation on one thread, so the registry has no lock.
// It is created on first use: stopwatches in other translation units may register before any
// static object of this file would have been constructed.
#include "stopwatch/dizstopwatch.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct StopwatchRecord {
  std::string name;
  std::string file;
  int line;
  std::string comment;
  DizStopwatch* stopwatch;
};

std::vector<StopwatchRecord>& registry() {
  static std::vector<StopwatchRecord> records;
  return records;
}

}  // namespace

void registerDizStopwatch(DizStopwatch* stopwatch, const char* name, const char* file, int line,
                          const char* comment) {
  if (stopwatch == nullptr || name == nullptr || file == nullptr || comment == nullptr) {
    return;
  }
  registry().push_back(StopwatchRecord{name, file, line, comment, stopwatch});
}

void _enumerateDizStopwatchStats(DizStopwatchStatsCallback callback, void* userData) {
  if (callback == nullptr) {
    return;
  }
  for (const StopwatchRecord& record : registry()) {
    const DizStopwatch& sw = *record.stopwatch;
    callback(record.name.c_str(), record.file.c_str(), record.line, record.comment.c_str(),
             sw.activations.load(std::memory_order_relaxed), sw.ticks.load(std::memory_order_relaxed),
             sw.ticksPerSecond, userData);
  }
}

void dizStopwatchStatsEnumeratorForDump(const char* name, const char* file, int line,
                                        const char* comment, std::int64_t activations,
                                        std::int64_t ticks, double ticksPerSecond, void* userData) {
  std::fprintf(static_cast<std::FILE*>(userData), "%s\t%lld\t%lld\t%.3f\t%s:%d\t%s\n", name,
               static_cast<long long>(activations), static_cast<long long>(ticks),
               static_cast<double>(ticks) / ticksPerSecond, file, line, comment);
}

void _dumpDizStopwatchStats(const char* path) {
  std::FILE* out = stderr;
  if (path != nullptr) {
    out = std::fopen(path, "a");
    if (out == nullptr) {
      return;
    }
  }
  char utcTime[200] = {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(utcTime, sizeof utcTime, "%Y-%m-%d %H:%M:%S", &utc);

  std::fprintf(out, "##-------------------------------\n## utc-time: %s\n##\n", utcTime);
  std::fprintf(out, "name\tactivations\tticks\tseconds\tlocation\tcomment\n");
  _enumerateDizStopwatchStats(dizStopwatchStatsEnumeratorForDump, out);
  if (out != stderr) {
    std::fclose(out);
  }
}
