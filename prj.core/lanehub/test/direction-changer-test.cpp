// The direction changer runs real shell commands that leave their traces in a scratch directory.
#include "lanehub/direction-changer.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "lanehub/lc-client.h"
#include "lanehub/test/core-sim-process.h"
#include "lanehub/test/lanehub-test-support.h"
#include "test-support/temp-dir.h"

namespace tro::dispatcher {
namespace {

using lanehub_test::ScopedLogCapture;
using tro::utils::LaneDirectionType;
using ::testing::ElementsAre;

const bool kQuiet = (mxlog::setConsoleLogEnabled(false), true);

struct Changer {
  explicit Changer(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [key, value] : values) root.set(std::string("dispatcher.direction-changer.") + key, value);
    changer = std::make_unique<DirectionChanger>(root.getSubtree("dispatcher.direction-changer"));
  }
  mxprops::PTree tree;
  mxprops::PTree::Ref root = tree.root("test");
  std::unique_ptr<DirectionChanger> changer;
};

TEST(DirectionChanger, DefaultsAndAMissingScript) {
  Changer c({});
  EXPECT_EQ(c.changer->commandPrefix, "/home/tro/change_direction.sh ");
  EXPECT_EQ(c.changer->commandSuffix, "");
  ScopedLogCapture log("DirectionChanger");
  EXPECT_FALSE(c.changer->launchDirectionChange(LaneDirectionType::Backward));
  EXPECT_THAT(log.take(),
              ElementsAre("DEBUG Executing command: /home/tro/change_direction.sh backward",
                          "ERROR Command '/home/tro/change_direction.sh backward' failed with exit status 127"));
}

// Prefix, word and suffix are joined as written and the shell reads the whole line.
TEST(DirectionChanger, JoinsPrefixWordAndSuffix) {
  tro_test::TempDir dir;
  const std::string out = dir.file("out");
  struct Row {
    std::string prefix;
    std::string suffix;
    LaneDirectionType direction;
    std::string command;
    std::string written;
  };
  const Row rows[] = {
      {"echo ", " > " + out, LaneDirectionType::Forward, "echo forward > " + out, "forward\n"},
      {"echo x", "y >" + out, LaneDirectionType::Backward, "echo xbackwardy >" + out, "xbackwardy\n"},
      {"printf %s- ", " >> " + out + " && echo again >> " + out, LaneDirectionType::Forward,
       "printf %s- forward >> " + out + " && echo again >> " + out, "forward-again\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    std::remove(out.c_str());
    Changer c({{"command-prefix", row.prefix}, {"command-suffix", row.suffix}});
    EXPECT_EQ(c.changer->command_for(row.direction), row.command);
    EXPECT_TRUE(c.changer->launchDirectionChange(row.direction));
    EXPECT_EQ(dir.read("out"), row.written);
  }
}

// With an empty prefix and suffix the word itself is the command, found on the PATH.
TEST(DirectionChanger, EmptyPrefixAndSuffixRunTheBareWord) {
  tro_test::TempDir dir;
  for (const char* word : {"forward", "backward"}) {
    dir.write(word, std::string("#!/bin/sh\necho ran > '") + dir.file(std::string(word) + ".ran") + "'\n");
    ASSERT_EQ(::chmod(dir.file(word).c_str(), 0755), 0);
  }
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.file("") + ":" + path).c_str(), 1);
  Changer c({{"command-prefix", ""}, {"command-suffix", ""}});
  const bool forward = c.changer->launchDirectionChange(LaneDirectionType::Forward);
  const bool backward = c.changer->launchDirectionChange(LaneDirectionType::Backward);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(forward);
  EXPECT_TRUE(backward);
  EXPECT_EQ(dir.read("forward.ran"), "ran\n");
  EXPECT_EQ(dir.read("backward.ran"), "ran\n");
}

TEST(DirectionChanger, TheExitStatusDecides) {
  struct Row {
    const char* prefix;
    bool result;
    const char* error;
  };
  const Row rows[] = {
      {"true ", true, nullptr},
      {"exit 3; ", false, "ERROR Command 'exit 3; forward' failed with exit status 3"},
      {"kill -TERM $$; ", false, "ERROR Command 'kill -TERM $$; forward' ended by signal 15"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    Changer c({{"command-prefix", row.prefix}});
    ScopedLogCapture log("DirectionChanger");
    EXPECT_EQ(c.changer->launchDirectionChange(LaneDirectionType::Forward), row.result);
    std::vector<std::string> lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string("DEBUG Executing command: ") + row.prefix + "forward");
    if (row.error != nullptr) {
      EXPECT_THAT(lines, ElementsAre(lines.front(), row.error));
    }
  }
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

int open_sockets() {
  int count = 0;
  for (const int fd : open_descriptors()) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), target, sizeof(target) - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
      ++count;
  }
  return count;
}

// The command sees the standard descriptors only, even while a lane-controller request keeps a
// socket open in another thread (and with a descriptor that is not closed on exec).
TEST(DirectionChanger, TheCommandGetsOnlyTheStandardDescriptors) {
  lanehub_test::LcSim lc;
  ASSERT_EQ(lc.control("delayMs=1500"), 0);
  LaneController controller;
  controller.setLaneControllerSocket(lc.socket());
  const int sockets_before = open_sockets();
  auto in_flight = std::async(std::launch::async, [&] {
    pugi::xml_document reply;
    return controller.requestLaneControllerStatus(reply, false);
  });
  ASSERT_TRUE(lanehub_test::waitFor([&] { return open_sockets() > sockets_before; }));
  int inheritable[2];
  ASSERT_EQ(::pipe(inheritable), 0);

  tro_test::TempDir dir;
  // ls replaces the shell, so it lists what the shell got, and its own directory as the lowest
  // free descriptor: 3 when nothing else came along.
  Changer c({{"command-prefix", "exec ls /proc/self/fd > " + dir.file("fds-")}});
  EXPECT_TRUE(c.changer->launchDirectionChange(LaneDirectionType::Forward));
  EXPECT_EQ(dir.read("fds-forward"), "0\n1\n2\n3\n");
  EXPECT_EQ(in_flight.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the request ended early";
  ::close(inheritable[0]);
  ::close(inheritable[1]);
  EXPECT_EQ(in_flight.get(), 0);
}

// The command starts with no signal blocked, whatever the calling thread blocks (here
// everything, as the logger's writer does). The shell reads its own mask with builtins only: a
// child started to read it (grep) would catch the shell inside its own vfork, where dash blocks
// every signal until the child has started, and report that instead.
TEST(DirectionChanger, TheCommandStartsWithNoSignalBlocked) {
  tro_test::TempDir dir;
  sigset_t blocked;
  sigfillset(&blocked);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  Changer c({{"command-prefix", "while read -r line; do case $line in SigBlk*) echo \"$line\";; esac; done "
                                "< /proc/$$/status > " + dir.file("mask-")}});
  const bool result = c.changer->launchDirectionChange(LaneDirectionType::Backward);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_TRUE(result);
  EXPECT_EQ(dir.read("mask-backward"), "SigBlk:\t0000000000000000\n");
}

// Stopping ends the wait at once; the command runs on.
TEST(DirectionChanger, StopEndsTheWaitAndTheCommandRunsOn) {
  tro_test::TempDir dir;
  const std::string gate = dir.file("gate");
  Changer c({{"command-prefix", "while [ ! -e " + gate + " ]; do sleep 0.01; done; echo "},
             {"command-suffix", " > " + dir.file("done")}});
  ScopedLogCapture log("DirectionChanger");
  using Launch = DirectionChanger::Launch;
  auto launched = std::async(std::launch::async, [&] { return c.changer->launch(LaneDirectionType::Forward); });
  ASSERT_TRUE(lanehub_test::waitFor([&] { return !log.take().empty(); }));  // "Executing command"
  EXPECT_FALSE(c.changer->changeRunning()) << "a command waited for is no change left running";
  c.changer->stop();
  EXPECT_EQ(launched.get(), Launch::LeftRunning);
  EXPECT_TRUE(c.changer->changeRunning());
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR Stopping: command 'while", 0), 0u) << lines[0];
  EXPECT_EQ(dir.read("done"), "");
  dir.write("gate", "");
  EXPECT_TRUE(lanehub_test::waitFor([&] { return dir.read("done") == "forward\n"; }));
  EXPECT_TRUE(lanehub_test::waitFor([&] { return !c.changer->changeRunning(); }));

  // After the stop a launch starts its command and does not wait for it.
  std::remove(gate.c_str());
  EXPECT_FALSE(c.changer->launchDirectionChange(LaneDirectionType::Backward));
  dir.write("gate", "");
  EXPECT_TRUE(lanehub_test::waitFor([&] { return dir.read("done") == "backward\n"; }));
}

}  // namespace
}  // namespace tro::dispatcher
