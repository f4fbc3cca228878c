// Process-wide logger state, the log call, the settings and the writer thread.
//
// Locks: the settings lock (recursive) guards the file, the console switch and is held by the writer
// for the whole output of one line, so the raw output function may call the setters; the listener
// lock (recursive) is held only to copy the list; the queue has its own plain mutex. The threshold is
// read without a lock. No lock is held while listeners run.
//
// The state is created on first use and never destroyed: static objects of other files may log
// before this file's initialiser has run (their records wait in the queue for the writer) or after
// its destructor has stopped the writer (their records are queued and no longer written).
#include "mxlog/mxlog.h"

#include "mxlog/mxasync.h"
#include "priority-style.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace mxlog {
namespace {

constexpr const char* kLoggerName = "logger";
constexpr const char* kConsoleReset = "\x1b[0m";

struct LoggerState {
  std::atomic<int> threshold{TRACE};

  std::recursive_mutex settingsMutex;
  bool consoleEnabled = true;
  std::string logFilePath;
  std::FILE* logFile = nullptr;
  // Set once an open failure of logFilePath has been printed; cleared when the path changes or an
  // open succeeds, so a missing directory costs one stderr line and not one per record.
  bool openFailureReported = false;

  std::atomic<RawOutputFunction> rawOutput{nullptr};

  std::recursive_mutex listenerMutex;
  std::vector<PLogListener> listeners;

  mxasync::Queue<LogRecord> queue;
  std::atomic<bool> stop{false};
  std::thread writer;
  std::mutex shutdownMutex;

  // Progress of the writer, for flush(): records counted before they enter the queue and after
  // they have been written.
  std::atomic<std::uint64_t> queuedCount{0};
  std::mutex progressMutex;
  std::condition_variable progress;
  std::uint64_t writtenCount = 0;
  bool writerEnded = false;
};

LoggerState& state() {
  static LoggerState* const instance = new LoggerState;
  return *instance;
}

// Marks a thread that is inside the listener calls, so that what a listener logs is not handed to
// the listeners again.
thread_local bool insideListeners = false;

class ListenerMark {
 public:
  ListenerMark() { insideListeners = true; }
  ~ListenerMark() { insideListeners = false; }
  ListenerMark(const ListenerMark&) = delete;
  ListenerMark& operator=(const ListenerMark&) = delete;
};

// The printf result whole up to kMaxMessageBytes; a longer one is cut there (on a character
// boundary) and says how much it lost, so that a record is never silently shortened.
std::string formatBounded(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[1024];
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (needed < 0) {
    text.clear();
  } else if (static_cast<std::size_t>(needed) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(needed));
  } else {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(again);
  if (text.size() > kMaxMessageBytes) {
    std::size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    const std::size_t lost = text.size() - cut;
    text.resize(cut);
    text += " [... " + std::to_string(lost) + " more bytes cut]";
  }
  return text;
}

std::string textOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string currentThreadId() {
  static_assert(std::is_integral_v<pthread_t>, "the thread handle is written as a number");
  const pthread_t self = pthread_self();
  if (self == 0) return "{Not-any-thread}";
  char text[2 * sizeof(pthread_t) + 1];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(self));
  return text;
}

// Settings lock held.
void closeLogFile(LoggerState& s) {
  if (s.logFile == nullptr) return;
  std::fclose(s.logFile);
  s.logFile = nullptr;
}

// Settings lock held; s.logFilePath not empty and no file open.
void openLogFile(LoggerState& s) {
  s.logFile = std::fopen(s.logFilePath.c_str(), "ae");
  if (s.logFile != nullptr) {
    s.openFailureReported = false;
    return;
  }
  if (!s.openFailureReported) {
    std::fprintf(stderr, "LOGGER ERROR: Failed to open %s for writing\n", s.logFilePath.c_str());
    s.openFailureReported = true;
  }
}

// The file is flushed by the caller once a batch is out: one write for many lines.
void writeRecord(LoggerState& s, const LogRecord& record) {
  const std::string line = formatMessage(record);
  std::lock_guard<std::recursive_mutex> lock(s.settingsMutex);
  if (!s.logFilePath.empty() && s.logFile == nullptr) openLogFile(s);
  if (s.logFile != nullptr) std::fwrite(line.data(), 1, line.size(), s.logFile);
  if (const RawOutputFunction raw = s.rawOutput.load()) raw(line, record.priority);
  if (s.consoleEnabled) {
    const detail::PriorityStyle* style = detail::priorityStyle(record.priority);
    // One write per line, so that lines of other writers to stderr do not land inside it.
    const std::string coloured = (style != nullptr ? style->colour : "") + line + kConsoleReset;
    std::fwrite(coloured.data(), 1, coloured.size(), stderr);
  }
}

void flushLogFile(LoggerState& s) {
  std::lock_guard<std::recursive_mutex> lock(s.settingsMutex);
  if (s.logFile != nullptr) std::fflush(s.logFile);
}

}  // namespace

// Starts the writer during static initialisation, so that logging works from the first line of
// main; stops it at exit if the program did not call shutdown.
class QELLogger_Initializer {
 public:
  // The writer starts with every signal blocked, inherited from this thread's mask at its
  // creation: it starts before main, and a program that blocks its end signals in main to wait
  // for them (sigtimedwait) must get them there, not have the writer take them and their default
  // action end the process.
  QELLogger_Initializer() {
    LoggerState& s = state();
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    s.writer = std::thread(&QELLogger_Initializer::ThreadProc);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~QELLogger_Initializer() { shutdown(); }
  QELLogger_Initializer(const QELLogger_Initializer&) = delete;
  QELLogger_Initializer& operator=(const QELLogger_Initializer&) = delete;

  // The writer: takes what has queued up as one batch, writes it in order with one flush of the
  // file, then rests a moment before the next, so that a busy program's records are written a
  // batch at a time and their producers seldom have to wake it. It wakes at least every 100 ms to
  // notice the stop flag, and drains the queue before it ends. A standard exception ends it after
  // the record in hand; the records behind it stay unwritten.
  static void ThreadProc() {
    constexpr auto kIdleWait = std::chrono::milliseconds(100);
    constexpr auto kRest = std::chrono::milliseconds(2);
    LoggerState& s = state();
    try {
      std::deque<LogRecord> batch;
      for (;;) {
        if (s.stop.load() && s.queue.empty()) break;
        if (!s.queue.takeAll(batch, kIdleWait)) continue;
        for (const LogRecord& record : batch) writeRecord(s, record);
        flushLogFile(s);
        {
          std::lock_guard<std::mutex> lock(s.progressMutex);
          s.writtenCount += batch.size();
        }
        s.progress.notify_all();
        if (!s.stop.load()) std::this_thread::sleep_for(kRest);
      }
    } catch (const std::exception& e) {
      flushLogFile(s);
      std::fprintf(stderr, "LOGGER ERROR: exception in ThreadProc: %s", e.what());
    }
    {
      std::lock_guard<std::mutex> lock(s.progressMutex);
      s.writerEnded = true;
    }
    s.progress.notify_all();
  }
};

static QELLogger_Initializer initializer;

void logMessage(Priority priority, const char* logger, const char* function, const char* file, int line,
                const char* format, ...) {
  LoggerState& s = state();
  if (s.threshold.load(std::memory_order_relaxed) < priority) return;

  LogRecord record;
  record.time = boost::posix_time::microsec_clock::local_time();
  record.threadId = currentThreadId();
  record.priority = priority;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    record.message = formatBounded(format, args);
    va_end(args);
  }
  record.logger = textOrEmpty(logger);
  record.function = textOrEmpty(function);
  record.file = textOrEmpty(file);
  record.line = line;

  s.queuedCount.fetch_add(1);
  s.queue.put(record);

  if (insideListeners) return;
  const ListenerMark mark;
  std::vector<PLogListener> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
    listeners = s.listeners;
  }
  try {
    for (const PLogListener& listener : listeners) {
      if (listener) listener->processLogRecord(record);
    }
  } catch (const std::exception&) {
    // The caller learns that a listener failed, not how: the listener's exception type and text
    // belong to the listener's subsystem.
    throw std::exception();
  }
}

void setLogPriority(Priority priority) {
  MXLOG(INFO, kLoggerName, "Logging priority threshold set to %d", static_cast<int>(priority));
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.settingsMutex);
  s.threshold.store(priority);
}

void setLogFile(const std::string& path) {
  if (path.empty()) {
    MXLOG(INFO, kLoggerName, "Logging to a file disabled");
  } else {
    MXLOG(INFO, kLoggerName, "Log file set to '%s'", path.c_str());
  }
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.settingsMutex);
  closeLogFile(s);
  if (path != s.logFilePath) s.openFailureReported = false;
  s.logFilePath = path;
  if (!path.empty()) openLogFile(s);
}

std::string getLogFile() {
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.settingsMutex);
  return s.logFilePath;
}

void setConsoleLogEnabled(bool enabled) {
  MXLOG(INFO, kLoggerName, enabled ? "Logging to console enabled" : "Logging to console disabled");
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.settingsMutex);
  s.consoleEnabled = enabled;
}

void setRawOutputFunction(RawOutputFunction function) { state().rawOutput.store(function); }

void registerListener(const PLogListener& listener) {
  if (!listener) return;
  const ILogListener& object = *listener;
  MXLOG(DEBUG, kLoggerName, "Registering listener (ty=%s)", typeid(object).name());
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
  s.listeners.push_back(listener);
}

void unregisterListener(const PLogListener& listener) {
  if (!listener) return;
  LoggerState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
  for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it) {
    if (it->get() == listener.get()) {
      s.listeners.erase(it);
      return;
    }
  }
}

void clearListeners() {
  LoggerState& s = state();
  std::vector<PLogListener> removed;
  {
    std::lock_guard<std::recursive_mutex> lock(s.listenerMutex);
    removed.swap(s.listeners);
  }
  // Released outside the lock: a listener's destructor may log or register another listener.
}

void flush() {
  LoggerState& s = state();
  const std::uint64_t target = s.queuedCount.load();
  std::unique_lock<std::mutex> lock(s.progressMutex);
  s.progress.wait(lock, [&] { return s.writtenCount >= target || s.writerEnded; });
}

void shutdown() {
  LoggerState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.shutdownMutex);
    if (!s.stop.exchange(true)) {
      if (s.writer.joinable()) s.writer.join();
      std::lock_guard<std::recursive_mutex> settingsLock(s.settingsMutex);
      closeLogFile(s);
    }
  }
  clearListeners();
}

}  // namespace mxlog
