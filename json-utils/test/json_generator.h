// Random JSON documents for the cross-checks, the benchmarks and the fuzz seeds: a model tree
// (kinds, keys in order, decoded strings, number texts) and its text with random spacing,
// escapes and comments of both forms. Object keys are unique within an object.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace jsontest {

// Builds random JSON documents from a seed, for comparing what a reader returns with a known
// model. JsonGenerator first draws a GenNode tree and then writes it as text, taking spacing,
// escapes and comments from the same random engine, so two texts of one tree can differ and the
// order of calls affects the results. Strings stay decoded UTF-8 in the tree and are escaped only
// on writing. DetectorDocument stands apart: it has its own engine and writes a fixed layout
// straight to text, growing it to a requested size.
struct GenNode {
  enum Kind { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  std::string text;  // decoded string, or the number's text
  // Filled for objects only, in step with children: keys[i] names children[i].
  std::vector<std::string> keys;
  std::vector<GenNode> children;
};

struct GenOptions {
  // The root is at depth 0 and containers are drawn only below this depth, so with 6 the deepest
  // container is at depth 5 and its children, at depth 6, are scalars.
  int maxDepth = 6;
  // Inclusive: 8 allows 0 to 8 children, so empty containers occur too.
  int maxChildren = 8;
  bool comments = true;
  // Turns off optional escapes only; quotes, backslashes and control characters are escaped
  // regardless.
  bool escapes = true;
};

class JsonGenerator {
 public:
  explicit JsonGenerator(uint64_t seed, GenOptions options = {}) : rng_(seed), options_(options) {}

  // A random tree whose root is an object or an array.
  GenNode Tree() { return Container(0); }

  // The text of a tree (with comments and random white space when enabled).
  std::string Text(const GenNode& node) {
    std::string out;
    Space(out);
    Write(node, out);
    Space(out);
    return out;
  }

  // A random finite double of normal magnitude (or zero) from random bits.
  double NormalDouble() {
    // Random bits can also form infinities, NaNs and subnormals, which are drawn again. Few
    // patterns are rejected, so the loop rarely repeats. Drawing bits instead of a range spreads
    // the values over all exponents.
    for (;;) {
      uint64_t bits = rng_();
      double d = 0.0;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d) && (std::fpclassify(d) == FP_NORMAL || d == 0.0)) return d;
    }
  }

  // Hands out the engine itself, so a caller's draws change what later Tree and Text calls
  // produce.
  std::mt19937_64& rng() { return rng_; }

 private:
  // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  GenNode Container(int depth) {
    GenNode node;
    node.kind = Pick(2) == 0 ? GenNode::kArray : GenNode::kObject;
    const int count = Pick(options_.maxChildren + 1);
    for (int i = 0; i < count; ++i) {
      if (node.kind == GenNode::kObject) node.keys.push_back(UniqueKey(node.keys));
      node.children.push_back(Value(depth + 1));
    }
    return node;
  }

  GenNode Value(int depth) {
    // Choices 0 to 4 are scalars, 5 and 6 containers. Limiting the draw to 5 at the depth limit is
    // what ends the recursion.
    const int choice = Pick(depth >= options_.maxDepth ? 5 : 7);
    GenNode node;
    switch (choice) {
      case 0: node.kind = GenNode::kNull; break;
      case 1: node.kind = Pick(2) == 0 ? GenNode::kTrue : GenNode::kFalse; break;
      case 2:
      case 3:
        node.kind = GenNode::kNumber;
        node.text = Number();
        break;
      case 4:
        node.kind = GenNode::kString;
        node.text = String();
        break;
      default: return Container(depth);
    }
    return node;
  }

  std::string UniqueKey(const std::vector<std::string>& taken) {
    for (;;) {
      // Two keys in three come from just k0 to k49, so repeats are likely in a large object and
      // are drawn again. The other third may be any generated string, the empty one included.
      std::string key = Pick(3) == 0 ? String() : "k" + std::to_string(Pick(50));
      bool unique = true;
      for (const auto& k : taken) unique = unique && k != key;
      if (unique) return key;
    }
  }

  std::string Number() {
    char text[64];
    switch (Pick(10)) {
      case 0: return std::to_string(Pick(2001) - 1000);
      case 1: return std::to_string(static_cast<int32_t>(rng_()));
      case 2: return std::to_string(static_cast<int64_t>(rng_()));
      case 3: {
        // Values on both sides of the integer limits: 2147483647 and 2147483648 for int,
        // 9223372036854775807 and 9223372036854775808 for int64_t. ConvertNumber marks only the
        // first of the latter pair integer-valid, while both are double-valid. The texts are
        // written as they stand, so forms such as -0 and 1E-5 reach the reader unchanged.
        static const char* const kEdges[] = {"0",  "-0", "2147483647", "-2147483648", "2147483648",
                                             "-2147483649", "9223372036854775807", "-9223372036854775808",
                                             "9223372036854775808", "-9223372036854775809",
                                             "18446744073709551615", "18446744073709551616",
                                             "123456789012345678901234567890", "-0.0", "1e5", "1E-5",
                                             "0.5e+3", "-12.375E2", "4.9e-300", "1.7976931348623157e308"};
        return kEdges[Pick(sizeof kEdges / sizeof kEdges[0])];
      }
      case 4: return std::to_string(rng_());  // unsigned, often above 2^63
      default:
        // Seventeen significant digits restore the exact double, six give a short rounded text.
        // snprintf follows the C library's locale, so the result is JSON only while the decimal
        // separator is a point.
        std::snprintf(text, sizeof text, Pick(2) == 0 ? "%.17g" : "%.6g", NormalDouble());
        return text;
    }
  }

  // Code points of every class the writer and reader treat differently.
  std::string String() {
    std::string s;
    const int length = Pick(12);
    for (int i = 0; i < length; ++i) {
      uint32_t cp = 0;
      switch (Pick(8)) {
        // Zero is among them, so a string may hold a NUL byte; the code here goes by size, not by
        // a terminator.
        case 0: cp = static_cast<uint32_t>(Pick(0x20)); break;  // control characters
        case 1: cp = "\"\\/"[Pick(3)]; break;
        case 2: cp = 0x80 + static_cast<uint32_t>(Pick(0x780)); break;  // two bytes
        // The highest value is 0x800 + 0xCFFF = 0xD7FF, the last code point before the surrogates.
        case 3: cp = 0x800 + static_cast<uint32_t>(Pick(0xD000)); break;  // three bytes, below surrogates
        case 4: cp = 0x10000 + static_cast<uint32_t>(Pick(0x100000)); break;  // four bytes
        default: cp = 0x20 + static_cast<uint32_t>(Pick(0x5F)); break;
      }
      if (cp >= 0xD800 && cp < 0xE000) cp = 0xE000;
      AppendUtf8(s, cp);
    }
    return s;
  }

  // The lead byte's high bits tell the sequence length and each further byte carries six bits:
  // 0xE9 becomes 0xC3 0xA9.
  static void AppendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Decodes one code point of valid UTF-8 at s[i], advancing i.
  static uint32_t NextCodePoint(const std::string& s, size_t& i) {
    // Goes through unsigned char because char may be signed; 0xC3 would otherwise widen to
    // 0xFFFFFFC3 and be taken for a four-byte lead.
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
    const uint32_t c = b(i);
    if (c < 0x80) return i += 1, c;
    // The comma operator advances i first, so the later bytes are addressed back from the new
    // position: for C3 A9 at 0, i becomes 2 and b(1) supplies the low six bits, giving 0xE9.
    if (c < 0xE0) return i += 2, ((c & 0x1F) << 6) | (b(i - 1) & 0x3F);
    if (c < 0xF0) return i += 3, ((c & 0x0F) << 12) | ((b(i - 2) & 0x3F) << 6) | (b(i - 1) & 0x3F);
    return i += 4, ((c & 0x07) << 18) | ((b(i - 3) & 0x3F) << 12) | ((b(i - 2) & 0x3F) << 6) | (b(i - 1) & 0x3F);
  }

  void Quoted(const std::string& s, std::string& out) {
    char escape[16];
    out += '"';
    for (size_t i = 0; i < s.size();) {
      const size_t start = i;
      const uint32_t cp = NextCodePoint(s, i);
      const bool useEscape = options_.escapes && Pick(4) == 0;
      // These come before the optional escapes because JSON does not allow them bare inside a
      // string.
      if (cp == '"' || cp == '\\') {
        out += '\\';
        out += static_cast<char>(cp);
      } else if (cp < 0x20 || (useEscape && cp < 0x10000)) {
        std::snprintf(escape, sizeof escape, Pick(2) == 0 ? "\\u%04x" : "\\u%04X", cp);
        out += escape;
      } else if (useEscape) {
        const uint32_t v = cp - 0x10000;
        std::snprintf(escape, sizeof escape, "\\u%04X\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        out += escape;
      } else if (cp == '/' && options_.escapes && Pick(2) == 0) {
        out += "\\/";
      } else {
        out.append(s, start, i - start);
      }
    }
    out += '"';
  }

  // Comments go only where jsoncpp also reads them (not between a key and its colon, not in an
  // empty array), so the same text serves both readers.
  void Space(std::string& out, bool comment = true) {
    // Cases 6 and 7 are out of reach of Pick(6), which is how comments are switched off; the
    // numbers without a case write nothing.
    switch (Pick(options_.comments && comment ? 10 : 6)) {
      case 0: out += ' '; break;
      case 1: out += "\n  "; break;
      case 2: out += '\t'; break;
      case 6: out += " /* note, with * and / inside */ "; break;
      // The line feed belongs to the comment; without it the next token would be swallowed.
      case 7: out += " // to the end of the line\n"; break;
      default: break;
    }
  }

  void Write(const GenNode& node, std::string& out) {
    switch (node.kind) {
      case GenNode::kNull: out += "null"; break;
      case GenNode::kTrue: out += "true"; break;
      case GenNode::kFalse: out += "false"; break;
      case GenNode::kNumber: out += node.text; break;
      case GenNode::kString: Quoted(node.text, out); break;
      case GenNode::kArray:
      case GenNode::kObject: {
        const bool object = node.kind == GenNode::kObject;
        out += object ? '{' : '[';
        for (size_t i = 0; i < node.children.size(); ++i) {
          if (i != 0) out += ',';
          Space(out);
          if (object) {
            Quoted(node.keys[i], out);
            Space(out, false);
            out += ':';
            Space(out);
          }
          Write(node.children[i], out);
          Space(out);
        }
        Space(out, object || !node.children.empty());
        out += object ? '}' : ']';
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  GenOptions options_;
};

}  // namespace jsontest

namespace jsontest {

// A detector model of about `bytes` bytes in the layout the object-detection library writes
// (beautified, four-space indentation): a multi detector of y-scaled detectors whose composite
// classifiers hold stages of Haar-like features with rectangles, weights and hexadecimal
// thresholds.
inline std::string DetectorDocument(size_t bytes, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // The standard does not fix how distributions turn engine output into values, so one seed may
  // give different documents with different standard libraries.
  std::uniform_int_distribution<int> coord(0, 63);
  std::uniform_real_distribution<double> real(-4.0, 4.0);
  char number[64];
  // Returns a copy, so the shared buffer can be reused by the next number.
  const auto real17 = [&] {
    std::snprintf(number, sizeof number, "%.17g", real(rng));
    return std::string(number);
  };
  std::string out = "{\n    \"type\": \"multi\",\n    \"name\": \"wheel\",\n    \"detectors\": [\n";
  // Size is tested only before each detector, so the text overshoots by up to one whole detector
  // and the closing lines. With bytes at 0 the detectors array stays empty.
  for (int detector = 0; out.size() < bytes; ++detector) {
    if (detector != 0) out += ",\n";
    out += "        {\n            \"type\": \"yscaled\",\n            \"scale\": " + real17() +
           ",\n            \"window\": [\n                24,\n                24\n            ],\n"
           "            \"classifier\": {\n                \"type\": \"composite\",\n"
           "                \"threshold\": " + real17() + ",\n                \"stages\": [\n";
    for (int stage = 0; stage < 40; ++stage) {
      if (stage != 0) out += ",\n";
      // JSON has no hexadecimal numbers, so this threshold is written inside quotes as a string.
      std::snprintf(number, sizeof number, "%a", real(rng));
      out += "                    {\n                        \"type\": \"haar\",\n"
             "                        \"threshold\": \"" + std::string(number) + "\",\n"
             "                        \"weight\": " + real17() + ",\n                        \"rects\": [\n";
      for (int rect = 0; rect < 3; ++rect) {
        out += rect == 0 ? "" : ",\n";
        out += "                            [";
        // The first four numbers of a rectangle are 0 to 63; the fifth is shifted to -32 to 31, so
        // negative values occur.
        for (int k = 0; k < 5; ++k) out += (k == 0 ? "" : ", ") + std::to_string(k == 4 ? coord(rng) - 32 : coord(rng));
        out += "]";
      }
      out += "\n                        ]\n                    }";
    }
    out += "\n                ]\n            }\n        }";
  }
  out += "\n    ]\n}\n";
  return out;
}

}  // namespace jsontest
