/*
 * Writes messages as whole lines, errors and warnings to standard error and the rest to standard
 * output. In mode 1 debug messages become a row of dots, and a flag makes the next line of another
 * kind end that row first; in modes other than 0 and 1 they are dropped.
 */
#include "iris-test/logger.h"

#include <cstdarg>
#include <cstdio>

namespace {

void printLine(FILE* stream, const char* prefix, const char* format, va_list arguments) {
  // Text already waiting for standard output must come before this line, even when the line goes
  // to standard error.
  std::fflush(stdout);
  std::fputs(prefix, stream);
  std::vfprintf(stream, format, arguments);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void Logger::endDots() {
  if (!dotsPending_) return;
  std::fputc('\n', stdout);
  std::fflush(stdout);
  dotsPending_ = false;
}

void Logger::info(const char* format, ...) {
  endDots();
  va_list arguments;
  va_start(arguments, format);
  printLine(stdout, "", format, arguments);
  va_end(arguments);
}

void Logger::debugInfo(const char* format, ...) {
  if (mode_ == 0) {
    endDots();
    va_list arguments;
    va_start(arguments, format);
    printLine(stdout, "", format, arguments);
    va_end(arguments);
  } else if (mode_ == 1) {
    std::fputc('.', stdout);
    std::fflush(stdout);
    dotsPending_ = true;
  }
}

void Logger::error(const char* format, ...) {
  endDots();
  va_list arguments;
  va_start(arguments, format);
  printLine(stderr, "ERROR: ", format, arguments);
  va_end(arguments);
}

void Logger::warning(const char* format, ...) {
  endDots();
  va_list arguments;
  va_start(arguments, format);
  printLine(stderr, "WARNING: ", format, arguments);
  va_end(arguments);
}
