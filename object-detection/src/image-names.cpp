// The pool's name grammar. Keywords are tested as prefixes in the order of the table, so
// "grayscale" is gray and "gradientX" is gradient with N = 0 (strtol finds no number).
#include "object-detection/src/image-names.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "object-detection/image-pool.h"

namespace vesko {

namespace detail {

namespace {

// Turns image names into operations for the pool and checks them. A chain is cut at each '|', and
// every link goes through the one keyword table, so validation and computation read a link alike.
// No state is kept between calls.
struct Keyword {
  const char* text;
  OperationKind kind;
  bool takes_n;
};

constexpr Keyword kKeywords[] = {
    {"gray", OperationKind::kGray, false},          {"saturation", OperationKind::kSaturation, false},
    {"channel", OperationKind::kChannel, true},     {"gradient", OperationKind::kGradient, true},
    {"canny", OperationKind::kCanny, true},         {"rawCanny", OperationKind::kRawCanny, false},
    {"filter", OperationKind::kFilter, true},       {"noSalt", OperationKind::kNoSalt, false},
    {"hog", OperationKind::kHog, true},
};

}  // namespace

Operation ParseOperation(const std::string& link) {
  for (const Keyword& keyword : kKeywords) {
    const size_t length = std::strlen(keyword.text);
    // Text after the keyword and its number is ignored: "canny0x" parses like "canny0". A link
    // shorter than the keyword never matches.
    if (link.compare(0, length, keyword.text) != 0) continue;
    Operation op{keyword.kind, 0};
    if (keyword.takes_n) {
      // Values beyond int stay beyond every range that the operations accept.
      const long n = std::strtol(link.c_str() + length, nullptr, 10);
      op.n = static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
    }
    return op;
  }
  // No keyword matched, as for an empty link: kNone with n = 0, which isValidImageName rejects.
  return {};
}

int CountLinks(const std::string& name) {
  const auto bars = std::count(name.begin(), name.end(), '|');
  // Tested before adding one, so the sum cannot overflow int. An empty name counts as one link.
  return bars >= INT_MAX ? INT_MAX : static_cast<int>(bars) + 1;
}

// "gray|canny0" gives {"gray", "canny0"}; "gray|" gives an empty operation.
NameSplit SplitAtLastLink(const std::string& name) {
  const size_t bar = name.rfind('|');
  if (bar == std::string::npos) return {std::string(), name};
  return {name.substr(0, bar), name.substr(bar + 1)};
}

}  // namespace detail

bool isValidImageName(const std::string& name) {
  if (detail::CountLinks(name) > kMaxImageNameLinks) return false;
  size_t begin = 0;
  while (true) {
    const size_t bar = name.find('|', begin);
    // Without a further '|', bar is npos and the count exceeds what remains, so substr stops at
    // the end of the name.
    const detail::Operation op = detail::ParseOperation(name.substr(begin, bar - begin));
    switch (op.kind) {
      case detail::OperationKind::kNone: return false;
      case detail::OperationKind::kGradient:
        if (op.n < 0 || op.n > 4) return false;
        break;
      case detail::OperationKind::kCanny:
        if (op.n < 0 || op.n > 2) return false;
        break;
      case detail::OperationKind::kHog:
        if (op.n != 0) return false;
        break;
      case detail::OperationKind::kChannel:
        // The upper bound depends on the source's channel count, so CheckSource tests it when the
        // image is computed.
        if (op.n < 0) return false;
        break;
      default: break;
    }
    if (bar == std::string::npos) return true;
    begin = bar + 1;
  }
}

}  // namespace vesko
