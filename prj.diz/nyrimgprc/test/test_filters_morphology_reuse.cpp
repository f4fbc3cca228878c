// Repeated calls of the filters and the morphology reuse their scratch memory: after one
// warm-up call, 50 further calls on camera frames add no minor page faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/laplacian.h"
#include "nyrimgprc/morphology.h"
#include "test-support/page-faults.h"

namespace {

// Pairs a label for failure messages with a closure that takes destination, then source, and
// returns the library's status, so one loop can drive filters with different parameters.
struct Operation {
  std::string name;
  std::function<int(DizImg*, const DizImg*)> call;
};

// The lambdas capture wing by value because they run after the loop that declared it has ended; a
// reference would dangle.
std::vector<Operation> Operations() {
  std::vector<Operation> operations;
  for (const int wing : {1, 13, 20})
    operations.push_back({"erode wing " + std::to_string(wing),
                          [wing](DizImg* d, const DizImg* s) { return ErodeImage(d, s, wing, wing, BO_REPEAT); }});
  operations.push_back({"dilate wing 7", [](DizImg* d, const DizImg* s) { return DilateImage(d, s, 7, 7, BO_REPEAT); }});
  operations.push_back({"open wing 2", [](DizImg* d, const DizImg* s) { return OpenImage(d, s, 2, 2, BO_REPEAT); }});
  operations.push_back({"close wing 16", [](DizImg* d, const DizImg* s) { return CloseImage(d, s, 16, 16, BO_REPEAT); }});
  for (const int wing : {1, 7})
    operations.push_back({"box wing " + std::to_string(wing),
                          [wing](DizImg* d, const DizImg* s) { return AverFilterImage(d, s, wing, wing, BO_REPEAT); }});
  operations.push_back({"Gauss", [](DizImg* d, const DizImg* s) { return GaussFilterImage(d, s, 2.0, 2.0, BO_REPEAT); }});
  // Ignores the source and passes d twice, so each call blurs what the previous one left in dst.
  operations.push_back({"Gauss in place", [](DizImg* d, const DizImg*) { return GaussFilterImage(d, d, 1.5, 1.5, BO_REPEAT); }});
  operations.push_back({"pseudo-Laplacian", [](DizImg* d, const DizImg* s) { return PseudoLaplacianFilterImage(d, s, 1.0, 2.0, BO_REPEAT); }});
  return operations;
}

TEST(FiltersMorphologyReuse, RepeatedCallsAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator has faults of its own";
  struct Frame {
    int width, height, type;
  };
  for (const Frame frame : {Frame{752, 480, TYP_UINT8}, Frame{752, 480, TYP_REAL32}, Frame{1920, 1080, TYP_UINT8},
                            Frame{1920, 1080, TYP_REAL32}}) {
    DizImg src{}, dst{};
    ASSERT_EQ(NewDizImagePrototype(&src, frame.width, frame.height, 1, frame.type), NO_ERRORS);
    ASSERT_EQ(NewDizImagePrototype(&dst, frame.width, frame.height, 1, frame.type), NO_ERRORS);
    const uint8_t byte = 60;
    const float real = 60;
    // The cast gives both arms of the conditional the common type const void*; uint8_t* and float*
    // have none of their own.
    ASSERT_EQ(FillDizImage(&src, frame.type == TYP_UINT8 ? static_cast<const void*>(&byte) : &real), NO_ERRORS);
    ASSERT_EQ(ZeroFillDizImage(&dst), NO_ERRORS);
    for (const Operation& operation : Operations()) {
      // The measured lambda returns nothing, so a failing call is remembered here and checked once
      // the measurement is over.
      int status = NO_ERRORS;
      const long faults = tro_test::FaultsAfterWarmUp([&] {
        const int answer = operation.call(&dst, &src);
        if (answer != NO_ERRORS) status = answer;
      });
      EXPECT_EQ(status, NO_ERRORS) << operation.name;
      // The bound is one fault per call, not zero: with 50 repeated calls, 49 stray faults pass,
      // while an operation that touches at least one fresh page in each call reaches 50 and fails.
      EXPECT_LT(faults, tro_test::kRepeatedCalls) << operation.name << " on " << frame.width << "x" << frame.height
                           << (frame.type == TYP_UINT8 ? " 8U" : " 32F");
    }
    FreeDizImage(&src);
    FreeDizImage(&dst);
  }
}

}  // namespace
