// The process-wide asynchronous logger.
//
// A log call formats its message on the calling thread (whole up to kMaxMessageBytes, beyond that
// cut with a marker that says so), stamps it with the local time and the thread's handle, queues
// the record and hands it synchronously to every registered listener; one writer thread, started
// during static initialisation, turns the queued records into lines (one line per record, control
// bytes of the message escaped) and writes them in queue order to the log file, the raw output
// function and, coloured, the standard error stream. It takes what has queued up as one batch and
// flushes the file once a batch, resting about 2 ms between batches, so a line reaches the file
// within a few milliseconds of its call (flush() waits for it). Records less severe than the
// threshold are dropped at once. `shutdown` ends the writer after it has written everything queued; it is final for the
// process (the static initialiser's destructor does the same at exit if nobody called it).
#pragma once

#include "rerazud-services/subsystem-status.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mxlog {

// A message longer than this is cut, and the cut is marked in the message.
inline constexpr std::size_t kMaxMessageBytes = 16384;

// A smaller number is more severe.
enum Priority : int { FATAL = 0, CRITICAL = 1, ERROR = 2, WARNING = 3, INFO = 4, DEBUG = 5, TRACE = 6 };

// One logged message, as the writer and the listeners see it.
struct LogRecord {
  boost::posix_time::ptime time;  // local wall-clock time of the log call, microsecond resolution
  std::string threadId;           // pthread handle in lower-case hex, or "{Not-any-thread}"
  Priority priority = INFO;
  std::string message;            // at most kMaxMessageBytes plus the cut marker
  std::string logger;             // module or class name given by the call site
  std::string function;           // full signature of the calling function
  std::string file;
  std::int32_t line = 0;
};

// Receives every record that passes the threshold, on the thread that logged it, with no logger lock
// held. Several threads may call it at once. A message it logs itself is written but not passed back
// to the listeners.
class ILogListener {
 public:
  ILogListener() = default;
  ILogListener(const ILogListener&) = delete;
  ILogListener& operator=(const ILogListener&) = delete;
  virtual ~ILogListener() = default;
  virtual void processLogRecord(const LogRecord& record) = 0;
};
using PLogListener = std::shared_ptr<ILogListener>;

// Called on the writer thread for every line, with the logger's settings lock held (the lock is
// recursive: the function may call the setters below). Every line ends with its newline.
using RawOutputFunction = void (*)(const std::string& line, Priority priority);

// Logs one printf-style message. Throws a plain std::exception when a listener throws a standard
// exception (the record is queued and written all the same), and std::runtime_error when the local
// time cannot be determined.
void logMessage(Priority priority, const char* logger, const char* function, const char* file, int line,
                const char* format, ...) __attribute__((format(printf, 6, 7)));

// The output line of a record, newline included; empty for a priority outside FATAL..TRACE. Control
// bytes of the message but tab are written as \xNN, so a record is always exactly one line.
std::string formatMessage(const LogRecord& record);

// Any integer is stored; values above TRACE let every named priority pass.
void setLogPriority(Priority priority);
// Switches file output to `path` (opened for appending); an empty path ends file output. A path that
// cannot be opened is reported once on stderr until the path changes or an open succeeds; the other
// outputs and the listeners keep working, and every later record tries the file again.
void setLogFile(const std::string& path);
std::string getLogFile();
void setConsoleLogEnabled(bool enabled);
// nullptr turns the raw output off.
void setRawOutputFunction(RawOutputFunction function);

// The same listener may be registered twice and is then called twice per record.
void registerListener(const PLogListener& listener);
// Removes the first entry pointing to the same object.
void unregisterListener(const PLogListener& listener);
void clearListeners();

// Returns once every record queued before the call has been written, or at once when the writer has
// stopped. Must not be called from the writer thread (that is, not from a raw output function).
void flush();

// Stops the writer after it has written everything queued, closes the log file and removes all
// listeners. Final for the process: later records still reach listeners registered afterwards but
// are no longer written. A second call only removes the listeners.
void shutdown();

}  // namespace mxlog

// The call-site form: passes the enclosing function's full signature, the file and the line.
#define MXLOG(priority, logger, ...) \
  ::mxlog::logMessage((priority), (logger), __PRETTY_FUNCTION__, __FILE__, __LINE__, __VA_ARGS__)

// Logger name of the records written by the guarded-call forms below.
#define QEL_GUARDED_CALL_LOGGER "guarded-call"

// Evaluates `call` (an int status) once; on a negative status logs it at CRITICAL with the call's
// text and makes the enclosing function return tro::kStatusFailed (-4), the failed step's status.
#define QEL_LOGGED_GUARDED_CALL(call)                                                      \
  QEL_LOGGED_STATUS_CALL_((call), #call, QEL_GUARDED_CALL_LOGGER, ::mxlog::CRITICAL, \
                          "QEL_LOGGED_GUARDED_CALL(%s) => %d", return ::tro::kStatusFailed)

// The same under the caller's own logger name (a module's log records then all carry its name).
#define QEL_LOGGED_GUARDED_CALL_AS(logger, call)                                   \
  QEL_LOGGED_STATUS_CALL_((call), #call, (logger), ::mxlog::CRITICAL, \
                          "QEL_LOGGED_GUARDED_CALL(%s) => %d", return ::tro::kStatusFailed)

// Evaluates `call` (an int status) once; on a negative status logs it at WARNING and goes on.
#define QEL_LOGGED_WARNED_CALL(call)                                                     \
  QEL_LOGGED_STATUS_CALL_((call), #call, QEL_GUARDED_CALL_LOGGER, ::mxlog::WARNING, \
                          "QEL_LOGGED_WARNED_CALL(%s) => %d", (void)0)

// The common body of the forms. The call's text is taken by the outer macro, so it is the text
// as written at the call site, before any macro in it is expanded.
#define QEL_LOGGED_STATUS_CALL_(status, callText, logger, priority, format, onFailure) \
  do {                                                                                 \
    const int qel_call_status_ = (status);                                             \
    if (qel_call_status_ < 0) {                                                        \
      MXLOG((priority), (logger), format, callText, qel_call_status_);                 \
      onFailure;                                                                       \
    }                                                                                  \
  } while (0)
