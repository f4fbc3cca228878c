// The lane dispatcher's contract with a core, the table core-sim passes, run on the adapter over
// loopback: the same resCodes and read-backs, row by row.
#include <regex>

#include "build-info/tro-meta.h"
#include "lanehub/test/core-contract.h"
#include "monitoring/monitoring.h"
#include "rerazud-networking/test/adapter-fixture.h"
#include "videosources/null-video-source.h"

namespace adapter_test {
namespace {

// A camera known by its serial number only.
class NamedSource : public NullVideoSource {
 public:
  std::string getUuid() const override { return "SIM-pre-left"; }
};

TEST_F(AdapterTest, PassesTheCoreContract) {
  recognizer_->ready = true;
  // A running core's monitor holds its camera at least.
  monitoring::get_main_monitor()->create_entity("camera");
  ASSERT_EQ(initAdapter(), 0);
  NamedSource camera;
  adapter_->setVideoSource(&camera);
  for (const auto& row : lanehub_test::kCoreContract) {
    const std::string label = std::string(row.variable) + "=" + (row.value != nullptr ? row.value : "(read)");
    if (row.value != nullptr) {
      EXPECT_EQ(setAsCore(row.variable, row.value), row.resCode) << label;
    }
    if (row.readBack == nullptr) {
      // The last row ends the core: here the run loop would see the request.
      EXPECT_TRUE(adapter_->terminateRequested());
      continue;
    }
    // The simulator was started with a version of its own; the adapter has the build's.
    const std::string expected =
        std::string(row.variable) == "version" ? tro::meta::version_string() : std::string(row.readBack);
    const std::string name = row.variable;
    std::string read = get(name);
    if (name == "mainMonitor") {
      // Other tests of this process may have grown the monitor past the variable's 8191 characters.
      const std::string whole = monitoring::monitor_to_string(monitoring::get_main_monitor());
      EXPECT_EQ(read, whole.substr(0, 8191));
      read = whole;
    }
    EXPECT_TRUE(name == "version" ? read == expected : std::regex_match(read, std::regex(expected)))
        << label << " read " << read;
  }
}

}  // namespace
}  // namespace adapter_test
