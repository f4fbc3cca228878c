// The vehicle log builder: every edge case as a row of a lane script (the pipeline's metadata
// reaching the recorder one frame late), with the saved files loaded back.
#include "rerazud-output/vehiclelog-builder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "rovadezazada/json-forms.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "utils/file-writing.h"

namespace {

// The pipeline's metadata and a recorder that sees it one frame late.
class LaneScript {
 public:
  // The builder is held by reference, so it must outlive the script. The calls below only record
  // what is to happen; nothing reaches the builder before `run`.
  LaneScript(tro::VehicleLogBuilder& builder, std::string dir) : builder_(builder), dir_(std::move(dir)) {}

  // A change made at frame p is applied after that frame's push, so the builder first sees it in
  // the push of p + 1. With `enter(10)` the push of frame 11 shows it, and the record's `in` is 11
  // - 1 = 10.
  void enter(int p) { at(p, [p](Json::Value& m) { m["last_enter"] = p; }); }
  void exit(int p) {
    at(p, [p](Json::Value& m) {
      Json::Value exit(Json::objectValue);
      exit["uuid"] = "u";
      exit["f"] = p;
      m["last_v_exit"] = exit;
    });
  }
  // `f` is the frame the result names for itself, and a negative value means p. `result(26, v,
  // 20)` reaches the builder in the push of frame 27 but says 20, and 20 is the `out` expected.
  // The vehicle is captured by value, so a script's local may be gone by the time `run` applies
  // it.
  void result(int p, const tro::Vehicle& v, int f = -1) {
    at(p, [v, p, f](Json::Value& m) {
      m["last_v_result"] = asJsonValue(v);
      m["last_v_result"]["f"] = f < 0 ? p : f;
    });
  }
  // Writes a raw value, for metadata the other calls cannot produce. The key is kept as a pointer,
  // so it has to stay valid until `run` ends; the scripts pass string literals.
  void set(int p, const char* key, Json::Value value) {
    at(p, [key, value](Json::Value& m) { m[key] = value; });
  }
  // Period operations happen before the frame p is pushed; `numberFrom` starts the recorder's
  // numbering at that frame again (a new video file), else it runs on.
  void begin(int p, const std::string& name) { periodOps_[p].push_back({0, name}); }
  // Operation codes: 0 is `begin`, 1 is `restart` with the numbering running on, 2 is `restart`
  // with the numbering beginning again, 3 is `fflush`. `run` decodes the same numbers, so the two
  // must change together.
  void restart(int p, const std::string& name, bool renumber) { periodOps_[p].push_back({renumber ? 2 : 1, name}); }
  void fflush(int p) { periodOps_[p].push_back({3, ""}); }

  // Runs pipeline frames 0..last; recorder frame n = p - base.
  void run(int last) {
    // One object lives through the whole run and its keys stay until overwritten. The builder is
    // therefore handed the same `last_enter` frame after frame, and the rows expect one record
    // from it, not one per push.
    Json::Value meta(Json::objectValue);
    int base = 0;
    for (int p = 0; p <= last; ++p) {
      // Operations come before the push, in script order, so a period begun at p already includes
      // frame p.
      for (const auto& [op, name] : periodOps_[p]) {
        if (op == 0) builder_.begin(dir_ + "/" + name);
        if (op == 1 || op == 2) builder_.restart(dir_ + "/" + name);
        // From here frame p is numbered 0. After a restart at 15, an enter at frame 10 lies at 10
        // - 15 = -5 in the new numbering.
        if (op == 2) base = p;
        if (op == 3) builder_.fflush();
      }
      // Pushing before applying this frame's changes is what makes the one-frame delay. With the
      // two lines swapped, the expected numbers in the table would no longer fit.
      builder_.push(meta, p - base);  // what the pipeline left after the frame before
      for (const auto& change : changes_[p]) change(meta);
    }
  }

 private:
  // Several changes on one frame are kept in script order, but the next push shows just their
  // combined end state.
  void at(int p, std::function<void(Json::Value&)> change) { changes_[p].push_back(std::move(change)); }
  tro::VehicleLogBuilder& builder_;
  std::string dir_;
  // Keyed by pipeline frame, not by the recorder's number, so a renumbering restart does not move
  // the changes scripted after it.
  std::map<int, std::vector<std::function<void(Json::Value&)>>> changes_;
  std::map<int, std::vector<std::pair<int, std::string>>> periodOps_;
};

// The tailgating fields keep their defaults, so a row that wants a pair has to fill them in
// itself.
tro::Vehicle classified(int type, int wheels) {
  tro::Vehicle v;
  v.type = type;
  v.wheels = wheels;
  return v;
}

// One vehicle as read back from a saved file. `preOut` is -1 when the file has none, and
// `tailgater` tells whether the label of that name is present.
struct Listed {
  int in, preOut, out, type;
  bool tailgater;
  bool operator==(const Listed&) const = default;
};

// Lets gtest print the records of a failed comparison in readable form.
std::ostream& operator<<(std::ostream& out, const Listed& l) {
  return out << "[" << l.in << " " << l.preOut << " " << l.out << " t" << l.type << (l.tailgater ? " tg" : "") << "]";
}

// `files` is the complete directory listing expected after the run as well as the contents, so a
// stray file fails the case too.
struct BuilderCase {
  const char* name;
  std::function<void(LaneScript&)> script;
  int lastFrame;
  std::map<std::string, std::vector<Listed>> files;  // file name without "_vehicles.xml"
};

// Built on the first call and kept for the life of the process, so the reference stays valid while
// the parameterised tests index into it.
const std::vector<BuilderCase>& builderCases() {
  static const std::vector<BuilderCase> cases = {
      {"one pass",
       [](LaneScript& s) {
         // The plain case to read the others by: the changes are seen in the pushes of 11, 21 and
         // 23, and less one frame each that gives 10, 20 and 22.
         s.begin(0, "a");
         s.enter(10), s.exit(20), s.result(22, classified(3, 2));
         s.fflush(30);
       },
       30, {{"a", {{10, 20, 22, 3, false}}}}},
      {"exit and result on one frame",
       [](LaneScript& s) {
         // Both changes arrive in the push of frame 21, so the builder has to take the exit and
         // its result from a single frame.
         s.begin(0, "a");
         s.enter(10), s.exit(20), s.result(20, classified(1, 2));
         s.fflush(30);
       },
       30, {{"a", {{10, 20, 20, 1, false}}}}},
      // The exit work runs beside the frames: the result names its exit frame and comes later.
      {"result seen frames after its exit frame",
       [](LaneScript& s) {
         s.begin(0, "a");
         s.enter(10), s.exit(20), s.result(26, classified(3, 2), 20);
         s.fflush(30);
       },
       30, {{"a", {{10, 20, 20, 3, false}}}}},
      {"late result and the next enter on one frame",
       [](LaneScript& s) {
         // The push of frame 30 carries the result of the first pass and the enter of the second
         // together. The old pass must be closed with its own frames, out 20, before the new one
         // opens at 29.
         s.begin(0, "a");
         s.enter(10), s.exit(20), s.result(29, classified(3, 2), 20);
         s.enter(29), s.exit(35), s.result(38, classified(5, 4), 35);
         s.fflush(45);
       },
       45, {{"a", {{10, 20, 20, 3, false}, {29, 35, 35, 5, false}}}}},
      // The next enter right after the exit frame: the recorder's frame carries all three; the
      // second pass begins on the frame after the first one's exit.
      {"exit, its result and the next enter on one frame",
       [](LaneScript& s) {
         // `last_enter` is set by hand because `enter(20)` would store 20, while this row needs
         // the value 21 to arrive together with the exit and the result of frame 20.
         s.begin(0, "a");
         s.enter(10), s.exit(20), s.result(20, classified(3, 2), 20), s.set(20, "last_enter", 21);
         s.exit(30), s.result(33, classified(1, 2), 30);
         s.fflush(40);
       },
       40, {{"a", {{10, 20, 20, 3, false}, {21, 30, 30, 1, false}}}}},
      {"late tailgating result split at its border",
       [](LaneScript& s) {
         // The border is the first frame of the second vehicle: the pair becomes 10..19 with type
         // 1 and 20..30 with type 2. Both records keep the pre-out of the whole pass, 30.
         tro::Vehicle v = classified(2, 2);
         v.tgFirstType = 1, v.tgFirstWheels = 2, v.tgSecondType = 2, v.tgSecondWheels = 2, v.tgBorderFrame = 20;
         s.begin(0, "a");
         s.enter(10), s.exit(30), s.result(36, v, 30);
         s.fflush(40);
       },
       40, {{"a", {{10, 30, 19, 1, true}, {20, 30, 30, 2, true}}}}},
      {"late result carried over a restart that numbers again",
       [](LaneScript& s) {
         // Frame 22 becomes number 0, so the enter moves to 10 - 22 = -12 and the result's frame
         // to 20 - 22 = -2. The pass goes to the period in which its result was seen, which leaves
         // "a" empty.
         s.begin(0, "a");
         s.enter(10), s.exit(20);
         s.restart(22, "b", true);
         s.result(25, classified(1, 2), 20);
         s.fflush(30);
       },
       30, {{"a", {}}, {"b", {{-12, -1, -2, 1, false}}}}},  // a pre-out before the file's frames is not written
      {"tailgating pair",
       [](LaneScript& s) {
         // Here the result names its own frame, 31, so the second record ends at 31 while the
         // pre-out stays at the exit frame, 30.
         tro::Vehicle v = classified(2, 2);
         v.tgFirstType = 1, v.tgFirstWheels = 2, v.tgSecondType = 2, v.tgSecondWheels = 2, v.tgBorderFrame = 20;
         s.begin(0, "a");
         s.enter(10), s.exit(30), s.result(31, v);
         s.fflush(40);
       },
       40, {{"a", {{10, 30, 19, 1, true}, {20, 30, 31, 2, true}}}}},
      {"border outside the pass: one record",
       [](LaneScript& s) {
         // Border 5 lies before the enter at 10, so splitting would give a first vehicle ending
         // before it began. The pass stays whole with the result's type 2, yet still carries the
         // tailgater label.
         tro::Vehicle v = classified(2, 2);
         v.tgFirstType = 1, v.tgSecondType = 2, v.tgBorderFrame = 5;
         s.begin(0, "a");
         s.enter(10), s.exit(30), s.result(31, v);
         s.fflush(40);
       },
       40, {{"a", {{10, 30, 31, 2, true}}}}},
      {"second vehicle of a result not listed again",
       [](LaneScript& s) {
         // The first result closes the pass. The one at 23 differs in type and wheels but has no
         // open pass to belong to, so type 4 must not appear.
         s.begin(0, "a");
         s.enter(10), s.exit(20), s.result(22, classified(1, 2)), s.result(23, classified(4, 3), 22);
         s.enter(30), s.exit(40), s.result(41, classified(5, 5));
         s.fflush(50);
       },
       50, {{"a", {{10, 20, 22, 1, false}, {30, 40, 41, 5, false}}}}},
      {"enter before begin",
       [](LaneScript& s) {
         // Frames 0 to 14 are pushed with no period begun. `begin` does not take over the pass
         // that is under way, so its exit and result list nothing, and the first record is the
         // pass entered at 30.
         s.enter(10);
         s.begin(15, "a");
         s.exit(20), s.result(22, classified(1, 2));
         s.enter(30), s.exit(40), s.result(41, classified(2, 2));
         s.fflush(50);
       },
       50, {{"a", {{30, 40, 41, 2, false}}}}},
      {"empty period's file", [](LaneScript& s) { s.begin(0, "a"), s.fflush(5); }, 5, {{"a", {}}}},
      {"pass carried over restart, numbering runs on",
       [](LaneScript& s) {
         // Unlike `begin`, `restart` keeps the open pass. It is listed in "b" with unchanged frame
         // numbers, and "a" is still written, with no vehicles.
         s.begin(0, "a");
         s.enter(10);
         s.restart(15, "b", false);
         s.exit(20), s.result(22, classified(1, 2));
         s.fflush(30);
       },
       30, {{"a", {}}, {"b", {{10, 20, 22, 1, false}}}}},
      {"pass carried over restart, numbering begins again",
       [](LaneScript& s) {
         // The same pass as in the row before, shifted by the restart frame: 10 - 15 = -5, 20 - 15
         // = 5 and 22 - 15 = 7.
         s.begin(0, "a");
         s.enter(10);
         s.restart(15, "b", true);
         s.exit(20), s.result(22, classified(1, 2));
         s.fflush(30);
       },
       30, {{"a", {}}, {"b", {{-5, 5, 7, 1, false}}}}},
      {"metadata of another form counts as absent",
       [](LaneScript& s) {
         // A string where a frame number belongs and a number where an object belongs must neither
         // open a pass nor throw. The proper values written later then work as usual.
         s.begin(0, "a");
         s.set(5, "last_enter", "seven");
         s.set(6, "last_v_exit", 3);
         s.enter(10), s.exit(20), s.result(22, classified(1, 2));
         s.fflush(30);
       },
       30, {{"a", {{10, 20, 22, 1, false}}}}},
      {"unreadable result skipped, next pass listed",
       [](LaneScript& s) {
         // The type is a string, so the vehicle cannot be read and the pass entered at 10 is lost.
         // The row checks that the builder is not left stuck with it when the next enter comes.
         s.begin(0, "a");
         s.enter(10), s.exit(20);
         Json::Value bad(Json::objectValue);
         bad["type"] = "car";
         bad["f"] = 22;
         s.set(22, "last_v_result", bad);
         s.enter(30), s.exit(40), s.result(41, classified(2, 2));
         s.fflush(50);
       },
       50, {{"a", {{30, 40, 41, 2, false}}}}},
  };
  return cases;
}

// The parameter is an index into `builderCases()`, so gtest's own output shows just a number; the
// trace in the test body adds the row's name.
class VehicleLogBuilderCases : public testing::TestWithParam<size_t> {};

TEST_P(VehicleLogBuilderCases, ListsThePasses) {
  const BuilderCase& c = builderCases()[GetParam()];
  SCOPED_TRACE(c.name);
  tro_test::TempDir dir;
  tro::VehicleLogBuilder builder;
  LaneScript script(builder, dir.path().string());
  c.script(script);
  EXPECT_NO_THROW(script.run(c.lastFrame));
  std::set<std::string> found;
  // Collected before the contents are checked and compared at the end, which catches leftover
  // temporary files and logs under unexpected names.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) found.insert(entry.path().filename().string());
  std::set<std::string> expectedNames;
  for (const auto& [name, listed] : c.files) {
    expectedNames.insert(name + "_vehicles.xml");
    VehicleLog log;
    ASSERT_TRUE(log.load(dir.file(name + "_vehicles.xml").c_str())) << name;
    std::vector<Listed> got;
    for (const auto& v : log.vehicles)
      got.push_back(Listed{v.frameIn, v.framePreOut, v.frameOut, v.type, v.labels.count("tailgater") > 0});
    EXPECT_EQ(got, listed) << name;
  }
  EXPECT_EQ(found, expectedNames);
}

// The range excludes its end and is taken from the table's size, so a new row is run without a
// change here.
INSTANTIATE_TEST_SUITE_P(Table, VehicleLogBuilderCases, testing::Range<size_t>(0, builderCases().size()));

TEST(VehicleLogBuilderFailures, SaveFailureIsReportedAndTriedAgainAtTheNextFflush) {
  tro_test::TempDir dir;
  // A regular file stands where the output directory should be, so no path below it can be opened,
  // whatever rights the test runs with.
  const std::string blocked = dir.write("blocked", "");
  tro_test::ScopedLogCapture log("VehicleLogBuilder");
  tro::VehicleLogBuilder builder;
  LaneScript script(builder, blocked);
  script.begin(0, "a");
  script.enter(10), script.exit(20), script.result(22, classified(1, 2));
  script.run(30);
  // Ends the period while its pass is still unsaved. The log has to move to the waiting list, and
  // the log output must still hold a single ERROR.
  builder.restart(blocked + "/b");
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Unable to save 1 vehicles to " + blocked + "/a_vehicles.xml"});
  EXPECT_EQ(builder.waitingLogs(), 1u);
  std::filesystem::remove(blocked);
  // The same path is now a real directory, so the next `fflush` can write both the waiting log and
  // the current, empty one.
  std::filesystem::create_directory(blocked);
  builder.fflush();
  EXPECT_EQ(builder.waitingLogs(), 0u);
  VehicleLog a, b;
  ASSERT_TRUE(a.load((blocked + "/a_vehicles.xml").c_str()));
  EXPECT_EQ(a.vehicles.size(), 1u);
  ASSERT_TRUE(b.load((blocked + "/b_vehicles.xml").c_str()));
  EXPECT_TRUE(b.vehicles.empty());
}

// The single -1 stands for a file that is missing or does not load, which keeps it apart from an
// empty list, the answer for a readable log without vehicles.
std::vector<int> listedTypes(const std::string& path) {
  VehicleLog log;
  if (!log.load(path.c_str())) return {-1};
  std::vector<int> types;
  for (const auto& v : log.vehicles) types.push_back(v.type);
  return types;
}

// One pass as the recorder sees it: enter, exit four frames later, the result one frame after.
void listPass(tro::VehicleLogBuilder& builder, Json::Value& meta, int& frame, int enter, int type) {
  // `frame` belongs to the caller and runs on from pass to pass, so `enter` must not lie behind
  // it, or the enter is never written. Called with 10 the loop stops at 18, and the next pass may
  // enter there or later.
  for (; frame < enter + 8; ++frame) {
    if (frame == enter) meta["last_enter"] = frame;
    if (frame == enter + 4) meta["last_v_exit"]["f"] = frame;
    if (frame == enter + 5) {
      meta["last_v_result"] = asJsonValue(classified(type, 2));
      meta["last_v_result"]["f"] = frame;
    }
    // Here the change is made before the push of the same frame, without `LaneScript`'s delay. The
    // last two pushes repeat the finished pass unchanged, and it must not be listed again.
    builder.push(meta, frame);
  }
}

// The counters are shared by the whole process, so a test has to zero them before it counts.
std::atomic<int> g_fileSyncs{0};
std::atomic<int> g_directorySyncs{0};
void countSync(tro::utils::SyncKind kind, const std::string&) {
  (kind == tro::utils::SyncKind::File ? g_fileSyncs : g_directorySyncs)++;
}

// Each listed pass is on disk, synced, before the period ends: the file holds the passes so far,
// under the name its first write took (a name taken before the period began gives "-2", which
// later writes and the period's end replace).
TEST(VehicleLogBuilderSaving, EveryListedPassIsOnDiskAtOnce) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "name taken" : "name free");
    tro_test::TempDir dir;
    if (taken) dir.write("a_vehicles.xml", "an earlier run's");
    const std::string file = dir.file(taken ? "a_vehicles-2.xml" : "a_vehicles.xml");
    tro::VehicleLogBuilder builder;
    Json::Value meta(Json::objectValue);
    builder.begin(dir.file("a"));
    const auto pass = [&](int enter, int type, int& frame) { listPass(builder, meta, frame, enter, type); };
    // Installed after `begin`, so the counts cover just the first pass: one sync for the file's
    // contents and one for the directory, without which a new name may be lost in a power cut.
    tro::utils::setSyncObserver(countSync);
    g_fileSyncs = 0;
    g_directorySyncs = 0;
    int frame = 0;
    pass(10, 3, frame);
    // `EXPECT` rather than `ASSERT`, since an early return would leave the observer installed for
    // the tests that follow.
    EXPECT_EQ(g_fileSyncs.load(), 1);
    EXPECT_EQ(g_directorySyncs.load(), 1);
    tro::utils::setSyncObserver(nullptr);
    EXPECT_EQ(listedTypes(file), std::vector<int>{3});
    pass(30, 5, frame);
    EXPECT_EQ(listedTypes(file), (std::vector<int>{3, 5}));
    builder.fflush();
    EXPECT_EQ(listedTypes(file), (std::vector<int>{3, 5}));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    const std::set<std::string> expected =
        taken ? std::set<std::string>{"a_vehicles.xml", "a_vehicles-2.xml"} : std::set<std::string>{"a_vehicles.xml"};
    // No temporary file may remain, and the writes after the first must not have moved on to
    // another name.
    EXPECT_EQ(names, expected);
  }
}

// A write that fails tells the owner why at every pass, not only at the period's end; the log
// ERRORs once, and the pass is written with the rest once the location takes writes again.
TEST(VehicleLogBuilderFailures, EveryFailedWriteIsReportedToTheOwner) {
  tro_test::TempDir dir;
  const std::string blocked = dir.write("blocked", "");
  tro_test::ScopedLogCapture log("VehicleLogBuilder");
  tro::VehicleLogBuilder builder;
  std::vector<std::string> reasons;
  builder.setFailureHandler([&](const std::string& reason) { reasons.push_back(reason); });
  LaneScript script(builder, blocked);
  script.begin(0, "a");
  script.enter(10), script.exit(20), script.result(22, classified(1, 2));
  script.enter(30), script.exit(40), script.result(41, classified(2, 3));
  script.run(50);
  // Both passes fail to be written, and each gives one reason. `ASSERT` guards the loop below,
  // which would pass without checking anything on an empty list.
  ASSERT_EQ(reasons.size(), 2u);
  for (const std::string& reason : reasons) EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;
  // The single ERROR dates from the first failure, when one vehicle was waiting; the second pass
  // reaches the handler but not the log.
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Unable to save 1 vehicles to " + blocked + "/a_vehicles.xml"});
  std::filesystem::remove(blocked);
  std::filesystem::create_directory(blocked);
  builder.fflush();
  // A write that succeeds must not call the failure handler, so the count stays at two.
  EXPECT_EQ(reasons.size(), 2u);
  EXPECT_EQ(listedTypes(blocked + "/a_vehicles.xml"), (std::vector<int>{1, 2}));
}

// A lane runs for weeks with periods of thousands of passes: what is on disk is not kept again in
// memory, so the builder's memory does not grow with the period.
TEST(VehicleLogBuilderSaving, APassOnDiskIsNotKeptInMemory) {
  tro_test::TempDir dir;
  tro::VehicleLogBuilder builder;
  Json::Value meta(Json::objectValue);
  builder.begin(dir.file("a"));
  int frame = 0;
  std::vector<int> types;
  const auto passes = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // Types run 1, 2, 3, 4, 5 and begin again, so a lost or swapped record shows in the final
      // comparison.
      types.push_back(1 + static_cast<int>(types.size()) % 5);
      listPass(builder, meta, frame, frame + 2, types.back());
    }
  };
  // A warm-up, so that buffers which grow once and are then reused do not count as growth in the
  // measurement.
  passes(50);
  // Bytes handed out by malloc and not yet freed. Temporary memory released during a write does
  // not show, only what is still held.
  const auto before = static_cast<long long>(mallinfo2().uordblks);
  passes(400);
  const auto after = static_cast<long long>(mallinfo2().uordblks);
  // 400 vehicle records alone would hold over 170 KB.
  EXPECT_LT(after - before, 48 * 1024);
  // The count covers the whole period even though the records themselves are no longer held.
  EXPECT_EQ(builder.listed(), 450u);
  builder.fflush();
  EXPECT_EQ(listedTypes(dir.file("a_vehicles.xml")), types);
}

// The builder adds each pass to the file it wrote. When that file is no longer the one it wrote
// (edited, removed), it is left alone and the later passes go to a file of their own.
TEST(VehicleLogBuilderSaving, AFileChangedBySomeoneElseIsLeftAlone) {
  // `change` is done to the file between the first pass and the second; `files` is what the
  // directory must hold in the end.
  struct Change {
    const char* name;
    std::function<void(const std::string& file)> change;
    std::map<std::string, std::vector<int>> files;  // name: the types listed in it (-1: not a log)
    const char* error;
  };
  const std::vector<Change> changes = {
      {"edited", [](const std::string& file) { std::ofstream(file) << "<vehicle_log><vehicle in=\"1\""; },
       {{"a_vehicles.xml", {-1}}, {"a_vehicles-2.xml", {5, 6}}}, "does not end as it was written; its 1 later vehicles go to a new file"},
      {"removed", [](const std::string& file) { std::filesystem::remove(file); },
       {{"a_vehicles.xml", {5, 6}}}, "No such file or directory; its 1 later vehicles go to a new file"},
  };
  // An edited file keeps its name, so passes 5 and 6 go to "-2". A removed file leaves its name
  // free, and they take it; pass 3 went with the old file and is not written again.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    tro_test::TempDir dir;
    tro_test::ScopedLogCapture log("VehicleLogBuilder");
    tro::VehicleLogBuilder builder;
    Json::Value meta(Json::objectValue);
    builder.begin(dir.file("a"));
    int frame = 0;
    listPass(builder, meta, frame, 10, 3);
    c.change(dir.file("a_vehicles.xml"));
    listPass(builder, meta, frame, 30, 5);
    listPass(builder, meta, frame, 50, 6);
    builder.fflush();
    std::map<std::string, std::vector<int>> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      found[entry.path().filename().string()] = listedTypes(entry.path().string());
    EXPECT_EQ(found, c.files);
    const auto errors = log.messages(mxlog::ERROR);
    // Two passes follow the change but one ERROR is expected: once the new file is taken, the last
    // pass is simply added to it.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
}

// Passes listed while the period's file cannot be replaced wait in memory and are added, in
// order, by the next write that succeeds; the file keeps the passes it had meanwhile.
TEST(VehicleLogBuilderFailures, PassesThatCouldNotBeAddedAreAddedByTheNextWrite) {
  tro_test::TempDir dir;
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  tro_test::ScopedLogCapture log("VehicleLogBuilder");
  tro::VehicleLogBuilder builder;
  std::vector<std::string> reasons;
  builder.setFailureHandler([&](const std::string& reason) { reasons.push_back(reason); });
  Json::Value meta(Json::objectValue);
  builder.begin(out + "/a");
  int frame = 0;
  listPass(builder, meta, frame, 10, 3);
  // Moving the directory away keeps the first file intact, and the regular file put in its place
  // makes the next two writes fail.
  std::filesystem::rename(out, dir.file("away"));
  dir.write("out", "");
  listPass(builder, meta, frame, 30, 5);
  listPass(builder, meta, frame, 50, 6);
  // One reason for each pass that could not be added, none for the first, which was written.
  EXPECT_EQ(reasons.size(), 2u);
  std::filesystem::remove(out);
  std::filesystem::rename(dir.file("away"), out);
  EXPECT_EQ(listedTypes(out + "/a_vehicles.xml"), std::vector<int>{3});
  builder.fflush();
  EXPECT_EQ(reasons.size(), 2u);
  EXPECT_EQ(listedTypes(out + "/a_vehicles.xml"), (std::vector<int>{3, 5, 6}));
  // Exactly one entry: the waiting passes went into the existing file, with no second log and no
  // temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1);
}

TEST(VehicleLogBuilderFailures, UnreadableResultIsNamedByItsFrame) {
  tro_test::TempDir dir;
  tro_test::ScopedLogCapture log("VehicleLogBuilder");
  tro::VehicleLogBuilder builder;
  LaneScript script(builder, dir.path().string());
  script.begin(0, "a");
  script.enter(10), script.exit(20);
  Json::Value bad(Json::objectValue);
  bad["type"] = "car";
  bad["f"] = 20;
  // Set at frame 20, so it is first read in the push of 21, the frame the message must name. The
  // bad value stays in the metadata up to frame 25, yet one ERROR is expected.
  script.set(20, "last_v_result", bad);
  EXPECT_NO_THROW(script.run(25));
  const auto errors = log.messages(mxlog::ERROR);
  ASSERT_EQ(errors.size(), 1u);
  // Searching backwards from position 0 can match just at the start, so this is a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(errors[0].rfind("frame 21: the result's vehicle cannot be read", 0), 0u) << errors[0];
  EXPECT_TRUE(builder.listed() == 0u);
}

TEST(VehicleLogBuilderFailures, AtMostSixteenLogsWait) {
  tro_test::TempDir dir;
  const std::string blocked = dir.write("blocked", "");
  tro_test::ScopedLogCapture log("VehicleLogBuilder");
  tro::VehicleLogBuilder builder;
  builder.begin(blocked + "/p0");
  // Each restart ends a period that cannot be saved: p0 to p19 want to wait while p20 is current.
  // That is more than the limit, so the oldest, p0, has to go, and even a log with no vehicles
  // takes up a place.
  for (int i = 1; i <= 20; ++i) builder.restart(blocked + "/p" + std::to_string(i));
  EXPECT_EQ(builder.waitingLogs(), tro::VehicleLogBuilder::kMaxWaitingLogs);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Dropping 0 vehicles of " + blocked + "/p0_vehicles.xml"));
}

}  // namespace
