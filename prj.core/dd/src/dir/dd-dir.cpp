/*
 * Replays numbered image files as if they were camera frames. connect checks a printf-style
 * pattern, describes image 1 to learn the frame size and allocates one frame buffer;
 * waitForNextFrame then loads the next usable number into that buffer. Numbering starts at 0 and
 * moves on past gaps, until kTriesPerFrame numbers in a row give no image and the device aborts.
 */
#include "dd/dd-dir.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "image-files/image-files.h"
#include "mxlog/mxlog.h"

namespace {

constexpr const char* kLogger = "dd";

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// strchr also finds the closing zero of its text, so '\0' is excluded first; otherwise a pattern
// ending in "%" would pass.
bool isIntegerConversion(char c) { return c != '\0' && std::strchr("diuoxX", c) != nullptr; }

}  // namespace

// pathOf gives snprintf a single int, so the pattern may ask for nothing else. "img_%04d.png"
// passes; "%d_%d", "100%%", "%s", "%ld" and "%.3d" are refused.
bool dd::isNumberPattern(const char* pattern) {
  if (pattern == nullptr) return false;
  int conversions = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (isFlag(*p)) ++p;
    int width = 0;
    while (isDigit(*p)) {
      width = width * 10 + (*p - '0');
      // Checked at each digit, so a long width is refused before the int can overflow.
      if (width > ddDir::kMaxPathLength) return false;
      ++p;
    }
    if (!isIntegerConversion(*p)) return false;
    ++conversions;
  }
  return conversions == 1;
}

ddDir::~ddDir() {
  if (connected) ddDir::disconnect();
  FreeDizImage(&frameHeader);
}

bool ddDir::pathOf(int number, std::string& out) const {
  char buffer[kMaxPathLength + 1];
  // The pattern was checked at connect: one integer conversion, which takes `number`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::snprintf(buffer, sizeof buffer, pattern.c_str(), number);
#pragma GCC diagnostic pop
  // snprintf answers the length the full text would need, so a path that was cut short is refused
  // here and not opened.
  if (length < 0 || length > kMaxPathLength) return false;
  out.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

int ddDir::getCapabilities(ddCapabilities* capabilities) {
  if (capabilities == nullptr) return DD_BAD_ARGUMENT;
  std::string first;
  if (pattern.empty() || !pathOf(1, first)) return DD_INTERNAL_ERROR;
  DizImg described{};
  if (GetDizImageFileProps(&described, first.c_str(), 0) < 0) return DD_INTERNAL_ERROR;
  *capabilities = DizImg{described.width, described.height, 0, described.channels, described.element_type, 0, nullptr, nullptr};
  return DD_OK;
}

int ddDir::connect(const char* text) {
  if (text == nullptr || !dd::isNumberPattern(text)) {
    MXLOG(mxlog::ERROR, kLogger, "Image directory device: the pattern \"%s\" needs exactly one integer conversion",
          text != nullptr ? text : "");
    return DD_BAD_ARGUMENT;
  }
  if (connected) return DD_UNEXPECTED_ERROR;
  nextIndex = 0;
  // Set before getCapabilities, which builds the path of image 1 from it; the failures that follow
  // clear it again.
  pattern = text;
  ddCapabilities capabilities{};
  if (getCapabilities(&capabilities) != DD_OK) {
    MXLOG(mxlog::ERROR, kLogger, "Image directory device: image 1 of \"%s\" cannot be described", text);
    pattern.clear();
    return DD_INTERNAL_ERROR;
  }
  if (FreeDizImage(&frameHeader) != NO_ERRORS) return DD_INTERNAL_ERROR;
  frameHeader = capabilities;
  if (AllocDizImage(&frameHeader, 16) != NO_ERRORS) {
    frameHeader = DizImg{};
    pattern.clear();
    return DD_NO_MEMORY;
  }
  return ddBase::connect(text);
}

int ddDir::disconnect() {
  FreeDizImage(&frameHeader);
  pattern.clear();
  return ddBase::disconnect();
}

int ddDir::waitForNextFrame() {
  if (pattern.empty() || frameHeader.data == nullptr) return DD_CONNECT_FAILED;
  std::string path;
  // The INT_MAX bound keeps the increment from overflowing. A number is used up even when its file
  // fails, so the next call goes on behind it.
  for (int tries = 0; tries < kTriesPerFrame && nextIndex < INT_MAX; ++tries) {
    const int number = nextIndex++;
    if (!pathOf(number, path)) continue;
    const int loaded = LoadDizImage(&frameHeader, path.c_str(), 0);
    if (loaded >= 0) return ddBase::waitForNextFrame();
    std::error_code ignored;
    // A gap in the numbering is passed over silently; only a file that exists and does not load is
    // logged.
    if (std::filesystem::exists(path, ignored))
      MXLOG(mxlog::ERROR, kLogger, "Image directory device: \"%s\" does not load into a %dx%d frame of %d channels (%d)",
            path.c_str(), frameHeader.width, frameHeader.height, frameHeader.channels, loaded);
  }
  MXLOG(mxlog::ERROR, kLogger, "Image directory device: no image of \"%s\" among %d numbers up to %d; replay ends",
        pattern.c_str(), kTriesPerFrame, nextIndex - 1);
  // The device's own abort, not the C library's, which would end the process.
  abort();
  return DD_FILE_UNREADABLE;
}
