// A table read back from its own text classifies every probe as the original does: 10^4 seeded
// tables (bounds of at most four decimals, no negative lower bound; marginal ids, zero signs,
// ranges that are on with default bounds, empty ranges and NaN heights among them), each probed
// near its bounds. The read-back table is also a fixed point: written again, the text is the same.
#include <gtest/gtest.h>

#include <string>

#include "classifier-test-support.h"

namespace {

using classifier_test::Classify;
using classifier_test::Loaded;
using classifier_test::Probe;
using classifier_test::RandomTables;

TEST(TableRoundTrip, SeededTablesClassifyAlike) {
  const classifier_test::ScopedLogPriority quiet(mxlog::INFO);
  RandomTables tables(20240611);
  int probes = 0;
  for (int t = 0; t < 10000; ++t) {
    const std::string text = tables.next();
    const auto original = Loaded(text);
    const std::string written = original->saveToXmlString();
    const auto readBack = Loaded(written);
    // In this domain the rows themselves come back.
    ASSERT_EQ(readBack->getRows(), original->getRows()) << text << "\nwritten:\n" << written;
    ASSERT_EQ(readBack->getUnspecifiedClass(), original->getUnspecifiedClass()) << text;
    ASSERT_EQ(readBack->saveToXmlString(), written) << text;
    for (int p = 0; p < 200; ++p, ++probes) {
      const Probe probe = tables.probe();
      ASSERT_EQ(Classify(*readBack, probe), Classify(*original, probe))
          << text << "\nwritten:\n" << written << "\nprobe axles " << probe.axles << " height " << probe.height
          << " fa height " << probe.faHeight << " signs " << probe.faSign << " " << probe.sign;
    }
  }
  EXPECT_EQ(probes, 2000000);
}

}  // namespace
