// The file sink and its record file: member orders, records of every kind, destruction, the working
// directory, Python's reading of the file, and an unwritable and a full disk.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "property-tree/mxprops.h"
#include "sendobject/async-base.h"
#include "sendobject/factory.h"
#include "sendobject/sendobject.h"
#include "utils/file-writing.h"
#include "test-support/log-capture.h"
#include "state-spy.h"
#include "test-support/private-mount.h"
#include "test-support/temp-dir.h"

namespace {

using namespace tro::sendobject;
namespace fsys = std::filesystem;

// Drives the file service from outside and judges it by the text it leaves on disk. Records are
// queued by the caller and written by an output thread, so the tests either poll with waitFor or
// let the service go out of scope, which drains the queue and adds a last "null" line. Clock, sync
// observer and log listener are process-wide hooks: a test installs them before the records it
// watches and takes them away afterwards. The failing disk cases share one scenario and differ
// only in how the disk is broken and mended.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file that does not exist yet gives no lines, so this can be polled before the sink has written
// anything.
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(fileText(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

Json::Value parseLine(const std::string& line) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(line);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need a
  // void function.
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << line;
  return value;
}

// The member names of a line in the order they are written.
std::vector<std::string> memberOrder(const std::string& line) { return parseLine(line).getMemberNames(); }

// Polls every millisecond for up to ten seconds. The condition is tested before the clock, so it
// is tried at least once; false means the time ran out.
bool waitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Json::Value what(const char* text) {
  Json::Value event(Json::objectValue);
  event["what"] = text;
  return event;
}

TEST(FileSendingService, RecordsOfEveryKindThenNullAtDestruction) {
  tro_test::TempDir dir;
  const std::string file = dir.file("_sendobject.txt");
  Json::Value stamped = what("stamped");
  // These members collide with the ones the service stamps; the checks at the end show that the
  // service's values win.
  stamped["_t"] = "old";
  stamped["_id"] = 5;
  {
    const PSendingService service = createFileSendingService(file, "LOC_01_A_L");
    service->sendEvent(what("start"));
    service->sendEvent(Json::Value("text"));
    service->sendEvent(Json::Value(42));
    Json::Value array(Json::arrayValue);
    array.append(1);
    service->sendEvent(array);
    service->sendEvent(Json::Value());
    service->sendEvent(stamped);
    service->sendObject("vehicle-name", what("vehicle"));
  }
  const auto lines = fileLines(file);
  // Seven records and the closing "null".
  ASSERT_EQ(lines.size(), 8u);
  struct Case {
    std::vector<std::string> members;
    const char* type;
  };
  // jsoncpp keeps the members of an object sorted by name, so the expected lists are in that order
  // too. A value that is not an object has no members to extend and is wrapped under "_data".
  const std::vector<std::string> dataMembers = {"_aid", "_data", "_id", "_t", "_ty"};
  const Case cases[] = {
      {{"_aid", "_id", "_t", "_ty", "what"}, "ev"}, {dataMembers, "ev"}, {dataMembers, "ev"}, {dataMembers, "ev"},
      {dataMembers, "ev"}, {{"_aid", "_id", "_t", "_ty", "what"}, "ev"}, {{"_aid", "_id", "_t", "_ty", "what"}, "obj"},
  };
  // Covers the seven records; the eighth line is a bare null without members and is checked by
  // itself.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(memberOrder(lines[i]), cases[i].members) << lines[i];
    const Json::Value record = parseLine(lines[i]);
    EXPECT_EQ(record["_ty"].asString(), cases[i].type);
    EXPECT_EQ(record["_aid"].asString(), "LOC_01_A_L");
    EXPECT_TRUE(std::regex_match(record["_id"].asString(), std::regex("LOC_01_A_L_[0-9]{14}_[0-9]{4}"))) << lines[i];
    EXPECT_TRUE(std::regex_match(record["_t"].asString(), std::regex("[0-9]{8}T[0-9]{6}(\\.[0-9]{6})?"))) << lines[i];
  }
  EXPECT_EQ(parseLine(lines[1])["_data"].asString(), "text");
  EXPECT_EQ(parseLine(lines[2])["_data"].asInt(), 42);
  EXPECT_EQ(parseLine(lines[3])["_data"][0].asInt(), 1);
  EXPECT_TRUE(parseLine(lines[4])["_data"].isNull());
  // The event came in with "_t" as "old" and "_id" as the number 5; both must have been replaced.
  EXPECT_NE(parseLine(lines[5])["_t"].asString(), "old");
  EXPECT_TRUE(parseLine(lines[5])["_id"].isString());
  // The name given to sendObject is not part of the record.
  EXPECT_EQ(lines[6].find("vehicle-name"), std::string::npos);
  EXPECT_EQ(lines[7], "null");
}

TEST(FileSendingService, RegistrationEventIsTheFirstLineInItsMemberOrder) {
  tro_test::TempDir dir;
  mxprops::PTree tree;
  const auto root = tree.root("test");
  root.set("sending-service.type", "file");
  root.set("sending-service.file.name", dir.file("records.txt"));
  // Destroying the service at once still leaves the registration event in the file, since the
  // queue is written out before the thread ends.
  createSendingService(root.getSubtree("sending-service"), "app", nullptr).reset();
  const auto lines = fileLines(dir.file("records.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(memberOrder(lines[0]),
            (std::vector<std::string>{"_aid", "_id", "_t", "_ty", "app_id", "failed", "filename", "msg", "type", "what"}));
  const Json::Value event = parseLine(lines[0]);
  EXPECT_EQ(event["_ty"].asString(), "ev");
  EXPECT_EQ(event["msg"].asString(), "Registered sending service");
  EXPECT_EQ(event["type"].asString(), "file");
  EXPECT_EQ(event["app_id"].asString(), "app");
  EXPECT_EQ(event["what"].asString(), "sending_service_registered");
}

// Restores the working directory when the test ends, whatever happens.
class ScopedWorkingDirectory {
 public:
  ScopedWorkingDirectory() : saved_(fsys::current_path()) {}
  // Runs in a destructor, where an exception ends the program, so the saved directory has to
  // outlive this object.
  ~ScopedWorkingDirectory() { fsys::current_path(saved_); }

 private:
  fsys::path saved_;
};

TEST(FileSendingService, RelativeNameFollowsTheWorkingDirectory) {
  tro_test::TempDir first;
  tro_test::TempDir second;
  // Declared after both temporary directories, so the old working directory is back before they
  // are destroyed.
  ScopedWorkingDirectory restore;
  fsys::current_path(first.path());
  // Declared last and so destroyed first: its closing "null" is written while the second directory
  // is still the current one.
  const PSendingService service = createFileSendingService("_sendobject.txt", "app");
  service->sendEvent(what("one"));
  // The name is resolved when the output thread writes, not when the service is made. Without this
  // wait the first record could land in the second directory.
  ASSERT_TRUE(waitFor([&] { return fileLines(first.file("_sendobject.txt")).size() == 1; }));
  fsys::current_path(second.path());
  service->sendEvent(what("two"));
  ASSERT_TRUE(waitFor([&] { return fileLines(second.file("_sendobject.txt")).size() == 1; }));
  EXPECT_EQ(parseLine(fileLines(first.file("_sendobject.txt"))[0])["what"].asString(), "one");
  EXPECT_EQ(parseLine(fileLines(second.file("_sendobject.txt"))[0])["what"].asString(), "two");
}

// Atomic because the output thread counts while the test thread polls.
std::atomic<int> g_recordFileSyncs{0};
void countRecordFileSync(tro::utils::SyncKind kind, const std::string&) {
  if (kind == tro::utils::SyncKind::File) ++g_recordFileSyncs;
}

// What carries the passes survives a power cut: the output thread syncs the record file when its
// queue runs dry, once for a whole burst, never on the submitter's thread.
TEST(FileSendingService, RecordFileIsSyncedWhenTheQueueRunsDry) {
  tro_test::TempDir dir;
  const std::string file = dir.file("records.txt");
  g_recordFileSyncs = 0;
  // Installed before the service exists, so that no sync goes uncounted.
  tro::utils::setSyncObserver(countRecordFileSync);
  {
    const PSendingService service = createFileSendingService(file, "app");
    service->sendEvent(what("pass"));
    // Waiting for the first sync separates this record from the burst, which must then cause a
    // sync of its own.
    ASSERT_TRUE(waitFor([] { return g_recordFileSyncs.load() == 1; }));
    EXPECT_EQ(fileLines(file).size(), 1u);
    for (int i = 0; i < 500; ++i) service->sendEvent(what("burst"));
    ASSERT_TRUE(waitFor([&] { return fileLines(file).size() == 501; }));
    ASSERT_TRUE(waitFor([] { return g_recordFileSyncs.load() >= 2; }));  // the burst, once drained
  }
  tro::utils::setSyncObserver(nullptr);
  // 1 + 500 + 1: the first record, the burst and the closing "null".
  EXPECT_EQ(fileLines(file).size(), 502u);
  EXPECT_GE(g_recordFileSyncs.load(), 3);  // the first record, the burst (at least once), the last "null"
  // A sync for every record would give about 500. The bound leaves room for a queue that happens
  // to run dry several times during the burst.
  EXPECT_LT(g_recordFileSyncs.load(), 200);
}

TEST(FileSendingService, EightSubmittersEveryLineReadByPython) {
  tro_test::TempDir dir;
  const std::string file = dir.file("records.txt");
  {
    const PSendingService service = createFileSendingService(file, "app");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&service, t] {
        for (int i = 0; i < 200; ++i) {
          Json::Value event = what("burst");
          event["thread"] = t;
          event["i"] = i;
          // A two-byte character, a control character, a quote, a backslash and a stray byte. The
          // script opens the file as ASCII, so a single byte written above 0x7F makes it fail.
          event["text"] = "\xc3\xa9\x01\"\\ \xff";
          event["x"] = 0.1 * i;
          service->sendEvent(event);
        }
      });
    // The submitters use the service by reference, so they have to end before it leaves the scope.
    for (auto& thread : threads) thread.join();
  }
  // Eight threads with 200 records give 1600 distinct pairs. Splitting at newlines adds the "null"
  // line and an empty piece after the last newline, hence 1602.
  const std::string script = dir.write("read.py", R"(
import json, sys
seen = set()
lines = open(sys.argv[1], encoding='ascii').read().split('\n')
assert lines[-1] == '' and lines[-2] == 'null', lines[-2:]
for line in lines[:-2]:
    record = json.loads(line)
    seen.add((record['thread'], record['i']))
sys.exit(0 if len(seen) == 1600 and len(lines) == 1602 else 1)
)");
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + file + "'").c_str()), 0);
}

// The fourth drop comes a minute after the first three, however the output thread is scheduled.
std::atomic<int> g_dropClockCalls{0};
// Calls 0 to 2 return minute 100, later ones minute 101. The first drop is reported at once, the
// second and third fall in the same minute and are only counted, and the fourth reports all three.
// This relies on one clock reading per drop.
std::chrono::steady_clock::time_point steppedDropClock() {
  const int call = g_dropClockCalls++;
  return std::chrono::steady_clock::time_point(std::chrono::minutes(call < 3 ? 100 : 101));
}

// The ERROR lines of the sink, all marked so that the log adapter never sends them back.
std::vector<std::string> dropReports(const tro_test::ScopedLogCapture& log) {
  const auto reports = log.messages(mxlog::ERROR);
  for (const auto& report : reports) EXPECT_EQ(report.rfind(kDisableSendobjectMarker, 0), 0u) << report;
  return reports;
}

// One failing disk: `breakDisk` makes writes fail, `mendDisk` lets them work again.
void checkFailingDisk(const tro_test::PrivateTmpfs& disk, const std::function<void()>& breakDisk,
                      const std::function<void()>& mendDisk) {
  tro_test::ScopedLogCapture log("sendobject-async-base");
  setDropReportClock(&steppedDropClock);
  // Both disk tests use this counter, so each starts again from zero.
  g_dropClockCalls = 0;
  const std::string file = disk.file("_sendobject.txt");
  const auto spy = std::make_shared<sendobject_test::StateSpy>();
  {
    const PSendingService service = createFileSendingService(file, "app");
    service->setStateMonitor(spy);
    service->sendEvent(what("before"));
    // The record must be on disk before the disk breaks, or it would be dropped and counted too.
    ASSERT_TRUE(waitFor([&] { return fileLines(file).size() == 1; }));
    breakDisk();
    Json::Value big = what("big");
    // Larger than the 8192 bytes that the full disk case leaves free, so the write starts but
    // cannot finish.
    big["payload"] = std::string(40000, 'p');
    service->sendEvent(big);
    // Waiting here fixes the first report at exactly one record before the next three are queued.
    ASSERT_TRUE(waitFor([&] { return log.messages(mxlog::ERROR).size() == 1; }));
    service->sendEvent(big);
    service->sendEvent(big);
    service->sendEvent(big);
    ASSERT_TRUE(waitFor([&] { return log.messages(mxlog::ERROR).size() == 2; }));
    mendDisk();
    service->sendEvent(what("after"));
    ASSERT_TRUE(waitFor([&] { return fileLines(file).size() == 2; }));
    // The state is set after the line is written: wait for the monitor to hear it.
    ASSERT_TRUE(waitFor([&] { return spy->heard().size() == 3; }));
    // True on registration, false at the first failed write, true after the first good one. The
    // further failures add nothing, because only changes are passed on.
    EXPECT_EQ(spy->heard(), (std::vector<bool>{true, false, true}));
  }
  setDropReportClock(nullptr);
  const auto reports = dropReports(log);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("; 1 record(s) dropped since the last report"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("; 3 record(s) dropped since the last report"), std::string::npos) << reports[1];
  const auto lines = fileLines(file);
  // None of the four large records left a trace, not even the part that fitted on the full disk.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parseLine(lines[0])["what"].asString(), "before");
  EXPECT_EQ(parseLine(lines[1])["what"].asString(), "after");
  EXPECT_EQ(lines[2], "null");
  EXPECT_EQ(fileText(file).back(), '\n');
}

// A sink that fails on the records marked "throw" and keeps the others.
class ThrowingSink : public AsyncBaseSendingService {
 public:
  ThrowingSink() : AsyncBaseSendingService("app") {}
  // The thread has to stop here, not in the base destructor: by then this send() and the members
  // it uses are gone.
  ~ThrowingSink() override { terminateAndJoin(); }
  std::vector<std::string> delivered() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }

 protected:
  void send(const OutputItem& item, const std::string& text) override {
    // The isObject test comes first because jsoncpp raises an error when a member is looked up in
    // a string or a number.
    if (item.value.isObject() && item.value["what"].asString() == "throw") throw std::runtime_error("cannot render");
    const std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> delivered_;
};

// One record that throws is dropped with one marked ERROR; the thread goes on. With the log adapter
// registered on the same service, the sink's own ERROR does not come back to it as a record.
TEST(FileSendingService, ThrowingRecordIsDroppedAndTheThreadGoesOn) {
  tro_test::ScopedLogCapture log("sendobject-async-base");
  const auto sink = std::make_shared<ThrowingSink>();
  // The sink's own report has priority ERROR, so the threshold lets it pass and only its marker
  // keeps it out.
  const std::shared_ptr<mxlog::ILogListener> adapter = createMxLogAdapter(sink, mxlog::ERROR);
  mxlog::registerListener(adapter);
  sink->sendEvent(what("first"));
  sink->sendEvent(what("throw"));
  sink->sendEvent(what("after"));
  // Two deliveries mean that the throwing record is already behind the thread, so its report has
  // been logged.
  ASSERT_TRUE(waitFor([&] { return sink->delivered().size() == 2; }));
  mxlog::unregisterListener(adapter);
  const auto delivered = sink->delivered();
  EXPECT_EQ(parseLine(delivered[0])["what"].asString(), "first");
  // A report sent back as an event could have taken this place or followed it.
  EXPECT_EQ(parseLine(delivered[1])["what"].asString(), "after");
  const auto reports = dropReports(log);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Exception in OutputThreadProc: cannot render; 1 record(s) dropped"), std::string::npos)
      << reports[0];
}

TEST(FileSendingServiceDisk, ReadOnlyMount) {
  const auto refused = tro_test::withPrivateTmpfs(256 * 1024, [](const tro_test::PrivateTmpfs& disk) {
    // An ASSERT inside a lambda leaves only the lambda: the failure is recorded, but
    // checkFailingDisk carries on.
    checkFailingDisk(disk, [&] { ASSERT_TRUE(disk.setReadOnly(true)); }, [&] { ASSERT_TRUE(disk.setReadOnly(false)); });
  });
  // A returned text means that the private mount was not possible here; the test is then skipped,
  // not failed.
  if (refused) GTEST_SKIP() << *refused;
}

TEST(FileSendingServiceDisk, FullDisk) {
  const auto refused = tro_test::withPrivateTmpfs(256 * 1024, [](const tro_test::PrivateTmpfs& disk) {
    const std::string filler = disk.file("filler");
    checkFailingDisk(
        disk,
        [&] {
          std::ofstream out(filler, std::ios::binary);
          const std::string block(4096, 'f');
          // Flushing each block makes the write that no longer fits fail right here, which ends
          // the loop.
          while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
          }
          out.close();
          // A little room: the large records fail part-way and must be cut back.
          fsys::resize_file(filler, fsys::file_size(filler) - 8192);
        },
        [&] {
          // Gives the space back, so the next small record can be written whole.
          fsys::remove(filler);
        });
  });
  if (refused) GTEST_SKIP() << *refused;
}

}  // namespace
