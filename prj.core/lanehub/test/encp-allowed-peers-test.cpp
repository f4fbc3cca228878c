// Who may report passes: built from the settings and a lane (no core needs to run for that).
// Names resolve once per socket type, so the lists are compared without their repeats.
#include "lanehub/encp-allowed-peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lanehub/test/lane-test-support.h"

namespace {

using lanehub_test::LaneSettings;
using lanehub_test::TestClock;

// The list with each address at its first place only.
std::vector<std::string> first_places(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  // The linear search keeps the order of first appearance, which a sort or a set would lose: {a,
  // b, a} becomes {a, b}.
  for (const std::string& a : addresses)
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return out;
}

// Parts are appended in the order given, and an empty part adds nothing, so a row with no listed
// hosts needs no special case.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(EncpAllowedPeers, LoopbackListedHostsInterfacesThenCores) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    std::vector<std::string> listed;  // resolved "encp-allowed-peers" hosts, in their order
    std::vector<std::string> cores;   // pre axis, then post
    bool everyone;
  };
  // With no host set, the cores are expected at loopback; repeats are dropped before comparing, so
  // one entry is enough for both axes.
  const std::vector<std::string> defaultCores{"127.0.0.1"};
  const Row rows[] = {
      {"nothing listed", {}, {}, defaultCores, false},
      {"an empty list", {{"encp-allowed-peers", ""}}, {}, defaultCores, false},
      {"blanks and empty entries", {{"encp-allowed-peers", " 10.20.30.40 ,, 127.0.0.2 ,"}},
       {"10.20.30.40", "127.0.0.2"}, defaultCores, false},
      {"configured cores",
       {{"pre.host", "10.0.0.5"}, {"pre.right.host", ""}, {"post.left.host", "10.0.0.7"},
        {"post.right.host", "10.0.0.8"}},
       {}, {"10.0.0.5", "10.0.0.7", "10.0.0.8"}, false},
      {"a star alone", {{"encp-allowed-peers", "*"}}, {}, {}, true},
      {"a star after a host, in blanks", {{"encp-allowed-peers", "10.20.30.40,  * "}}, {}, {}, true},
  };
  TestClock clock;
  // The expected interface addresses come from the program's own function, so the comparison below
  // checks their place in the list, not whether they are right.
  const std::vector<std::string> local = tro::dispatcher::local_ipv4_addresses();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets settings of its own, so no key carries over from the row before.
    LaneSettings settings;
    settings.set("core_scheduler.method", "manual")
        .set("core_scheduler.manual.pre.left-on", "06:00")
        .set("core_scheduler.manual.post.left-on", "06:00");
    for (const auto& [key, value] : row.settings) settings.set(key, value);
    const core_interface::Lane lane(settings.dispatcher());
    const std::vector<std::string> peers = tro::dispatcher::encp_allowed_peers(settings.dispatcher(), lane);
    // A star gives an empty list, even with a host named before it. The order checks are skipped
    // because they need a first element.
    if (row.everyone) {
      EXPECT_TRUE(peers.empty());
      continue;
    }
    // This must stop the test on failure, since front() of an empty vector is undefined.
    ASSERT_FALSE(peers.empty());
    EXPECT_EQ(peers.front(), "127.0.0.1");
    EXPECT_EQ(first_places(peers), first_places(joined({{"127.0.0.1"}, row.listed, local, row.cores})));
    // The cores come last, each as often as its host resolves.
    std::vector<std::string> coreTail;
    for (const core_interface::Axis* axis : {lane.get_pre_axis(), lane.get_post_axis()}) {
      const std::vector<std::string> addresses = tro::dispatcher::core_addresses(axis);
      coreTail.insert(coreTail.end(), addresses.begin(), addresses.end());
    }
    // A tail longer than the list would put the iterator below before begin().
    ASSERT_LE(coreTail.size(), peers.size());
    EXPECT_TRUE(std::equal(coreTail.begin(), coreTail.end(), peers.end() - static_cast<long>(coreTail.size())));
    EXPECT_EQ(first_places(coreTail), row.cores);
  }
}

TEST(EncpAllowedPeers, AddressLookUps) {
  // The entry put in beforehand shows that the look-up appends and leaves what is already there.
  std::vector<std::string> peers{"kept"};
  tro::dispatcher::add_ipv4_addresses_of("10.1.2.3", peers);
  ASSERT_GE(peers.size(), 2u);
  EXPECT_EQ(peers.front(), "kept");
  // The first entry is skipped, and the repeats of the one address count once.
  EXPECT_EQ(first_places(std::vector<std::string>(peers.begin() + 1, peers.end())), std::vector<std::string>{"10.1.2.3"});
  // IPv6 is not taken.
  const std::size_t before = peers.size();
  tro::dispatcher::add_ipv4_addresses_of("::1", peers);
  EXPECT_EQ(peers.size(), before);
  // The loopback interface is always there.
  const std::vector<std::string> local = tro::dispatcher::local_ipv4_addresses();
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
}

}  // namespace
