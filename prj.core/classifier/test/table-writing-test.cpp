// Writing the table: the written text of a table with every attribute kind against its golden
// text, what the writer keeps so that a table read back classifies alike (marginal ids, zero signs,
// ranges that are on with default bounds), the rounding to four decimals, and the text being the
// same under a decimal-comma locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "classifier-test-support.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace {

using classifier_test::Answer;
using classifier_test::Classify;
using classifier_test::Loaded;
using classifier_test::Probe;
using classifier_test::ReadTableFile;
using classifier_test::TableText;

TEST(TableWriting, GoldenText) {
  const auto table = Loaded(ReadTableFile("every-attribute.xml"));
  EXPECT_EQ(table->saveToXmlString(), ReadTableFile("every-attribute-written.xml"));
}

TEST(TableWriting, EmptyTable) {
  EXPECT_EQ(Loaded("<classifier/>")->saveToXmlString(), "<?xml version=\"1.0\"?>\n<classifier />\n");
  EXPECT_EQ(tro::VehicleClassifier().saveToXmlString(), "<?xml version=\"1.0\"?>\n<classifier />\n");
}

// The written row of one "class" element, as the writer puts it on its line.
std::string WrittenRow(const std::string& attributes) {
  const std::string text = Loaded(TableText({attributes}))->saveToXmlString();
  const auto begin = text.find("<class ");
  const auto end = text.find(" />", begin);
  return begin == std::string::npos || end == std::string::npos ? text : text.substr(begin, end - begin + 3);
}

TEST(TableWriting, WhatTheWriterKeeps) {
  struct WriteCase {
    const char* attributes;
    const char* written;
  };
  const WriteCase cases[] = {
      // Marginal ids of 0 or more, last; negative or malformed ones are the default and dropped.
      {R"(id="1" over-marginal-id="0" under-marginal-id="0")", R"(<class id="1" over-marginal-id="0" under-marginal-id="0" />)"},
      {R"(id="1" under-marginal-id="5" over-marginal-id="-3")", R"(<class id="1" under-marginal-id="5" />)"},
      // Sign criteria that are on, whatever their value.
      {R"(id="1" shield-level-sign="+0")", R"(<class id="1" shield-level-sign="0" />)"},
      {R"(id="1" fa-shield-level-sign="q")", R"(<class id="1" fa-shield-level-sign="0" />)"},
      {R"(id="1" fa-shield-level-sign="-1")", R"(<class id="1" fa-shield-level-sign="-1" />)"},
      {R"(id="1" fa-shield-level-sign="")", R"(<class id="1" />)"},
      // Ranges that are on with both bounds at their defaults write the lower bound.
      {R"(id="1" axles-from="0")", R"(<class id="1" axles-from="0" />)"},
      {R"(id="1" axles-to="2147483647")", R"(<class id="1" axles-from="0" />)"},
      {R"(id="1" height-to="1.7976931348623157e308")", R"(<class id="1" height-from="0.0000" />)"},
      {R"(id="1" fa-height-from="x")", R"(<class id="1" fa-height-from="0.0000" />)"},
      // Bounds that differ from their defaults.
      {R"(id="1" axles-from="3" axles-to="2")", R"(<class id="1" axles-from="3" axles-to="2" />)"},
      {R"(id="1" height-from="0.00004")", R"(<class id="1" height-from="0.0000" />)"},
      {R"(id="1" height-from="1e20")", R"(<class id="1" height-from="100000000000000000000.0000" />)"},
      {R"(id="1" height-from="inf")", R"(<class id="1" height-from="inf" />)"},
      {R"(id="1" height-to="-inf")", R"(<class id="1" height-to="-inf" />)"},
      {R"(id="1" height-from="nan")", R"(<class id="1" height-from="nan" />)"},
      {R"(id="1" fa-height-from="0.5" fa-height-to="0.25")", R"(<class id="1" fa-height-from="0.5000" fa-height-to="0.2500" />)"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(WrittenRow(c.attributes), c.written) << c.attributes;
}

// The forms that the older writer lost, classified before and after the text went round.
TEST(TableWriting, ReadBackClassifiesAlike) {
  struct RoundCase {
    const char* row;
    Probe probe;
    Answer answer;
  };
  const RoundCase cases[] = {
      {R"(id="3" height-from="2" height-to="2.1" over-marginal-id="4" under-marginal-id="0")",
       {.height = 2.05, .marginM = 0.06}, {3, 4, false, true}},
      {R"(id="3" height-from="2" height-to="2.1" under-marginal-id="0")", {.height = 2.0}, {3, 0, false, true}},
      {R"(id="3" fa-shield-level-sign="0")", {.faSign = 1}, {9, -1, false, false}},
      {R"(id="3" shield-level-sign="x")", {.sign = -1}, {9, -1, false, false}},
      {R"(id="3" fa-height-from="0")", {.faHeight = classifier_test::kNaN}, {9, -1, false, false}},
      {R"(id="3" height-to="1.7976931348623157e308")", {.height = -1.0}, {9, -1, false, false}},
      {R"(id="3" axles-to="2147483647")", {.axles = -1}, {9, -1, false, false}},
      {R"(id="3" axles-from="-2")", {.axles = -3}, {9, -1, false, false}},
      {R"(id="3" axles-from="-2")", {.axles = -2}, {3, -1, false, false}},
  };
  for (const RoundCase& c : cases) {
    const auto original = Loaded(TableText({c.row, R"(id="9")"}));
    const auto readBack = Loaded(original->saveToXmlString());
    EXPECT_EQ(Classify(*original, c.probe), c.answer) << c.row;
    EXPECT_EQ(Classify(*readBack, c.probe), c.answer) << c.row;
    EXPECT_EQ(readBack->getRows(), original->getRows()) << c.row;
  }
}

// A decimal-comma locale for the C library's number formatting, compiled from the system's locale
// sources into a scratch folder; none when they or localedef are missing.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    try {
      const auto run = tro_test::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", dir_.file("de_DE.UTF-8")});
      if (run.exitStatus > 1) return;  // 1 is a warning; the locale is written all the same
    } catch (const std::exception&) {
      return;
    }
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~DecimalCommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  tro_test::TempDir dir_;
  bool active_ = false;
};

TEST(TableWriting, TextIsTheSameUnderADecimalCommaLocale) {
  const std::string text = ReadTableFile("every-attribute.xml");
  const std::string written = Loaded(text)->saveToXmlString();
  DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no de_DE locale could be made";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  ASSERT_STREQ(probe, "2,5");
  const auto table = Loaded(text);
  EXPECT_EQ(table->saveToXmlString(), written);
  EXPECT_EQ(Loaded(written)->getRows(), Loaded(ReadTableFile("every-attribute-written.xml"))->getRows());
}

}  // namespace
