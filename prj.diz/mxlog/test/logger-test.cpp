/*
 * Checks the logger end to end through its two observable paths: listeners, whose records are read
 * straight after the logging call, and written lines, which are complete only after
 * mxlog::flush(). The fixture installs captureRawLine as the raw output, so a test can compare the
 * lines in the shared rawLines with mxlog::formatMessage applied to the records a
 * RecordingListener kept. Logger settings and rawLines are process-wide, so SetUp and TearDown
 * reset them around the tests, and the tests filter by a logger name of their own. Files and the
 * redirected stderr cover the remaining outputs, and the last tests cover the guarded-call macros
 * and logging from several threads.
 */
#include "mxlog/mxlog.h"

#include "test-support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using mxlog_test::linesOfLogger;
using mxlog_test::readFile;
using mxlog_test::TempDir;

// What the raw output function received, in writer order.
struct RawLine {
  std::string text;
  mxlog::Priority priority;
};
// Guards rawLines: the logger's output side appends to it while a test body may be reading or
// clearing it.
std::mutex rawMutex;
std::vector<RawLine> rawLines;

void captureRawLine(const std::string& line, mxlog::Priority priority) {
  std::lock_guard<std::mutex> lock(rawMutex);
  rawLines.push_back({line, priority});
}

// Returns a copy so that callers can loop over the lines without holding the lock. The result is
// complete only if mxlog::flush() came first.
std::vector<RawLine> capturedRaw() {
  std::lock_guard<std::mutex> lock(rawMutex);
  return rawLines;
}

// The leading space and the trailing colon make the name match as a whole, so "t.file" does not
// pick up a line of "t.file2". The empty lines written for unnamed priorities never match; a test
// that wants them has to go through capturedRaw().
std::vector<std::string> rawLinesOf(const std::string& logger) {
  std::vector<std::string> lines;
  for (const RawLine& raw : capturedRaw()) {
    if (raw.text.find(" " + logger + ": ") != std::string::npos) lines.push_back(raw.text);
  }
  return lines;
}

// Builds the text expected in LogRecord::threadId: the calling thread's pthread_self() in
// lower-case hex without a prefix. It must run on the thread that logs. The cast needs an integer
// pthread_t, as on Linux, and 32 bytes leave ample room for 16 digits and the terminator.
std::string hexThreadId() {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(pthread_self()));
  return text;
}

// Keeps a copy of each record it is handed, including the logger's own announcements, so queries
// select by logger name.
class RecordingListener : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  }
  std::vector<mxlog::LogRecord> records(const std::string& logger) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<mxlog::LogRecord> selected;
    for (const mxlog::LogRecord& record : records_) {
      if (record.logger == logger) selected.push_back(record);
    }
    return selected;
  }
  // Takes no lock itself because records() does; locking here as well would lock a non-recursive
  // mutex twice on one thread.
  std::vector<std::string> messages(const std::string& logger) const {
    std::vector<std::string> texts;
    for (const mxlog::LogRecord& record : records(logger)) texts.push_back(record.message);
    return texts;
  }

 private:
  // Mutable so that the const queries can lock it.
  mutable std::mutex mutex_;
  std::vector<mxlog::LogRecord> records_;
};

// Turns recorded entries into the lines the writer should have produced, for comparison with
// rawLinesOf().
std::vector<std::string> formatted(const std::vector<mxlog::LogRecord>& records) {
  std::vector<std::string> lines;
  for (const mxlog::LogRecord& record : records) lines.push_back(mxlog::formatMessage(record));
  return lines;
}

// Sends file descriptor 2 into a file for the lifetime of the object; `text` ends the capture.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    // Pushes out text already buffered for the old destination; otherwise it would land in the
    // capture file.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    // Opens path_ rather than the parameter, which has been moved from. O_TRUNC makes the capture
    // start empty.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now refers to the open file by itself, so the extra descriptor can go.
    close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores stderr before reading, so the file is final. Anything the logger still has queued
  // misses the capture, hence the mxlog::flush() calls before it.
  std::string text() {
    restore();
    return readFile(path_);
  }

 private:
  // Can run twice, from text() and then from the destructor: the first run sets saved_ to -1 and
  // the second returns at once. The flush comes before dup2 so that buffered text still goes into
  // the capture file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // Declared before saved_ and kept for the whole lifetime, since text() reads the file after the
  // descriptor has been switched back.
  std::string path_;
  int saved_ = -1;
};

// Every test starts with console and file output off, everything passing and the raw output
// captured, so that only the test's own records and the logger's messages are seen.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::TRACE);
    mxlog::setLogFile("");
    mxlog::clearListeners();
    // The setting calls above produce announcements of their own. Draining them before rawLines is
    // cleared and the raw function installed keeps them out of the test's lines.
    mxlog::flush();
    {
      std::lock_guard<std::mutex> lock(rawMutex);
      rawLines.clear();
    }
    mxlog::setRawOutputFunction(&captureRawLine);
  }
  void TearDown() override {
    // Drains the test's records while its raw function is still installed. The flush at the end
    // does the same for announcements caused by the resets, so they do not leak into the next
    // test.
    mxlog::flush();
    mxlog::setRawOutputFunction(nullptr);
    mxlog::clearListeners();
    mxlog::setLogPriority(mxlog::TRACE);
    mxlog::setLogFile("");
    mxlog::flush();
  }

  // The new listener does not hear its own registration, but listeners registered earlier do.
  // Tests that count records of "logger" depend on this.
  std::shared_ptr<RecordingListener> addRecorder() {
    auto listener = std::make_shared<RecordingListener>();
    mxlog::registerListener(listener);
    return listener;
  }
};

TEST_F(LoggerTest, RecordCarriesCallSiteThreadAndFormattedMessage) {
  auto recorder = addRecorder();
  // The MXLOG call has to stay on the very next line, or the expected line number is off.
  const int line = __LINE__ + 1;
  MXLOG(mxlog::ERROR, "t.site", "value %d of %s", 5, "x");
  // No flush is needed here: the listener has run by the time MXLOG returns. Only the raw lines
  // compared at the end have to wait for the writer.
  const std::vector<mxlog::LogRecord> records = recorder->records("t.site");
  ASSERT_EQ(records.size(), 1u);
  const mxlog::LogRecord& record = records[0];
  EXPECT_EQ(record.priority, mxlog::ERROR);
  EXPECT_EQ(record.message, "value 5 of x");
  EXPECT_EQ(record.function, __PRETTY_FUNCTION__);
  EXPECT_EQ(record.file, __FILE__);
  EXPECT_EQ(record.line, line);
  EXPECT_EQ(record.threadId, hexThreadId());
  EXPECT_FALSE(record.time.is_special());
  mxlog::flush();
  EXPECT_EQ(rawLinesOf("t.site"), formatted(records));
}

// Smaller numbers are more severe: WARNING is 3 and INFO is 4, so a threshold of WARNING drops
// INFO and keeps WARNING and ERROR. The comparison of raw lines with the recorder's entries shows
// that a dropped record reaches neither side.
TEST_F(LoggerTest, ThresholdDropsLessSevereRecordsBeforeQueueAndListeners) {
  auto recorder = addRecorder();
  mxlog::setLogPriority(mxlog::WARNING);
  MXLOG(mxlog::INFO, "t.threshold", "dropped");
  MXLOG(mxlog::WARNING, "t.threshold", "kept warning");
  MXLOG(mxlog::ERROR, "t.threshold", "kept error");
  mxlog::setLogPriority(mxlog::TRACE);  // its own INFO message falls under the old threshold
  MXLOG(mxlog::INFO, "t.threshold", "after");
  mxlog::flush();

  const std::vector<std::string> expected = {"kept warning", "kept error", "after"};
  EXPECT_EQ(recorder->messages("t.threshold"), expected);
  // Just one announcement is heard. The change to WARNING is announced while TRACE is still in
  // force; the change back is announced at INFO under WARNING and dropped.
  EXPECT_EQ(recorder->messages("logger"), std::vector<std::string>{"Logging priority threshold set to 3"});
  const std::vector<std::string> lines = rawLinesOf("t.threshold");
  EXPECT_EQ(lines, formatted(recorder->records("t.threshold")));
  ASSERT_EQ(lines.size(), 3u);
  // The priority name is padded to eight columns plus a space, and the newline right after the
  // message shows that a WARNING line carries no call site. The ERROR line below continues with
  // the function, file and line.
  EXPECT_NE(lines[0].find("WARNING  t.threshold: kept warning\n"), std::string::npos) << lines[0];
  const std::string site = "t.threshold: kept error (@" + std::string(__PRETTY_FUNCTION__) + " " + __FILE__ + ":";
  EXPECT_NE(lines[1].find(site), std::string::npos) << lines[1];
}

// Each setting change is announced under logger "logger" before it takes effect, so the
// announcement falls under the threshold in force when it is made.
TEST_F(LoggerTest, SettingChangesAreAnnouncedUnderTheLoggersOwnName) {
  TempDir dir;
  const std::string path = dir.file("announced.log");
  auto recorder = addRecorder();
  mxlog::setLogPriority(mxlog::DEBUG);
  mxlog::setLogFile(path);
  mxlog::setLogFile("");
  {
    // Catches what the console prints while it is briefly enabled. The flush inside the block
    // matters: lines written after the block would go to the real stderr.
    StderrCapture discard(dir.file("stderr.txt"));
    mxlog::setConsoleLogEnabled(true);
    mxlog::setConsoleLogEnabled(false);
    mxlog::flush();
  }
  // Registrations are announced at DEBUG, which passes here because the threshold is DEBUG (5).
  // After the change to INFO (4) the same call leaves no trace.
  mxlog::registerListener(std::make_shared<RecordingListener>());
  mxlog::setLogPriority(mxlog::INFO);
  mxlog::registerListener(std::make_shared<RecordingListener>());  // DEBUG: dropped

  const std::string registering = "Registering listener (ty=" + std::string(typeid(RecordingListener).name()) + ")";
  // The recorder's own registration is absent from this list because a listener does not hear it.
  const std::vector<std::pair<int, std::string>> expected = {
      {mxlog::INFO, "Logging priority threshold set to 5"}, {mxlog::INFO, "Log file set to '" + path + "'"},
      {mxlog::INFO, "Logging to a file disabled"},          {mxlog::INFO, "Logging to console enabled"},
      {mxlog::INFO, "Logging to console disabled"},         {mxlog::DEBUG, registering},
      {mxlog::INFO, "Logging priority threshold set to 4"},
  };
  std::vector<std::pair<int, std::string>> announced;
  for (const mxlog::LogRecord& record : recorder->records("logger")) announced.emplace_back(record.priority, record.message);
  EXPECT_EQ(announced, expected);
}

// At TRACE every named priority passes; so does a value more severe than FATAL, which has no name
// and is written as an empty line. A threshold above TRACE lets unnamed values above it through.
TEST_F(LoggerTest, UnnamedPrioritiesThatPassAreWrittenAsEmptyLines) {
  auto recorder = addRecorder();
  // Runs from -1 to 7. Under TRACE the values -1 to 6 pass and 7 is dropped; it gets through only
  // in the second call, once the threshold is 9. That is why 7 appears once in the expected
  // sequence.
  for (int priority = -1; priority <= 7; ++priority) {
    MXLOG(static_cast<mxlog::Priority>(priority), "t.all", "priority %d", priority);
  }
  mxlog::setLogPriority(static_cast<mxlog::Priority>(9));
  MXLOG(static_cast<mxlog::Priority>(7), "t.all", "priority 7 above a threshold of 9");
  mxlog::flush();

  std::vector<int> seen;
  for (const mxlog::LogRecord& record : recorder->records("t.all")) seen.push_back(record.priority);
  EXPECT_EQ(seen, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7}));
  // Nine records reach the listener, but only the seven with names, 0 to 6, carry text to search
  // for. The other two show up as empty strings and are found through the priority passed along
  // with the line.
  EXPECT_EQ(rawLinesOf("t.all").size(), 7u);
  std::vector<int> emptyLinePriorities;
  for (const RawLine& raw : capturedRaw()) {
    if (raw.text.empty()) emptyLinePriorities.push_back(raw.priority);
  }
  EXPECT_EQ(emptyLinePriorities, (std::vector<int>{-1, 7}));
}

// A message is kept whole up to the bound; beyond it, it is cut on a character boundary and says
// how much it lost. Either way its line is written whole, with its newline.
TEST_F(LoggerTest, LongMessagesAreWholeUpToTheBoundThenCutWithAMarker) {
  auto recorder = addRecorder();
  std::string text;
  while (text.size() < 1500) text += "0123456789";
  // Logged through "%s" so that the content is never taken as a format string.
  MXLOG(mxlog::INFO, "t.cut", "%s", text.c_str());
  // The text is one byte short of the bound, then a two-byte character, then 3000 more bytes.
  // Keeping the first byte of the character would split it, so the cut falls before it and the
  // loss is 2 + 3000 = 3002 bytes, the number in the marker.
  std::string huge(mxlog::kMaxMessageBytes - 1, 'h');
  huge += "\xc3\xa9";  // a two-byte character across the bound
  huge += std::string(3000, 't');
  MXLOG(mxlog::INFO, "t.cut", "%s", huge.c_str());
  const std::vector<mxlog::LogRecord> records = recorder->records("t.cut");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, text);
  EXPECT_EQ(records[1].message, std::string(mxlog::kMaxMessageBytes - 1, 'h') + " [... 3002 more bytes cut]");
  mxlog::flush();
  const std::vector<std::string> lines = rawLinesOf("t.cut");
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A cut line still ends in a newline, so the marker does not displace it.
    EXPECT_EQ(lines[i].back(), '\n');
    EXPECT_EQ(lines[i], mxlog::formatMessage(records[i]));
  }
}

// Appends its name to a shared sequence for every record of logger "t.order".
class SequenceListener : public mxlog::ILogListener {
 public:
  // Holds a reference to the caller's vector, which must outlive the registration. There is no
  // lock, so logging to "t.order" has to stay on one thread.
  SequenceListener(std::string name, std::vector<std::string>& sequence) : name_(std::move(name)), sequence_(sequence) {}
  void processLogRecord(const mxlog::LogRecord& record) override {
    // The filter keeps registration announcements out of the sequence.
    if (record.logger == "t.order") sequence_.push_back(name_);
  }

 private:
  std::string name_;
  std::vector<std::string>& sequence_;
};

TEST_F(LoggerTest, ListenersRunInListOrderOncePerEntry) {
  std::vector<std::string> sequence;
  auto a = std::make_shared<SequenceListener>("a", sequence);
  auto b = std::make_shared<SequenceListener>("b", sequence);
  auto neverRegistered = std::make_shared<SequenceListener>("c", sequence);
  // Starts from an empty sequence and returns it by value, so each expectation sees the listeners
  // run for a single record.
  auto logOnce = [&] {
    sequence.clear();
    MXLOG(mxlog::INFO, "t.order", "tick");
    return sequence;
  };
  mxlog::registerListener(a);
  mxlog::registerListener(b);
  // Registering the same listener twice gives it two entries, and it is called once for each.
  mxlog::registerListener(a);
  EXPECT_EQ(logOnce(), (std::vector<std::string>{"a", "b", "a"}));
  // Removes only the first entry of a: the list a, b, a becomes b, a. Removing each match would
  // have left b alone.
  mxlog::unregisterListener(a);
  EXPECT_EQ(logOnce(), (std::vector<std::string>{"b", "a"}));
  // Removing an unknown or empty pointer and registering an empty one leave the list as it was.
  mxlog::unregisterListener(neverRegistered);
  mxlog::unregisterListener(nullptr);
  mxlog::registerListener(nullptr);
  EXPECT_EQ(logOnce(), (std::vector<std::string>{"b", "a"}));
  // Also ends the listeners' use of the local sequence before it goes out of scope.
  mxlog::clearListeners();
  EXPECT_TRUE(logOnce().empty());

  mxlog::flush();
  std::vector<std::string> registrations;
  for (const std::string& line : rawLinesOf("logger")) {
    if (line.find("Registering listener") != std::string::npos) registrations.push_back(line);
  }
  // Three registrations were announced, a, b and a again.
  ASSERT_EQ(registrations.size(), 3u) << "an empty pointer is ignored without a message";
  const std::string expected = "DEBUG    logger: Registering listener (ty=" +
                               std::string(typeid(SequenceListener).name()) + ")\n";
  for (const std::string& line : registrations) EXPECT_NE(line.find(expected), std::string::npos) << line;
}

// Records everything and logs an echo of every "t.source" record from inside the listener call.
class EchoListener : public RecordingListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    // Records first, then logs. The echo goes out under a different logger name, so the condition
    // below cannot match its own output.
    RecordingListener::processLogRecord(record);
    if (record.logger == "t.source") MXLOG(mxlog::INFO, "t.echo", "echo of %s", record.message.c_str());
  }
};

// A record logged from inside a listener call is written out but handed to no listener, neither
// the one that logged it nor others in the list. This keeps a logging listener from calling itself
// without end.
TEST_F(LoggerTest, ListenerSeesNeitherItsOwnRegistrationNorWhatItLogs) {
  auto echo = std::make_shared<EchoListener>();
  mxlog::registerListener(echo);
  // Registered after the echo on purpose, so that the echo has one registration to hear.
  auto recorder = addRecorder();
  MXLOG(mxlog::INFO, "t.source", "hello");
  MXLOG(mxlog::INFO, "t.source", "again");

  const std::vector<std::string> sources = {"hello", "again"};
  EXPECT_EQ(echo->messages("t.source"), sources);
  EXPECT_EQ(recorder->messages("t.source"), sources);
  EXPECT_TRUE(echo->records("t.echo").empty());
  EXPECT_TRUE(recorder->records("t.echo").empty());
  // The echo only heard of the recorder's registration, not of its own.
  const std::vector<std::string> heard = echo->messages("logger");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], "Registering listener (ty=" + std::string(typeid(RecordingListener).name()) + ")");
  mxlog::flush();
  const std::vector<std::string> echoes = rawLinesOf("t.echo");
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_NE(echoes[0].find("t.echo: echo of hello\n"), std::string::npos);
  EXPECT_NE(echoes[1].find("t.echo: echo of again\n"), std::string::npos);
}

class ThrowOnceListener : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger == "t.throw" && !thrown_) {
      // Set before the throw, so the second record passes through normally.
      thrown_ = true;
      throw std::runtime_error("listener failed");
    }
  }

 private:
  bool thrown_ = false;
};

TEST_F(LoggerTest, ThrowingListenerStopsTheRestAndSurfacesAsPlainException) {
  // The thrower must come first in the list: the test relies on the recorder standing behind it
  // and missing the first record.
  mxlog::registerListener(std::make_shared<ThrowOnceListener>());
  auto recorder = addRecorder();
  bool caught = false;
  try {
    MXLOG(mxlog::WARNING, "t.throw", "first");
  } catch (const std::exception& e) {
    caught = true;
    // typeid of a reference gives the dynamic type, so this fails if the std::runtime_error
    // itself, or another derived type, reaches the caller.
    EXPECT_TRUE(typeid(e) == typeid(std::exception)) << "raised " << typeid(e).name();
  }
  EXPECT_TRUE(caught);
  EXPECT_TRUE(recorder->records("t.throw").empty());
  // The thread's listener mark was removed: the next record reaches every listener again.
  EXPECT_NO_THROW(MXLOG(mxlog::WARNING, "t.throw", "second"));
  EXPECT_EQ(recorder->messages("t.throw"), std::vector<std::string>{"second"});
  mxlog::flush();
  const std::vector<std::string> lines = rawLinesOf("t.throw");
  // Both records are written, including the one whose listener threw: a failing listener costs
  // later listeners the record, not the output.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("t.throw: first\n"), std::string::npos);
}

TEST_F(LoggerTest, FileReceivesEveryLineAppendedUntilSwitchedOff) {
  TempDir dir;
  const std::string first = dir.file("first.log");
  const std::string second = dir.file("second.log");
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // logger opens the file.
  std::ofstream(first) << "earlier line\n";

  mxlog::setLogFile(first);
  EXPECT_EQ(mxlog::getLogFile(), first);
  MXLOG(mxlog::ERROR, "t.file", "one");
  MXLOG(mxlog::WARNING, "t.file", "two %s", "x");
  MXLOG(mxlog::TRACE, "t.file", "three");
  mxlog::flush();
  const std::string firstText = readFile(first);
  EXPECT_EQ(firstText.rfind("earlier line\n", 0), 0u) << "the file is appended to, not replaced";
  const std::vector<std::string> written = linesOfLogger(firstText, "t.file");
  EXPECT_EQ(written.size(), 3u);
  // File and raw output must receive the same text in the same order.
  EXPECT_EQ(written, rawLinesOf("t.file"));

  mxlog::setLogFile(second);
  MXLOG(mxlog::INFO, "t.file", "four");
  mxlog::flush();  // settings act on the writer's next line, not on records already queued
  mxlog::setLogFile("");
  EXPECT_EQ(mxlog::getLogFile(), "");
  MXLOG(mxlog::INFO, "t.file", "five");
  mxlog::flush();
  // The first file must be unchanged after the switch: "four" went to the second file and "five"
  // to neither, though both are among the five raw lines.
  EXPECT_EQ(linesOfLogger(readFile(first), "t.file"), written);
  const std::vector<std::string> secondLines = linesOfLogger(readFile(second), "t.file");
  ASSERT_EQ(secondLines.size(), 1u);
  EXPECT_NE(secondLines[0].find("t.file: four\n"), std::string::npos);
  EXPECT_EQ(rawLinesOf("t.file").size(), 5u);
}

// A log file that cannot be opened is reported once per path, not once per record; the report comes
// back when the path changes or after an open has succeeded. Raw output and listeners go on.
TEST_F(LoggerTest, UnopenableFileIsReportedOncePerPathAndOtherOutputsGoOn) {
  TempDir dir;
  // The directory does not exist yet, so opening a file inside it fails. Creating and removing it
  // later switches the path between working and failing.
  const std::filesystem::path missingDir = dir.path() / "missing";
  const std::string pathA = (missingDir / "a.log").string();
  const std::string pathB = (dir.path() / "also-missing" / "b.log").string();
  auto recorder = addRecorder();
  std::string reports;
  {
    StderrCapture capture(dir.file("stderr.txt"));
    mxlog::setLogFile(pathA);
    // Three failing records under one path must give a single report.
    for (int i = 0; i < 3; ++i) MXLOG(mxlog::WARNING, "t.unopenable", "record %d", i);
    mxlog::flush();
    mxlog::setLogFile(pathA);  // same path, still failing: no second report
    MXLOG(mxlog::WARNING, "t.unopenable", "record 3");
    mxlog::flush();

    std::filesystem::create_directory(missingDir);
    MXLOG(mxlog::WARNING, "t.unopenable", "record 4");  // the writer's retry succeeds
    mxlog::flush();
    std::filesystem::remove_all(missingDir);
    mxlog::setLogFile(pathA);  // fails again after a success: reported again

    mxlog::setLogFile(pathB);
    MXLOG(mxlog::WARNING, "t.unopenable", "record 5");
    mxlog::flush();
    reports = capture.text();
  }
  // Three reports in all: path A at its first failure, path A again because record 4 was written
  // in between, and path B because the path changed. Re-setting path A while it was still failing
  // adds none.
  EXPECT_EQ(reports, "LOGGER ERROR: Failed to open " + pathA + " for writing\n" +  //
                         "LOGGER ERROR: Failed to open " + pathA + " for writing\n" +
                         "LOGGER ERROR: Failed to open " + pathB + " for writing\n");
  EXPECT_EQ(recorder->records("t.unopenable").size(), 6u);
  EXPECT_EQ(rawLinesOf("t.unopenable"), formatted(recorder->records("t.unopenable")));
}

TEST_F(LoggerTest, ConsoleWritesColouredLinesToStderr) {
  // Maps a priority number to its colour sequence. -1 is missing on purpose, as it has no name and
  // must get no colour.
  const std::map<int, std::string> colours = {
      {0, "\x1b[1;31m"}, {1, "\x1b[1;31m"}, {2, "\x1b[1;31m"}, {3, "\x1b[1;33m"},
      {4, "\x1b[0;32m"}, {5, "\x1b[0;36m"}, {6, "\x1b[0;34m"},
  };
  TempDir dir;
  auto recorder = addRecorder();
  // Switching the console on and off is done under a WARNING threshold, so that the switch
  // messages themselves stay off the console and the captured text is exactly the test's.
  // Settings act on the writer's next line, hence the flush before each switch.
  mxlog::setLogPriority(mxlog::WARNING);
  mxlog::flush();
  mxlog::setConsoleLogEnabled(true);
  mxlog::setLogPriority(mxlog::TRACE);
  std::string console;
  {
    StderrCapture capture(dir.file("stderr.txt"));
    for (int priority = -1; priority <= 6; ++priority) {
      MXLOG(static_cast<mxlog::Priority>(priority), "t.console", "priority %d", priority);
    }
    // Announced under TRACE, so this message is the last text in the capture. From then on INFO is
    // dropped, which keeps the switch-off message below out of it.
    mxlog::setLogPriority(mxlog::WARNING);
    mxlog::flush();
    mxlog::setConsoleLogEnabled(false);
    console = capture.text();
  }
  mxlog::setLogPriority(mxlog::TRACE);

  std::string expected;
  for (const mxlog::LogRecord& record : recorder->records("t.console")) {
    const auto colour = colours.find(record.priority);
    // For -1 there is no colour and the formatted line is empty, so only the reset sequence
    // remains. The captured text therefore has to begin with it.
    expected += (colour != colours.end() ? colour->second : "") + mxlog::formatMessage(record) + "\x1b[0m";
  }
  // The threshold change to WARNING is announced at INFO while everything still passes.
  const std::vector<mxlog::LogRecord> announcement = recorder->records("logger");
  ASSERT_FALSE(announcement.empty());
  // The last "logger" record is the change to WARNING: the later return to TRACE is announced at
  // INFO under WARNING and never reaches the recorder.
  expected += "\x1b[0;32m" + mxlog::formatMessage(announcement.back()) + "\x1b[0m";
  EXPECT_EQ(console.substr(0, std::string("\x1b[0m").size()), "\x1b[0m") << "an unnamed priority gets no colour";
  EXPECT_EQ(console, expected);
}

// Counts how often the macro evaluates its argument. Tests reset it before each call and expect 1,
// which a macro that used the expression twice would break.
int guardedCalls = 0;
int countedStatus(int status) {
  ++guardedCalls;
  return status;
}
// Shows whether the macro returned or went on: a negative status makes it return -4 from this
// function, and any other status reaches the 7.
int guardedCaller(int status) {
  QEL_LOGGED_GUARDED_CALL(countedStatus(status));
  return 7;
}
// The warning variant logs a negative status but does not return, so the result is 7 either way.
int warnedCaller(int status) {
  QEL_LOGGED_WARNED_CALL(countedStatus(status));
  return 7;
}
// The logged text is the call as written, not its macro expansion.
#define COUNTED_STATUS_OF(s) countedStatus(s)
int guardedMacroCaller(int status) {
  QEL_LOGGED_GUARDED_CALL(COUNTED_STATUS_OF(status));
  return 7;
}

// Same call, but logged under a name given by the caller instead of QEL_GUARDED_CALL_LOGGER.
int namedGuardedCaller(int status) {
  QEL_LOGGED_GUARDED_CALL_AS("t.module", COUNTED_STATUS_OF(status));
  return 7;
}

TEST_F(LoggerTest, GuardedCallUnderTheCallersLoggerName) {
  // One failing status, then zero and a positive one, since only negative values count as failure.
  for (const int status : {-2, 0, 3}) {
    SCOPED_TRACE("status " + std::to_string(status));
    auto recorder = addRecorder();
    guardedCalls = 0;
    EXPECT_EQ(namedGuardedCaller(status), status < 0 ? -4 : 7);
    EXPECT_EQ(guardedCalls, 1);
    EXPECT_TRUE(recorder->records(QEL_GUARDED_CALL_LOGGER).empty());
    const std::vector<mxlog::LogRecord> records = recorder->records("t.module");
    if (status >= 0) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].priority, mxlog::CRITICAL);
      // The text names QEL_LOGGED_GUARDED_CALL although the call was made through the variant that
      // takes a logger name.
      EXPECT_EQ(records[0].message, "QEL_LOGGED_GUARDED_CALL(COUNTED_STATUS_OF(status)) => -2");
      EXPECT_NE(records[0].function.find("namedGuardedCaller(int)"), std::string::npos);
    }
    // Drops this round's recorder, so that the next round starts with just its own.
    mxlog::clearListeners();
  }
}

TEST_F(LoggerTest, GuardedCallsEvaluateOnceAndReturnOrGoOn) {
  struct {
    int (*caller)(int);
    const char* callerName;
    int status;
    int result;
    int priority;         // of the logged record; -1 when nothing is logged
    const char* message;  // of the logged record
  } const cases[] = {
      {guardedCaller, "guardedCaller(int)", -7, -4, mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(countedStatus(status)) => -7"},
      {guardedCaller, "guardedCaller(int)", -1, -4, mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(countedStatus(status)) => -1"},
      {guardedCaller, "guardedCaller(int)", 0, 7, -1, ""},
      {guardedCaller, "guardedCaller(int)", 5, 7, -1, ""},
      {guardedMacroCaller, "guardedMacroCaller(int)", -3, -4, mxlog::CRITICAL,
       "QEL_LOGGED_GUARDED_CALL(COUNTED_STATUS_OF(status)) => -3"},
      {warnedCaller, "warnedCaller(int)", -2, 7, mxlog::WARNING, "QEL_LOGGED_WARNED_CALL(countedStatus(status)) => -2"},
      {warnedCaller, "warnedCaller(int)", 0, 7, -1, ""},
  };
  for (const auto& c : cases) {
    // Names the row in failure output, since the rows share the same assertions.
    SCOPED_TRACE(std::string(c.callerName) + " with status " + std::to_string(c.status));
    auto recorder = addRecorder();
    guardedCalls = 0;
    EXPECT_EQ(c.caller(c.status), c.result);
    EXPECT_EQ(guardedCalls, 1);
    const std::vector<mxlog::LogRecord> records = recorder->records(QEL_GUARDED_CALL_LOGGER);
    if (c.priority < 0) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].priority, c.priority);
      EXPECT_EQ(records[0].message, c.message);
      EXPECT_NE(records[0].function.find(c.callerName), std::string::npos) << records[0].function;
    }
    mxlog::clearListeners();
  }
}

TEST_F(LoggerTest, ConcurrentLoggingKeepsEveryLineInPerThreadOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  auto recorder = addRecorder();
  // Sized up front so that each thread writes only its own element and no lock is needed.
  std::vector<std::string> threadIds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&threadIds, t] {
      threadIds[t] = hexThreadId();
      for (int i = 0; i < kPerThread; ++i) MXLOG(mxlog::WARNING, "t.threads", "seq %d", i);
    });
  }
  // Joining first ensures that all records have been logged; the flush then waits for them to be
  // written.
  for (std::thread& thread : threads) thread.join();
  mxlog::flush();

  EXPECT_EQ(recorder->records("t.threads").size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Groups the sequence numbers by the thread id printed in each line. The ids stay distinct
  // because no thread is joined before the last one has been started.
  std::map<std::string, std::vector<int>> sequences;
  for (const std::string& line : rawLinesOf("t.threads")) {
    const std::size_t open = line.find(" [");
    const std::size_t close = line.find("] ", open);
    const std::size_t seq = line.find(": seq ");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && seq != std::string::npos) << line;
    // Skips the two characters of " [" to get the bare id, and the six of ": seq " to get the
    // number; std::stoi stops at the end of the digits.
    sequences[line.substr(open + 2, close - open - 2)].push_back(std::stoi(line.substr(seq + 6)));
  }
  ASSERT_EQ(sequences.size(), static_cast<std::size_t>(kThreads));
  std::vector<int> inOrder(kPerThread);
  for (int i = 0; i < kPerThread; ++i) inOrder[i] = i;
  // Each thread must show 0 to 299 without gaps or swaps. Lines of different threads may mix
  // freely.
  for (const std::string& id : threadIds) EXPECT_EQ(sequences[id], inOrder) << "thread " << id;
}

}  // namespace
