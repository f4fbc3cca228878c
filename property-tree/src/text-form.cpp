// Text forms of the tree's value types, both directions, independent of the global locale.
//
// Reading is strict: white space (blank, tab, line feed, vertical tab, form feed, carriage return)
// may surround the value and separate the numbers of a point or rectangle, nothing else may
// follow. Integers are decimal only ("010" is ten), reals are decimal only (no "inf", "nan" or
// hexadecimal); a real too large for its type fails, one too small becomes zero or the nearest
// subnormal. The strict conversions (convert) allow no white space at all; their reals take "nan"
// and the infinities besides decimal numbers. Writing gives reals 17 significant digits in the %g
// layout, booleans as words, three-state booleans as 0, 1, 2.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <locale.h>
#include <type_traits>

#include "property-tree/mxprops.h"

namespace mxprops {

namespace detail {
// The settings watch's side (ptree.cpp).
void noteUnconvertible(std::string_view text, const char* expected);
}  // namespace detail

namespace {

constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

locale_t classicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t());
  return locale;
}

// from_chars refuses overflow and underflow alike; only overflow is an error here, so an
// out-of-range text goes through strtod in the "C" locale, which rounds tiny values towards zero.
template <class Real>
bool toReal(std::string_view number, Real& out) {
  Real value{};
  const char* const end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error == std::errc::result_out_of_range) {
    const std::string terminated(number);
    if constexpr (std::is_same_v<Real, float>) {
      value = strtof_l(terminated.c_str(), nullptr, classicLocale());
    } else {
      value = strtod_l(terminated.c_str(), nullptr, classicLocale());
    }
    if (std::isinf(value)) return false;
  } else if (error != std::errc() || stop != end) {
    return false;
  }
  out = value;
  return true;
}

// A cursor over the text that reads the value parts one after another.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atSpace() const { return pos_ < text_.size() && isSpace(text_[pos_]); }

  bool atEnd() {
    skipSpace();
    return pos_ == text_.size();
  }

  // Whether, after white space, an optional sign and a digit follow.
  bool startsInteger() {
    skipSpace();
    std::size_t at = pos_;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
    return at < text_.size() && isDigit(text_[at]);
  }

  // Unsigned values take a leading "-" the way the C library does: negated modulo 2^32.
  template <class Integer>
  bool readInteger(Integer& out) {
    skipSpace();
    const bool negative = peekSign() && text_[pos_++] == '-';
    const std::size_t begin = pos_;
    if (skipDigits() == 0) return false;
    std::uint64_t magnitude = 0;
    const auto [stop, error] = std::from_chars(text_.data() + begin, text_.data() + pos_, magnitude);
    if (error != std::errc()) return false;
    constexpr std::uint64_t max = std::numeric_limits<Integer>::max();
    if constexpr (std::is_signed_v<Integer>) {
      if (magnitude > max + (negative ? 1 : 0)) return false;
      out = static_cast<Integer>(negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude));
    } else {
      if (magnitude > max) return false;
      out = negative ? static_cast<Integer>(0u - static_cast<Integer>(magnitude)) : static_cast<Integer>(magnitude);
    }
    return true;
  }

  template <class Real>
  bool readReal(Real& out) {
    skipSpace();
    const std::size_t begin = pos_;
    const bool plus = peekSign() && text_[pos_++] == '+';
    std::size_t digits = skipDigits();
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      digits += skipDigits();
    }
    if (digits == 0) return false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (peekSign()) ++pos_;
      if (skipDigits() == 0) return false;
    }
    // from_chars takes no plus sign.
    const std::size_t numberBegin = begin + (plus ? 1 : 0);
    return toReal(text_.substr(numberBegin, pos_ - numberBegin), out);
  }

  bool readWord(std::string_view word) {
    skipSpace();
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }

 private:
  void skipSpace() {
    while (atSpace()) ++pos_;
  }

  bool peekSign() const { return pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'); }

  std::size_t skipDigits() {
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ - begin;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

template <class Geometry>
  requires std::same_as<std::remove_const_t<Geometry>, ruvo::TPoint<int>>
auto fields(Geometry& point) {
  return std::array{&point.x, &point.y};
}

template <class Geometry>
  requires std::same_as<std::remove_const_t<Geometry>, ruvo::TRect<int>>
auto fields(Geometry& rect) {
  return std::array{&rect.x, &rect.y, &rect.width, &rect.height};
}

// An integer that must be exactly 0 or 1, or else the word "true" or "false".
bool readBool(Scanner& in, bool& out) {
  if (in.startsInteger()) {
    int number = 0;
    if (!in.readInteger(number) || (number != 0 && number != 1)) return false;
    out = number == 1;
    return true;
  }
  if (in.readWord("true")) {
    out = true;
    return true;
  }
  if (in.readWord("false")) {
    out = false;
    return true;
  }
  return false;
}

bool readTribool(Scanner& in, boost::logic::tribool& out) {
  int number = 0;
  if (!in.readInteger(number) || number < 0 || number > 2) return false;
  out = number == 2 ? boost::logic::tribool(boost::logic::indeterminate) : boost::logic::tribool(number == 1);
  return true;
}

template <class T>
bool readFrom(Scanner& in, T& out) {
  if constexpr (std::same_as<T, bool>) {
    return readBool(in, out);
  } else if constexpr (std::same_as<T, boost::logic::tribool>) {
    return readTribool(in, out);
  } else if constexpr (std::is_integral_v<T>) {
    return in.readInteger(out);
  } else if constexpr (std::is_floating_point_v<T>) {
    return in.readReal(out);
  } else {
    // Points and rectangles: the numbers need white space between them, a comma is no separator.
    bool first = true;
    for (int* field : fields(out)) {
      if (!first && !in.atSpace()) return false;
      first = false;
      if (!in.readInteger(*field)) return false;
    }
    return true;
  }
}

template <class Number, class... Format>
bool appendNumber(std::string& out, Number value, Format... format) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, std::end(buffer), value, format...);
  if (error != std::errc()) return false;
  out.append(buffer, end);
  return true;
}

}  // namespace

template <ConvertedValue T>
bool parseValue(std::string_view text, T& out) {
  Scanner in(text);
  T value{};
  if (!readFrom(in, value) || !in.atEnd()) {
    // A setting's text read in place by a typed read: the settings watch remembers it.
    detail::noteUnconvertible(text, detail::valueKind<T>().expected);
    return false;
  }
  out = value;
  return true;
}

template <ConvertedValue T>
bool formatValue(const T& value, std::string& out) {
  out.clear();
  if constexpr (std::same_as<T, bool>) {
    out = value ? "true" : "false";
  } else if constexpr (std::same_as<T, boost::logic::tribool>) {
    out = boost::logic::indeterminate(value) ? "2" : (value ? "1" : "0");
  } else if constexpr (std::is_integral_v<T>) {
    return appendNumber(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    // to_chars would write a NaN with its sign bit as "-nan".
    if (std::isnan(value)) {
      out = "nan";
      return true;
    }
    return appendNumber(out, static_cast<double>(value), std::chars_format::general, 17);
  } else {
    bool first = true;
    for (const int* field : fields(value)) {
      if (!first) out.append(1, ' ');
      first = false;
      if (!appendNumber(out, *field)) return false;
    }
  }
  return true;
}

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = isLetter(text[i]) ? static_cast<char>(text[i] | 0x20) : text[i];
    if (c != lowerWord[i]) return false;
  }
  return true;
}

// "nan" followed by nothing or by a parenthesised run of letters, digits and underscores.
bool isNanWord(std::string_view word) {
  if (word.size() < 3 || !equalsIgnoringCase(word.substr(0, 3), "nan")) return false;
  const std::string_view rest = word.substr(3);
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return false;
  for (const char c : rest.substr(1, rest.size() - 2))
    if (!isLetter(c) && !isDigit(c) && c != '_') return false;
  return true;
}

// Digits with an optional point and fraction, then an optional exponent with at least one digit.
bool isDecimalNumber(std::string_view number) {
  std::size_t at = 0, digits = 0;
  while (at < number.size() && isDigit(number[at])) ++at, ++digits;
  if (at < number.size() && number[at] == '.') {
    ++at;
    while (at < number.size() && isDigit(number[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
    ++at;
    if (at < number.size() && (number[at] == '+' || number[at] == '-')) ++at;
    const std::size_t exponentBegin = at;
    while (at < number.size() && isDigit(number[at])) ++at;
    if (at == exponentBegin) return false;
  }
  return at == number.size();
}

bool convertReal(std::string_view text, double& out) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view magnitude = !text.empty() && (text.front() == '+' || negative) ? text.substr(1) : text;
  double value = 0;
  if (isNanWord(magnitude)) {
    value = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
  } else if (equalsIgnoringCase(magnitude, "inf") || equalsIgnoringCase(magnitude, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  } else if (isDecimalNumber(magnitude)) {
    const auto [stop, error] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    if (error == std::errc::result_out_of_range) {
      // from_chars refuses both ends of the range; the C library gives an infinity or the
      // nearest small value.
      value = strtod_l(std::string(magnitude).c_str(), nullptr, classicLocale());
    } else if (error != std::errc() || stop != magnitude.data() + magnitude.size()) {
      return false;
    }
    if (negative) value = -value;
  } else {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

template <class T>
  requires std::same_as<T, int> || std::same_as<T, double>
bool convert(std::string_view text, T& out) {
  if constexpr (std::same_as<T, double>) {
    return convertReal(text, out);
  } else {
    // parseValue allows white space around the value, this conversion allows none.
    if (text.empty() || isSpace(text.front()) || isSpace(text.back())) return false;
    return parseValue(text, out);
  }
}

template bool convert<int>(std::string_view, int&);
template bool convert<double>(std::string_view, double&);

#define MXPROPS_TEXT_FORM(T)                                \
  template bool parseValue<T>(std::string_view, T&); \
  template bool formatValue<T>(const T&, std::string&);

MXPROPS_TEXT_FORM(int)
MXPROPS_TEXT_FORM(unsigned)
MXPROPS_TEXT_FORM(bool)
MXPROPS_TEXT_FORM(boost::logic::tribool)
MXPROPS_TEXT_FORM(double)
MXPROPS_TEXT_FORM(float)
MXPROPS_TEXT_FORM(ruvo::TPoint<int>)
MXPROPS_TEXT_FORM(ruvo::TRect<int>)

#undef MXPROPS_TEXT_FORM

}  // namespace mxprops
