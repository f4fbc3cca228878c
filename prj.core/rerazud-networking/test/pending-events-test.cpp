// Pending pass events: order, the bound, the file read back by a new queue, damaged files.
#include "rerazud-networking/pending-events.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tro::PendingEvents;

// Gives each test a fresh directory. The queue file in it does not exist until a queue or
// writeFile() creates it, which some tests check.
class PendingEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/pending-events-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/queue";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Reads raw bytes, line feeds and zero bytes included, so two states of the file can be compared
  // exactly. A missing file reads as an empty string.
  std::string fileText() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void writeFile(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Takes the events as a consumer does: look at the front, then pop it by its sequence number.
  // The queue is empty afterwards, so sizes have to be checked before.
  static std::vector<std::string> drain(PendingEvents& queue) {
    std::vector<std::string> out;
    while (const auto event = queue.front()) {
      out.push_back(event->variable + "=" + event->value);
      queue.pop(event->sequence);
    }
    return out;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(PendingEventsTest, EventsComeBackInOrderFromANewQueueOnTheSameFile) {
  {
    PendingEvents queue(path_, 10);
    queue.push({"preEnterEvent", "a"}, "uuid-a");
    // Line feeds inside a value must survive the file, so a reader cannot take them as the end of
    // the record.
    queue.push({"preExitEvent", "line one\nline two\n"});
    queue.push({"newVehiclePre", ""}, {}, true);
    queue.push({"preEnterEvent", "b"}, "uuid-b");
    // Removes the event of pass a before the save, which leaves three for the new queue. The open
    // pass is uuid-b by then, set by the last push.
    queue.pop(queue.front()->sequence);
    queue.save();
  }
  PendingEvents again(path_, 10);
  EXPECT_EQ(again.load(), 3u);
  EXPECT_EQ(again.openPass(), "uuid-b");
  EXPECT_EQ(drain(again), (std::vector<std::string>{"preExitEvent=line one\nline two\n", "newVehiclePre=",
                                                    "preEnterEvent=b"}));
  // The file now holds no events but still the open pass: it is kept apart from the event that
  // opened it, and so outlives its delivery.
  again.save();
  PendingEvents emptied(path_, 10);
  EXPECT_EQ(emptied.load(), 0u);
  EXPECT_EQ(emptied.openPass(), "uuid-b");
}

TEST_F(PendingEventsTest, ThePassEndedOrClearedIsNoLongerOpen) {
  PendingEvents queue(path_, 10);
  queue.push({"preEnterEvent", "a"}, "uuid-a");
  // The last argument marks an event that ends the open pass, so nothing is open until the next
  // enter.
  queue.push({"newVehiclePre", "a"}, {}, true);
  EXPECT_EQ(queue.openPass(), "");
  queue.push({"preEnterEvent", "b"}, "uuid-b");
  queue.save();
  PendingEvents open(path_, 10);
  open.load();
  EXPECT_EQ(open.openPass(), "uuid-b");
  // Clears the pass without any event; like a push, it needs the save below to reach the file.
  queue.clearOpenPass();
  queue.save();
  PendingEvents again(path_, 10);
  again.load();
  EXPECT_EQ(again.openPass(), "");
}

// An event pushed out while it was being handed over is not popped a second time as another.
TEST_F(PendingEventsTest, APopAfterThePushOutLeavesTheNextEvent) {
  PendingEvents queue(path_, 2);
  queue.push({"e", "1"});
  queue.push({"e", "2"});
  const auto taken = queue.front();
  // The bound is 2, so this pushes out event 1, which taken still refers to. The pop below names
  // the sequence of event 1 and must leave event 2, now at the front, alone.
  queue.push({"e", "3"});
  queue.pop(taken->sequence);
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"e=2", "e=3"}));
}

// A change reaches the file with the next save, not before: the producer never waits on the disk.
TEST_F(PendingEventsTest, ChangesReachTheFileWithTheNextSave) {
  PendingEvents queue(path_, 10);
  queue.push({"e", "1"});
  EXPECT_FALSE(std::filesystem::exists(path_));
  queue.save();
  const std::string once = fileText();
  queue.save();
  // Saving an unchanged queue leaves the same bytes.
  EXPECT_EQ(fileText(), once);
  queue.pop(queue.front()->sequence);
  EXPECT_EQ(fileText(), once);
  queue.save();
  // With no events and no open pass only the header line remains; the file itself stays.
  EXPECT_EQ(fileText(), "pending-events 1\n");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".part"));
}

// saveOpenPass writes only when the file's open pass is behind the queue's: after the steps of a
// case (written in full first), the file is rewritten or left as it was.
struct OpenPassCase {
  const char* name;
  // Run in order by apply(); U stands for the uuid of the pass.
  std::vector<std::string> steps;  // "enter U", "exit", "result", "abort U", "pop", "clear", "save"
  // Whether saveOpenPass() has to change the file after these steps.
  bool writes;
};

class SaveOpenPass : public PendingEventsTest, public testing::WithParamInterface<OpenPassCase> {
 protected:
  static void apply(PendingEvents& queue, const std::string& step) {
    // The word after the first space: "enter a" gives "a", while "exit" gives an empty uuid.
    const std::string uuid = step.find(' ') == std::string::npos ? "" : step.substr(step.find(' ') + 1);
    // rfind from position 0 tests for a prefix, since the uuid follows the word in the same
    // string.
    if (step.rfind("enter", 0) == 0) queue.push({"preEnterEvent", uuid}, uuid);
    else if (step == "exit") queue.push({"preExitEvent", "x"});
    else if (step == "result") queue.push({"newVehiclePre", "r"}, {}, true);
    else if (step.rfind("abort", 0) == 0) queue.push({"preAbortEvent", uuid}, {}, true);
    else if (step == "pop") queue.pop(queue.front()->sequence);
    else if (step == "clear") queue.clearOpenPass();
    else if (step == "save") queue.save();
    else FAIL() << "unknown step " << step;
  }
};

TEST_P(SaveOpenPass, WritesOnlyForAChangedOpenPass) {
  PendingEvents queue(path_, 10);
  for (const std::string& step : GetParam().steps) apply(queue, step);
  const std::string before = fileText();
  queue.saveOpenPass();
  // Compares contents. In ExitLeavesItOpen the exit event is not in the file yet, so a needless
  // write would add it and show up here.
  EXPECT_EQ(fileText() != before, GetParam().writes);
  // What it wrote is the whole queue, as save() would have.
  if (GetParam().writes) {
    PendingEvents read(path_, 10);
    read.load();
    EXPECT_EQ(read.size(), queue.size());
    EXPECT_EQ(read.openPass(), queue.openPass());
  }
}

// The outcome depends on the open pass in the file against the one in the queue. In ResultClosesIt
// the file says a and the queue none, so it is written; in AnAcknowledgedEventLeavesItOpen both
// say a, so the popped event alone causes no write. The case names become test names, so they hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOpenPass,
    testing::Values(OpenPassCase{"EnterOpensAPass", {"save", "enter a"}, true},
                    OpenPassCase{"ExitLeavesItOpen", {"enter a", "save", "exit"}, false},
                    OpenPassCase{"AnAcknowledgedEventLeavesItOpen", {"enter a", "exit", "save", "pop"}, false},
                    OpenPassCase{"ResultClosesIt", {"enter a", "exit", "save", "result"}, true},
                    OpenPassCase{"AbortClosesIt", {"enter a", "save", "abort a"}, true},
                    OpenPassCase{"ClearClosesIt", {"enter a", "save", "clear"}, true},
                    OpenPassCase{"ClearWithNothingOpen", {"enter a", "result", "save", "clear"}, false},
                    OpenPassCase{"AResultWithNothingOpen", {"save", "result"}, false},
                    OpenPassCase{"TheNextEnterBeforeTheResultWentOut", {"enter a", "exit", "result", "save", "enter b"}, true},
                    OpenPassCase{"AlreadyWritten", {"enter a", "result", "save"}, false}),
    [](const testing::TestParamInfo<OpenPassCase>& c) { return std::string(c.param.name); });

TEST_F(PendingEventsTest, BeyondTheBoundTheOldestIsPushedOutAndCounted) {
  PendingEvents queue(path_, 2);
  EXPECT_FALSE(queue.push({"e", "1"}));
  EXPECT_FALSE(queue.push({"e", "2"}));
  // Returns the event that had to go, or nothing while there is room, as for the two pushes above.
  const auto out = queue.push({"e", "3"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->value, "1");
  EXPECT_EQ(queue.lost(), 1u);
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"e=2", "e=3"}));
  // A file longer than the bound (written under a larger one) is cut the same way.
  PendingEvents large(path_, 5);
  for (const char* v : {"a", "b", "c", "d"}) large.push({"e", v});
  large.save();
  PendingEvents small(path_, 3);
  // Four events are in the file and the bound is 3: load() returns the 3 it kept, and the dropped
  // "a" counts as lost.
  EXPECT_EQ(small.load(), 3u);
  EXPECT_EQ(small.lost(), 1u);
  EXPECT_EQ(drain(small), (std::vector<std::string>{"e=b", "e=c", "e=d"}));
}

TEST_F(PendingEventsTest, AMissingFileIsAnEmptyQueueAndAnEmptyPathKeepsNoFile) {
  PendingEvents missing(path_, 10);
  EXPECT_EQ(missing.load(), 0u);
  // Loading alone must not create the file.
  EXPECT_FALSE(std::filesystem::exists(path_));
  PendingEvents memory("", 10);
  memory.push({"e", "1"});
  memory.save();
  EXPECT_EQ(memory.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

struct DamagedCase {
  const char* name;
  std::string text;
  // The surviving events in the form drain() gives them, variable=value.
  std::vector<std::string> kept;
  const char* open;
};

class PendingEventsDamaged : public PendingEventsTest, public testing::WithParamInterface<DamagedCase> {};

// Whatever the file holds, the queue keeps the whole records before the damage, drops the rest
// and writes the file again so that the next start reads it clean.
TEST_P(PendingEventsDamaged, KeepsTheWholeRecordsBeforeTheDamage) {
  const DamagedCase& c = GetParam();
  writeFile(c.text);
  PendingEvents queue(path_, 10);
  EXPECT_EQ(queue.load(), c.kept.size());
  EXPECT_EQ(queue.openPass(), c.open);
  // Nothing called save(), so this second queue shows that load() itself has repaired the file. It
  // reads before the drain below, though pops would not reach the file without a save anyway.
  PendingEvents reread(path_, 10);
  EXPECT_EQ(reread.load(), c.kept.size());
  EXPECT_EQ(drain(queue), c.kept);
  const std::string header = "pending-events 1\n";
  // Holds for an empty or foreign file too: loading leaves one that starts with the header.
  EXPECT_EQ(fileText().compare(0, header.size(), header), 0);
}

// An event line gives the byte lengths of variable and value, then both follow without a
// separator, closed by a line feed: "event 1 1" with "ea" is e=a. In TruncatedValue 1 + 3 = 4
// bytes are announced but only 3 are left, so the record is dropped. ZeroByteInText passes its
// length, 17 + 10 + 5 = 32, because a plain literal would end at the zero byte.
const DamagedCase kDamaged[] = {
    {"Empty", "", {}, ""},
    {"NotOurs", "hello world\n", {}, ""},
    {"HeaderOnly", "pending-events 1\n", {}, ""},
    {"TruncatedValue", "pending-events 1\nevent 1 3\nea\n", {}, ""},
    {"TruncatedAfterOne", "pending-events 1\nevent 1 1\nea\nevent 1 5\neab", {"e=a"}, ""},
    {"LengthNotANumber", "pending-events 1\nevent 1 1\nea\nevent x 1\nea\n", {"e=a"}, ""},
    {"HugeLength", "pending-events 1\nevent 1 99999999999999999999\nea\n", {}, ""},
    {"NoLineFeedAfterText", "pending-events 1\nevent 1 1\neaXevent 1 1\neb\n", {}, ""},
    {"ExtraWordsInCounts", "pending-events 1\nevent 1 1 7\nea\n", {}, ""},
    {"NegativeLength", "pending-events 1\nevent -1 1\nea\n", {}, ""},
    {"OpenTruncated", "pending-events 1\nopen 9\nabc", {}, ""},
    {"OpenThenEvents", "pending-events 1\nopen 3\nabc\nevent 1 1\nea\n", {"e=a"}, "abc"},
    {"ZeroByteInText", std::string("pending-events 1\nevent 1 3\nea\0b\n", 32), {std::string("e=a\0b", 5)}, ""},
};

INSTANTIATE_TEST_SUITE_P(Files, PendingEventsDamaged, testing::ValuesIn(kDamaged),
                         [](const testing::TestParamInfo<DamagedCase>& p) { return std::string(p.param.name); });

}  // namespace
