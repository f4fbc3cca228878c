// The table under the three threads that use it at once: the frame thread classifies, the network
// thread replaces the table and reads it back, and both draw samples. Every answer must be the
// answer of one of the two tables in turn, never of rows of one with the unspecified class of the
// other. Run under ThreadSanitizer by test/run-tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "classifier-test-support.h"

namespace {

using classifier_test::Answer;
using classifier_test::Classify;
using classifier_test::Loaded;
using classifier_test::Probe;
using classifier_test::TableText;

// Two tables that answer differently for nearly every probe, down to the unspecified class.
const std::string kFirstTable = TableText({
    R"(id="1" axles-to="3" height-to="2" over-marginal-id="2")",
    R"(id="2" axles-from="2" axles-to="4" fa-shield-level-sign="1" under-marginal-id="1")",
    R"(id="3" height-from="3" height-to="4" over-marginal-id="4" under-marginal-id="2")",
    R"(id="4" axles-from="5")",
});
const std::string kSecondTable = TableText({
    R"(id="14" axles-from="5" height-from="1")",
    R"(id="13" height-from="2.5" height-to="3.5" under-marginal-id="12")",
    R"(id="12" axles-from="2" axles-to="5" shield-level-sign="-1" over-marginal-id="13")",
    R"(id="11" axles-to="2")",
});

std::vector<Probe> Probes() {
  std::vector<Probe> probes;
  for (int axles = 0; axles < 7; ++axles)
    for (const double height : {0.5, 1.95, 2.5, 3.05, 3.95, 5.0, classifier_test::kNaN})
      for (const int sign : {-1, 0, 1})
        probes.push_back(Probe{.axles = axles, .height = height, .faSign = sign, .sign = -sign, .yTopPx = 498});
  return probes;
}

TEST(ClassifierConcurrency, AnswersComeFromOneTableOrTheOther) {
  const classifier_test::ScopedLogPriority quiet(mxlog::INFO);
  const std::vector<Probe> probes = Probes();
  const auto first = Loaded(kFirstTable), second = Loaded(kSecondTable);
  std::vector<Answer> firstAnswers, secondAnswers;
  int differing = 0;
  for (const Probe& p : probes) {
    firstAnswers.push_back(Classify(*first, p));
    secondAnswers.push_back(Classify(*second, p));
    differing += !(firstAnswers.back() == secondAnswers.back());
  }
  ASSERT_EQ(differing, static_cast<int>(probes.size()));
  const std::string firstText = first->saveToXmlString(), secondText = second->saveToXmlString();

  const auto shared = Loaded(kFirstTable);
  std::atomic<bool> classifying{true};
  std::atomic<int> mixedAnswers{0}, badTexts{0}, badSamples{0}, samples{0};

  std::thread replacer([&] {
    for (int i = 0; i < 1000; ++i) {
      if (shared->loadFromXmlString(i % 2 == 0 ? secondText : firstText) != 0) badTexts.fetch_add(1);
      const std::string text = shared->saveToXmlString();
      if (text != firstText && text != secondText) badTexts.fetch_add(1);
    }
  });
  std::thread sampler([&] {
    // Class 2 has a row in the first table only, class 12 in the second only. The sampler draws
    // for as long as the table is classified, however early the replacements end.
    do {
      for (const int vehicleClass : {2, 12}) {
        int axles = 9;
        double height = 1.0, faHeight = 0.5;
        const int status = shared->makeValidSample(axles, height, faHeight, vehicleClass);
        const bool fitsFirst = vehicleClass == 2 && axles >= 2 && axles < 4;
        const bool fitsSecond = vehicleClass == 12 && axles >= 2 && axles < 5;
        if ((status == 0 && !fitsFirst && !fitsSecond) || (status != 0 && status != -1) ||
            (status == -1 && axles != 9))
          badSamples.fetch_add(1);
        samples.fetch_add(1);
      }
    } while (classifying);
  });
  for (int i = 0; i < 1000000; ++i) {
    const std::size_t k = static_cast<std::size_t>(i) % probes.size();
    const Answer a = Classify(*shared, probes[k]);
    if (!(a == firstAnswers[k]) && !(a == secondAnswers[k])) mixedAnswers.fetch_add(1);
  }
  classifying = false;
  replacer.join();
  sampler.join();
  EXPECT_EQ(mixedAnswers.load(), 0);
  EXPECT_EQ(badTexts.load(), 0);
  EXPECT_EQ(badSamples.load(), 0);
  EXPECT_GT(samples.load(), 0);
}

}  // namespace
