/*
 * Runs the bridge between the left and right programs of an axis over a real shared memory object,
 * and checks what each side reads, logs or throws. A test takes an Axis for names of its own,
 * starts bridges in this process through Program, and where a second process matters starts the
 * peer program and waits for the line it prints before going on. Raw helpers read and overwrite
 * the object's bytes to set up what a stale or foreign run leaves. Tests of warning intervals move
 * a clock by hand, while the age of a record is judged by real local time.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/interprocess/exceptions.hpp>

#include "bridge-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/process.h"

namespace {

using namespace bridge_test;
using namespace std::chrono_literals;
using Sensors = tro::PassDetectorSensors;

// A location of its own for each test, and the objects it used removed afterwards.
class Axis {
 public:
  // The process id keeps parallel runs of the test binary apart, and the counter keeps apart the
  // tests inside one run.
  Axis() : location_("t67-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)) {}
  ~Axis() {
    // Unlinking a name that was never created just fails, so a test that uses only axis 1 needs
    // nothing special. Only the name goes: a program still attached keeps its mapping.
    for (const char* axis : {"1", "2"}) ::shm_unlink(objectName(location_, axis).c_str());
  }
  const std::string& location() const { return location_; }
  std::string name(const std::string& axis = "1") const { return objectName(location_, axis); }
  tro_test::ChildProcess peer(const std::string& side, const std::string& mode, const std::string& ms = "",
                              const std::string& axis = "1") const {
    std::vector<std::string> argv{AXIS_BRIDGE_PEER, location_, axis, side, mode};
    // An empty ms is left out, not passed as an empty argument; the peer accepts "hold" only when
    // this sixth argument is there.
    if (!ms.empty()) argv.push_back(ms);
    return tro_test::ChildProcess(argv);
  }

 private:
  static inline std::atomic<int> counter_{0};
  std::string location_;
};

// One program of an axis inside the test process. The tree is declared before the bridge, so it is
// built first and outlives the bridge that was given its services. init() is left to the test,
// which may change settings before it or expect it to throw.
struct Program {
  Program(const Axis& axis, const std::string& side, const std::string& axisName = "1",
          tro::AxisCoreBridgeImpl::Clock clock = [] { return std::chrono::steady_clock::now(); })
      : tree(axis.location(), axisName, side), bridge(std::move(clock)) {}
  int init() { return bridge.init(tree.services()); }
  BridgeTree tree;
  tro::AxisCoreBridgeImpl bridge;
};

TEST(AxisCoreBridge, ExceptionTextsForInitTwiceAndUseBeforeInit) {
  Axis axis;
  Program program(axis, "left");
  // Turns the outcome of a call into text, so that a call that does not throw shows up as a
  // readable mismatch. An exception of another type is not caught and fails the test.
  const auto text = [](const auto& call) {
    try {
      call();
    } catch (const tro::AxisCoreBridgeException& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(text([&] { program.bridge.publish_my_sensors({}); }), "AxisCoreBridge error: null AxisCoreBridgeSharedData");
  EXPECT_EQ(text([&] { program.bridge.get_both_sensors(1); }), "AxisCoreBridge error: null AxisCoreBridgeSharedData");
  ASSERT_EQ(program.init(), 0);
  EXPECT_EQ(text([&] { program.init(); }), "AxisCoreBridge error: subsystems initialization failed");
}

// Leaves out one key at a time. The tree is filled by hand because BridgeTree sets all four keys.
TEST(AxisCoreBridge, MissingMandatoryKeysGiveThePropertyError) {
  for (const char* key : {"core.instance.axis", "lane.lane-id", "lane.location-id", "core.instance.side"}) {
    Axis axis;
    mxprops::PTree tree;
    const auto config = tree.root("").getSubtree("config");
    const std::vector<std::pair<std::string, std::string>> all = {
        {"core.instance.axis", "1"}, {"lane.lane-id", "4"}, {"lane.location-id", axis.location()}, {"core.instance.side", "left"}};
    for (const auto& [k, v] : all)
      if (k != key) config.set(k, v);
    const auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, tree.root("").getSubtree("data"),
                                                                        tree.root("").getSubtree("data"),
                                                                        std::make_shared<tbf::ObjectRegistry>());
    tro::AxisCoreBridgeImpl bridge;
    EXPECT_THROW(bridge.init(root->getForSubId("", "core")->getForSubId("axis-core-bridge", "axis-core-bridge")),
                 mxprops::PropsError)
        << key;
  }
}

// Pins the layout that separately built programs share: 40 bytes of lock, then for left and right
// 16 bytes each, an 8-byte stamp followed by five flag bytes and three zero bytes. That gives 40 +
// 2 * 16 = 72, with the stamps at 40 and 56 and the flags at 48 and 64.
TEST(AxisCoreBridge, RecordBytesAtTheirOffsets) {
  Axis axis;
  Program left(axis, "left");
  Program right(axis, "right");
  ASSERT_EQ(left.init(), 0);
  ASSERT_EQ(right.init(), 0);
  const int64_t before = tro::axisCoreBridgeStampNow();
  left.bridge.publish_my_sensors({true, false, true, false, true});
  right.bridge.publish_my_sensors({false, true, false, true, false});
  const int64_t after = tro::axisCoreBridgeStampNow();
  const std::vector<unsigned char> bytes = objectBytes(axis.name());
  ASSERT_EQ(bytes.size(), 72u);
  int64_t leftStamp = 0, rightStamp = 0;
  std::memcpy(&leftStamp, &bytes[40], 8);
  std::memcpy(&rightStamp, &bytes[56], 8);
  // Left is published before right, so the three checks together give before <= left <= right <=
  // after.
  EXPECT_GE(leftStamp, before);
  EXPECT_LE(rightStamp, after);
  EXPECT_GE(rightStamp, leftStamp);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 48, bytes.begin() + 56), (std::vector<unsigned char>{1, 0, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 64, bytes.end()), (std::vector<unsigned char>{0, 1, 0, 1, 0, 0, 0, 0}));
  // The stamp is local wall-clock time: 1970-01-01 00:00 local is 210866803200000000.
  const boost::posix_time::ptime local = boost::posix_time::microsec_clock::local_time();
  const int64_t expected = 210866803200000000 + (local - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
  // Stamps count microseconds, so 2e6 allows two seconds. A double holds numbers of this size only
  // to steps of 32, an error far below that tolerance.
  EXPECT_NEAR(static_cast<double>(leftStamp), static_cast<double>(expected), 2e6);
  EXPECT_EQ(left.bridge.get_both_sensors(0),
            (tro::BiPassDetectorSensors{Sensors{true, false, true, false, true}, Sensors{false, true, false, true, false}}));
}

// A peer's lines as they come, read beside the test's own frames; the peer is ended before the
// reader stops.
class PeerLines {
 public:
  explicit PeerLines(tro_test::ChildProcess& peer)
      : peer_(peer), thread_([this] {
          // An empty line is taken as the end of the output, and the thread then reads no more.
          // The lock is not held during readLine, so next() can time out while the reader waits.
          for (;;) {
            std::string line = peer_.readLine(60000);
            const bool ended = line.empty();
            {
              const std::lock_guard<std::mutex> lock(mutex_);
              if (ended)
                ended_ = true;
              else
                lines_.push_back(std::move(line));
            }
            changed_.notify_all();
            if (ended) return;
          }
        }) {}
  ~PeerLines() {
    // The kill comes before the join: it ends the peer's output, which lets a blocked readLine
    // return and the thread finish.
    peer_.kill();
    thread_.join();
  }
  // The next line within the time; nothing when none came or the peer's output ended.
  std::optional<std::string> next(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, within, [this] { return !lines_.empty() || ended_; });
    // Lines already queued are handed out even after the output has ended; nothing is returned
    // only when the queue is empty.
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  tro_test::ChildProcess& peer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  // Declared last, so that the mutex, the condition and the queue exist before the thread starts
  // to use them.
  std::thread thread_;
};

// Publishes as the program does, once a frame, until the peer prints a line other than "absent";
// that one is returned ("" when none came before the hang guard). The peer reads absent when it
// looked after the record went stale while a thread of ours waited for the processor, which says
// nothing about the exchange.
std::string publishUntilSeen(Program& program, const Sensors& sensors, PeerLines& lines) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    program.bridge.publish_my_sensors(sensors);
    // The wait of up to 10 ms also paces the loop, so the record is renewed well before it goes
    // stale. The text compared is the one a left peer prints, so this serves a program on the
    // right side only.
    if (const auto line = lines.next(10ms); line && *line != "right=absent") return *line;
  }
  return "";
}

TEST(AxisCoreBridge, LeftAndRightProcessesSeeEachOtherWithinOneFrame) {
  Axis axis;
  tro_test::ChildProcess peer = axis.peer("left", "publish");
  PeerLines lines(peer);
  // The peer starts with nothing seen, so its first look is printed even when the other side is
  // absent. Waiting for it proves that the peer is attached before the right program starts.
  EXPECT_EQ(lines.next(60s), "right=absent");
  Program right(axis, "right");
  ASSERT_EQ(right.init(), 0);
  // The peer publishes every frame; a stall of its own may let its record go stale for a while.
  std::optional<Sensors> left;
  for (const auto end = std::chrono::steady_clock::now() + 60s; !left && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    left = right.bridge.get_both_sensors(0).left;
  EXPECT_EQ(left, (Sensors{true, false, true, false, true}));
  // The peer prints what it sees after each of its frames: the next thing it sees is this write.
  EXPECT_EQ(publishUntilSeen(right, {false, true, true, true, false}, lines), "right=01110");
  // The peer prints only changes, so the second write must differ from the first to give a new
  // line.
  EXPECT_EQ(publishUntilSeen(right, {true, true, true, true, true}, lines), "right=11111");
}

// A side that is neither "left" nor "right" becomes side 0, which reads both halves but owns none.
TEST(AxisCoreBridge, SideNoneOnlyReadsAndAnotherAxisUsesAnotherObject) {
  Axis axis;
  Program left(axis, "left");
  Program none(axis, "centre");
  Program other(axis, "right", "2");
  ASSERT_EQ(left.init(), 0);
  ASSERT_EQ(none.init(), 0);
  ASSERT_EQ(other.init(), 0);
  EXPECT_EQ(none.bridge.side(), 0);
  left.bridge.publish_my_sensors({true, true, true, true, true});
  const std::vector<unsigned char> before = objectBytes(axis.name());
  none.bridge.publish_my_sensors({false, false, true, false, false});
  // The whole object is compared, lock bytes included, and before the next read, which may touch
  // the lock.
  EXPECT_EQ(objectBytes(axis.name()), before);
  EXPECT_EQ(none.bridge.get_both_sensors(0), (tro::BiPassDetectorSensors{Sensors{true, true, true, true, true}, std::nullopt}));
  other.bridge.publish_my_sensors({true, false, false, false, false});
  EXPECT_EQ(other.bridge.get_both_sensors(0), (tro::BiPassDetectorSensors{std::nullopt, Sensors{true, false, false, false, false}}));
  EXPECT_EQ(left.bridge.get_both_sensors(0).right, std::nullopt);
  EXPECT_NE(axis.name("1"), axis.name("2"));
}

TEST(AxisCoreBridge, StampsTooOldOrTooFarAheadAreAbsent) {
  Axis axis;
  // With side "none" the program writes no stamp, so the reads see just what writeStamp put there.
  Program program(axis, "none");
  ASSERT_EQ(program.init(), 0);
  struct Case {
    const char* what;
    int64_t offsetUs;  // stamp = now + offset, taken just before the read
    bool present;
  };
  // The age limit lies between 10 ms and 51 ms. The 51 ms case can only grow older while the test
  // is delayed, so it stays absent on a slow machine. A small lead of 10 ms is accepted, a lead of
  // an hour is not. 3600LL keeps that product in 64 bits, as 3.6 * 10^9 exceeds an int.
  const std::vector<Case> cases = {
      {"just written", 0, true},
      {"silent 51 ms", -51000, false},
      {"silent 10 ms", -10000, true},
      {"one hour ahead", 3600LL * 1000000, false},
      {"10 ms ahead", 10000, true},
  };
  for (const Case& c : cases) {
    writeStamp(axis.name(), true, tro::axisCoreBridgeStampNow() + c.offsetUs);
    EXPECT_EQ(program.bridge.get_both_sensors(0).left.has_value(), c.present) << c.what;
  }
  writeStamp(axis.name(), true, tro::kStampNotADateTime);
  EXPECT_FALSE(program.bridge.get_both_sensors(0).left.has_value());
}

// Tries two leftovers, an object of the wrong size full of 0xFF and a record whose mutex died
// locked. In both cases the first program is alone, so it may rebuild the record; the second finds
// it in use and must leave it alone.
TEST(AxisCoreBridge, StaleObjectIsRebuiltByTheLoneProgramOnly) {
  for (const bool heldMutex : {false, true}) {
    Axis axis;
    if (heldMutex) {
      // A record whose mutex a program that has ended still holds.
      tro_test::ChildProcess holder = axis.peer("left", "hold", "0");
      // The line shows that the lock is really taken; a kill before it would leave an ordinary
      // unlocked record.
      ASSERT_EQ(holder.readLine(), "held");
      holder.kill();
    } else {
      writeObject(axis.name(), std::vector<unsigned char>(4096, 0xFF));
    }
    Program first(axis, "left");
    tro_test::ScopedLogCapture log("?");
    ASSERT_EQ(first.init(), 0);
    EXPECT_TRUE(first.bridge.sharedMemory()->builtRecord());
    EXPECT_EQ(objectBytes(axis.name()).size(), 72u);
    // A rebuilt record has no valid stamp yet, so both sides read as absent until someone
    // publishes.
    EXPECT_EQ(first.bridge.get_both_sensors(0), tro::BiPassDetectorSensors{});
    first.bridge.publish_my_sensors({true, false, false, false, false});
    EXPECT_TRUE(first.bridge.get_both_sensors(0).left.has_value());
    EXPECT_TRUE(log.records().empty());

    // A newcomer beside the running program maps the record as it is.
    const std::vector<unsigned char> running = objectBytes(axis.name());
    Program newcomer(axis, "right");
    ASSERT_EQ(newcomer.init(), 0);
    EXPECT_FALSE(newcomer.bridge.sharedMemory()->builtRecord());
    EXPECT_EQ(objectBytes(axis.name()), running);
  }
}

TEST(AxisCoreBridge, NewcomerRefusesAnObjectResizedBesideARunningProgram) {
  Axis axis;
  Program first(axis, "left");
  ASSERT_EQ(first.init(), 0);
  // Writing 100 bytes at offset 72 grows the object to 172 and leaves the record itself untouched.
  // As the first program is still attached, the newcomer may not rebuild the object and has to
  // throw.
  writeObject(axis.name(), std::vector<unsigned char>(100, 0), 72);
  Program newcomer(axis, "right");
  EXPECT_THROW(newcomer.init(), tro::AxisCoreBridgeException);
}

TEST(AxisCoreBridge, ObjectOfAnotherUserIsRefused) {
  Axis axis;
  writeObject(axis.name(), std::vector<unsigned char>(72, 0));
  const int fd = ::shm_open(axis.name().c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Only root can give a file away. For other users the target is their own id, so the condition
  // below leads to the skip, and the uid 65534 in the expected text is reached by root alone.
  const uid_t other = ::geteuid() == 0 ? 65534 : ::geteuid();
  if (::fchown(fd, other, static_cast<gid_t>(-1)) != 0 || other == ::geteuid()) {
    ::close(fd);
    GTEST_SKIP() << "cannot give the object to another user here";
  }
  ::close(fd);
  Program program(axis, "left");
  try {
    program.init();
    ADD_FAILURE() << "no exception";
  } catch (const tro::AxisCoreBridgeException& e) {
    EXPECT_EQ(std::string(e.what()), "AxisCoreBridge error: failed to create AxisCoreBridgeSharedData for app_id " +
                                         axis.name().substr(1) + ": the object belongs to another user (uid 65534)");
  }
}

// Checks that a busy lock costs a frame and nothing else: the write is dropped, the read gives
// both sides as absent, and the next call after the release works again.
TEST(AxisCoreBridge, LockHeldByALivePeerSkipsTheWriteAndReadsAbsent) {
  Axis axis;
  Program program(axis, "left");
  ASSERT_EQ(program.init(), 0);
  program.bridge.publish_my_sensors({true, true, true, true, true});
  const std::vector<unsigned char> before = objectBytes(axis.name());
  // Held until the test lets it go, so that a loaded machine cannot let it go early.
  tro_test::ChildProcess peer = axis.peer("right", "hold", "signal");
  ASSERT_EQ(peer.readLine(), "held");
  tro_test::ScopedLogCapture log("?");
  program.bridge.publish_my_sensors({false, false, false, false, false});
  EXPECT_EQ(program.bridge.get_both_sensors(0), tro::BiPassDetectorSensors{});
  std::vector<unsigned char> after = objectBytes(axis.name());
  // These bytes differ because the peer now owns the lock, so they are blanked in both copies and
  // only stamps and flags are compared.
  std::fill(after.begin(), after.begin() + 40, 0);  // the lock's own bytes
  std::vector<unsigned char> expected = before;
  std::fill(expected.begin(), expected.begin() + 40, 0);
  EXPECT_EQ(after, expected);
  // Both the publish and the read failed to get the lock, but the second failure falls within the
  // warning interval and is not logged.
  EXPECT_EQ(log.messages(mxlog::WARNING), std::vector<std::string>{"Can't lock AxisCoreBridge for writing"});
  peer.signal(SIGUSR1);
  ASSERT_EQ(peer.readLine(60000), "released");
  program.bridge.publish_my_sensors({false, false, false, false, false});
  // All flags false is still a present record, which is not the same as an absent one.
  EXPECT_EQ(program.bridge.get_both_sensors(0).left, Sensors{});
}

// Makes two lock attempts fail with a chosen gap on the injected clock between them, and counts
// the log records. A gap shorter than the interval gives one, a longer gap two; the default
// interval lies between 3 s and 11 s.
TEST(AxisCoreBridge, LockWarningsAreRateLimited) {
  struct Case {
    const char* interval;  // logging-warnings-min-interval-s
    std::chrono::seconds gap;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {nullptr, 3s, 1},
      {nullptr, 11s, 2},
      {"3000", 2500s, 1},  // 3 * 10^9 us: above what an int holds
      {"three", 3s, 1},     // not a number: the default
      {"0.5", 1s, 2},
  };
  for (const Case& c : cases) {
    Axis axis;
    // Declared before the program, whose clock reads it by reference.
    std::chrono::steady_clock::time_point now{};
    Program program(axis, "left", "1", [&] { return now; });
    if (c.interval) program.tree.setBridge("logging-warnings-min-interval-s", c.interval);
    // A timeout of 1 ms keeps each failing attempt short, since the peer holds the lock until it
    // is killed.
    program.tree.setBridge("lock-timeout-duration-us", "1000");
    ASSERT_EQ(program.init(), 0);
    tro_test::ChildProcess peer = axis.peer("right", "hold", "0");
    ASSERT_EQ(peer.readLine(), "held");
    tro_test::ScopedLogCapture log("?");
    program.bridge.get_both_sensors(0);
    now += c.gap;
    program.bridge.publish_my_sensors({});
    EXPECT_EQ(log.records().size(), c.warnings) << (c.interval ? c.interval : "default") << " " << c.gap.count();
  }
}

// A running program takes over the lock of a dead peer, warns once, and the lock is ordinary
// again. The loop would log more records if the mutex had not been made consistent.
TEST(AxisCoreBridge, PeerKilledHoldingTheLockIsRecoveredOnce) {
  Axis axis;
  Program program(axis, "left");
  ASSERT_EQ(program.init(), 0);
  {
    tro_test::ChildProcess peer = axis.peer("right", "hold", "0");
    ASSERT_EQ(peer.readLine(), "held");
    peer.kill();
  }
  tro_test::ScopedLogCapture log("?");
  program.bridge.publish_my_sensors({true, false, false, false, false});
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"AxisCoreBridge lock recovered from a program that ended while holding it"});
  for (int i = 0; i < 3; ++i) {
    program.bridge.publish_my_sensors({true, false, false, false, false});
    EXPECT_EQ(program.bridge.get_both_sensors(0).left, (Sensors{true, false, false, false, false}));
  }
  EXPECT_EQ(log.records().size(), 1u);
}

TEST(AxisCoreBridge, UnrecoverableLockReadsAbsentUntilTheNextLoneStart) {
  Axis axis;
  std::chrono::steady_clock::time_point now{};
  // Held by pointer so that the test can end this program before the next one starts.
  auto program = std::make_unique<Program>(axis, "left", "1", [&] { return now; });
  ASSERT_EQ(program->init(), 0);
  program->bridge.publish_my_sensors({true, false, false, false, false});
  // A holder that died, then a taker that released the lock without making it consistent.
  pthread_mutex_t* lock = &program->bridge.sharedMemory()->getMyData()->lock;
  // The thread ends without unlocking, so the robust mutex reports EOWNERDEAD to the next taker.
  // Unlocking then without pthread_mutex_consistent makes it unusable for good.
  std::thread([&] { pthread_mutex_lock(lock); }).join();
  ASSERT_EQ(pthread_mutex_lock(lock), EOWNERDEAD);
  pthread_mutex_unlock(lock);
  tro_test::ScopedLogCapture log("?");
  // Six attempts fail while the clock stands still and give one error; the read after 11 s gives
  // the second.
  for (int i = 0; i < 3; ++i) {
    program->bridge.publish_my_sensors({true, false, false, false, false});
    EXPECT_EQ(program->bridge.get_both_sensors(0), tro::BiPassDetectorSensors{});
  }
  now += std::chrono::seconds(11);
  program->bridge.get_both_sensors(0);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>(2, "AxisCoreBridge lock is not recoverable until both programs restart"));
  // The old program must detach first: only a program that is alone rebuilds the record and with
  // it the mutex.
  program.reset();
  Program next(axis, "left");
  ASSERT_EQ(next.init(), 0);
  next.bridge.publish_my_sensors({true, false, false, false, false});
  EXPECT_EQ(next.bridge.get_both_sensors(0).left, (Sensors{true, false, false, false, false}));
}

// A hundred processes race in pairs to create and map the same object, with no order between left
// and right. The axes are declared before the peers and so are destroyed after them.
TEST(AxisCoreBridge, FiftyPairsStartedAtOnceAllPair) {
  std::vector<std::unique_ptr<Axis>> axes;
  std::vector<std::unique_ptr<tro_test::ChildProcess>> peers;
  for (int pair = 0; pair < 50; ++pair) {
    axes.push_back(std::make_unique<Axis>());
    for (const char* side : {"left", "right"})
      peers.push_back(std::make_unique<tro_test::ChildProcess>(
          std::vector<std::string>{AXIS_BRIDGE_PEER, axes.back()->location(), "1", side, "pair"}));
  }
  // Every program runs until all have paired; the limits only end a hang.
  for (auto& peer : peers) EXPECT_EQ(peer->readLine(60000), "paired");
  // The peers block SIGUSR1 from their start, so it stays pending until they look for it and does
  // not kill them.
  for (auto& peer : peers) peer->signal(SIGUSR1);
  for (auto& peer : peers) {
    const std::optional<int> status = peer->waitExit(60000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;  // no SIGBUS
  }
}

}  // namespace
