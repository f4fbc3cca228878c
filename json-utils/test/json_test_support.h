// Shared pieces of the JSON module's tests: the text of a thrown exception, and a fixture that
// switches both the C library and the C++ global locale to a comma decimal separator.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>

#include "test-support/temp-dir.h"

namespace jsontest {

// The what() text of the exception of type E thrown by f; "<no exception>" when none is thrown
// and "<other exception>: ..." for another type.
template <class E>
std::string ThrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other exception>: ") + e.what();
  }
  return "<no exception>";
}

inline std::string InvalidArgument(const std::function<void()>& f) {
  return ThrownText<std::invalid_argument>(f);
}

inline bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A comma-decimal numeric locale for the C library (strtod and printf then read and write
// "1,5"), compiled from a few lines into the scratch directory; empty when that fails.
inline std::string CommaLocale(const tro_test::TempDir& dir) {
  const std::string source = dir.write("comma.src",
                                       "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\n"
                                       "END LC_NUMERIC\n");
  const std::string command =
      "localedef -c -f ANSI_X3.4-1968 -i '" + source + "' '" + dir.file("comma") + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) > 1 * 256) return {};  // 1: written with warnings
  ::setenv("LOCPATH", dir.file("").c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "comma");
  return set == nullptr ? std::string() : std::string(set);
}

struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class CommaDecimalLocale : public testing::Test {
 protected:
  void SetUp() override {
    locale_ = CommaLocale(dir_);
    previous_ = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  }
  void TearDown() override {
    std::locale::global(previous_);
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  const std::string& locale() const { return locale_; }

 private:
  tro_test::TempDir dir_;
  std::string locale_;
  std::locale previous_;
};

}  // namespace jsontest
