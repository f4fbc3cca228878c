// Named stopwatches: how often and how long the program spends in chosen sections of code.
//
// A stopwatch is a static object of the module it times; its constructor registers it in the
// process-wide registry during static initialisation, before main. Pass the declaring file and
// line so that the table points at the declaration:
//
//   static DizStopwatch gsw_Example("gsw_Example", __FILE__, __LINE__, "Example");
//
//   int Example() {
//     DizStopwatchControl timing(gsw_Example);  // one activation when the scope ends
//     ...
//   }
//
// A measurement costs two clock readings and one short spin-locked update: no allocation and
// no mutex, so stopwatches may sit in per-frame code on any thread. Registration takes no lock
// and must happen during static initialisation (or on one thread before measurements and
// enumerations start). Enumeration reads each counter atomically but not the pair together, so
// a row taken while measurements run may mix slightly different moments.
#pragma once

#include <atomic>
#include <cstdint>

struct DizStopwatch {
  // Registers the stopwatch under `name`; nothing is registered when a text is missing. The
  // stopwatch must live until the process exits, as static objects do.
  DizStopwatch(const char* name, const char* file, int line, const char* comment);
  DizStopwatch(const DizStopwatch&) = delete;
  DizStopwatch& operator=(const DizStopwatch&) = delete;

  std::atomic<std::int64_t> activations;  // finished measurements
  std::atomic<std::int64_t> ticks;        // total measured time, nanoseconds
  double ticksPerSecond;                  // always 1e9
  std::atomic<std::int16_t> lock;         // 0 free, 1 held: guards adding to the two counters
};

// One measurement in progress, on the stack of the timed code. Its destruction adds exactly one
// activation and the time measured up to stop() or, without stop(), up to the destruction.
struct DizStopwatchControl {
  explicit DizStopwatchControl(DizStopwatch& stopwatch);
  ~DizStopwatchControl();
  DizStopwatchControl(const DizStopwatchControl&) = delete;
  DizStopwatchControl& operator=(const DizStopwatchControl&) = delete;

  // Ends the measurement early; later calls change nothing.
  void stop();

  DizStopwatch* stopwatch;
  bool stopped;
  std::int64_t start;    // monotonic clock reading at the start, nanoseconds
  std::int64_t elapsed;  // nanoseconds measured so far
};

using DizStopwatchStatsCallback = void (*)(const char* name, const char* file, int line,
                                           const char* comment, std::int64_t activations,
                                           std::int64_t ticks, double ticksPerSecond,
                                           void* userData);

// Appends a registry entry with copies of the texts; a missing stopwatch, name, file or comment
// registers nothing. Duplicate names are kept as separate entries.
void registerDizStopwatch(DizStopwatch* stopwatch, const char* name, const char* file, int line,
                          const char* comment);

// Calls `callback` once per registry entry, in registration order; a missing callback does nothing.
void _enumerateDizStopwatchStats(DizStopwatchStatsCallback callback, void* userData);

// The row writer of the dump table; `userData` is the FILE* written to.
void dizStopwatchStatsEnumeratorForDump(const char* name, const char* file, int line,
                                        const char* comment, std::int64_t activations,
                                        std::int64_t ticks, double ticksPerSecond, void* userData);

// Appends one block to the file `path` (the standard error stream when `path` is null): "##"
// header lines with the UTC time, the column header, then one tab-separated row per entry:
// name, activations, ticks, seconds (three decimals), file:line, comment. A file that cannot
// be opened is skipped silently.
void _dumpDizStopwatchStats(const char* path);
