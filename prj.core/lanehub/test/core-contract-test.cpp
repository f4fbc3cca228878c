// The core contract table run against core-sim, once on the wire (resCodes) and once through the
// core proxy (what lanehub's code sees of the same exchanges).
#include "lanehub/test/core-contract.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "lanehub/core-proxy.h"
#include "lanehub/test/core-sim-process.h"

namespace {

using lanehub_test::kCoreContract;

// Reads the row's variable twice, straight from the port and through the proxy, so a proxy that
// alters or loses the text fails even when the core answers correctly. The caller must have
// checked that row.readBack is not null, since a std::regex cannot be built from a null pointer.
void expectReadBack(int port, const core_interface::Core& core, const lanehub_test::CoreContractRow& row) {
  const std::string label = std::string(row.variable) + "=" + (row.value ? row.value : "(read)");
  const lanehub_test::EncpReply read = lanehub_test::encpGet(port, row.variable);
  EXPECT_EQ(read.result, 0) << label;
  EXPECT_TRUE(std::regex_match(read.value, std::regex(row.readBack))) << label << " read " << read.value;
  std::string viaProxy;
  EXPECT_TRUE(core.get_encp_var(row.variable, viaProxy)) << label;
  EXPECT_TRUE(std::regex_match(viaProxy, std::regex(row.readBack))) << label << " read " << viaProxy;
}

// The table's opening reads depend on this start state: "enabled" is "true" and
// "recognitionEnabled" is "false" before any row sets them.
std::vector<std::string> contractArgs() { return {"--mode", "standby", "--version", "7.1-sim"}; }

TEST(CoreContract, CoreSimAnswersEveryRowOnTheWire) {
  int port = 0;
  auto sim = lanehub_test::startCoreSim(port, contractArgs());
  ASSERT_TRUE(sim);
  const core_interface::Core core(core_interface::Core::LEFT, {"127.0.0.1", static_cast<std::uint16_t>(port)});
  // Rows must run in table order on one core: after "TRUE" is stored, the refused "yes" must still
  // read back "TRUE".
  for (const auto& row : kCoreContract) {
    if (row.value != nullptr) {
      const lanehub_test::EncpReply written = lanehub_test::encpSetInSession(port, row.variable, row.value);
      EXPECT_EQ(written.resCode, row.resCode) << row.variable << "=" << row.value;
      // Any refusal gives the same result, -7; only resCode tells -4 (enabled=yes) from -5
      // (coreReady=false).
      EXPECT_EQ(written.result, row.resCode == 0 ? 0 : -7) << row.variable << "=" << row.value;
    }
    if (row.readBack != nullptr) expectReadBack(port, core, row);
  }
  const std::optional<int> status = sim->waitExit(10000);
  ASSERT_TRUE(status);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; death by a
  // signal fails here.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// The same rows written with the proxy's set: it reports exactly the rows that the core accepts.
TEST(CoreContract, TheProxysSetsSucceedExactlyWhereTheCoreAccepts) {
  int port = 0;
  auto sim = lanehub_test::startCoreSim(port, contractArgs());
  ASSERT_TRUE(sim);
  const core_interface::Core core(core_interface::Core::LEFT, {"127.0.0.1", static_cast<std::uint16_t>(port)});
  for (const auto& row : kCoreContract) {
    if (row.value != nullptr) {
      // The proxy returns just a bool, so -4 and -5 both have to come out as false.
      EXPECT_EQ(core.set_encp_var(row.variable, row.value), row.resCode == 0) << row.variable << "=" << row.value;
    }
    if (row.readBack != nullptr) expectReadBack(port, core, row);
  }
  EXPECT_TRUE(sim->waitExit(10000));
}

}  // namespace
