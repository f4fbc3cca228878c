// Two pipelines in two processes on one axis exchange their pass sensors through the real axis
// core bridge: each hands the other's flags to its pass detector and its video source.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "test-support/process.h"
#include "utils/iddefs.h"

namespace axis_exchange_test {

TEST(PipelineAxisExchange, TwoProcessesSeeEachOthersFlags) {
  const std::string location = "rova-" + std::to_string(::getpid());
  tro_test::ChildProcess left({AXIS_PIPELINE_PEER, location, "left"});
  tro_test::ChildProcess right({AXIS_PIPELINE_PEER, location, "right"});
  // Each peer runs until both have seen the other long enough; the time-outs only end a hang.
  EXPECT_EQ(right.readLine(60000), "seen");
  EXPECT_EQ(left.readLine(60000), "seen");
  left.signal(SIGUSR1);
  right.signal(SIGUSR1);
  // The left side: loop on, shield hidden, an object (cor and pass) since its first frame.
  EXPECT_EQ(right.readLine(60000), "detector=11101");
  EXPECT_EQ(right.readLine(60000), "source=11101");
  EXPECT_EQ(left.readLine(60000), "detector=00000");
  EXPECT_EQ(left.readLine(60000), "source=00000");
  for (tro_test::ChildProcess* peer : {&left, &right}) {
    const std::optional<int> status = peer->waitExit(60000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  ::shm_unlink(("/" + tro::utils::getAppId(location, 4, std::string("forward"), "1")).c_str());
}

}  // namespace axis_exchange_test
