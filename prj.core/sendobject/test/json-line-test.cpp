// The JSON line form: fixed cases, then Python re-derivations of 10^5 doubles and 10^4 random trees.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "sendobject/json-line.h"
#include "test-support/temp-dir.h"

namespace {

using tro::sendobject::formatJsonDouble;
using tro::sendobject::toJsonLine;

// Pins down the exact bytes of the one-line JSON form, first with tables of known results and then
// against a second implementation in Python. For the large runs C++ writes its results to files, a
// script derives the expected text on its own, and its exit status decides the test. Doubles
// travel as bit patterns, and trees as jsoncpp's own precise rendering, so the script starts from
// the same values. Fixed seeds make each run repeat the same data.
TEST(JsonLineForm, DoubleTable) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.3"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {9007199254740992.0, "9007199254740992.0"},  // 16 digits: printf leaves the point last
      {1e15, "1000000000000000.0"},
      {1e16, "1.000000000000000e+16"},
      {1e300, "1.000000000000000e+300"},
      {1e-5, "1.000000000000000e-05"},
      {0.0001, "0.0001"},
      {std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatJsonDouble(c.value), c.text) << c.text;
}

TEST(JsonLineForm, ValueTable) {
  // The members go in as b, a, B and a two-byte name, but must come out in byte order: B (0x42),
  // a, b, then 0xC3.
  Json::Value object(Json::objectValue);
  object["b"] = 1;
  object["a"] = Json::Value(Json::arrayValue);
  object["a"].append(Json::Value());
  object["a"].append(true);
  object["a"].append(Json::Value(Json::objectValue));
  // The largest unsigned 64-bit value; read as signed or as a double it would not keep its digits.
  object["B"] = Json::Value(Json::UInt64(18446744073709551615ULL));
  // Written as a subtraction because 9223372036854775808 does not fit in a long long, so the
  // minimum cannot be one negated literal.
  object["\xc3\xa9"] = Json::Value(Json::Int64(-9223372036854775807LL - 1));
  struct Case {
    Json::Value value;
    const char* line;
  };
  const Case cases[] = {
      {object, "{\"B\":18446744073709551615,\"a\":[null,true,{}],\"b\":1,\"\\u00e9\":-9223372036854775808}\n"},
      {Json::Value("plain / text"), "\"plain / text\"\n"},
      {Json::Value("q\"b\\n\n\r\t\b\f\x01\x1f\x7f"), "\"q\\\"b\\\\n\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"\n"},
      {Json::Value("\xe2\x82\xac \xf0\x9f\x98\x80"), "\"\\u20ac \\ud83d\\ude00\"\n"},
      {Json::Value("bad \xff end"), "\"bad \\ufffd end\"\n"},
      {Json::Value(std::string("nul\0byte", 8)), "\"nul\\u0000byte\"\n"},
      {Json::Value(Json::arrayValue), "[]\n"},
      {Json::Value(), "null\n"},
      {Json::Value(false), "false\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(toJsonLine(c.value), c.line);
}

std::string writeScript(const tro_test::TempDir& dir, const std::string& name, const std::string& text) {
  return dir.write(name, text);
}

// What Python writes for a double in the line form.
constexpr const char* kPythonDoubleForm = R"(
import math
def line_double(x):
    if math.isnan(x) or math.isinf(x):
        return 'null'
    s = '%#.16g' % x
    if 'e' not in s:
        s = s.rstrip('0')
        if s.endswith('.'):
            s += '0'
    return s
)";

// memcpy reads the bit pattern without breaking the aliasing rules, and keeps the sign of -0.0 and
// the payload of a NaN.
std::uint64_t doubleBits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(JsonLineForm, TenToTheFiveDoublesAgainstPython) {
  tro_test::TempDir dir;
  std::mt19937_64 random(2026);
  std::vector<double> values = {0.0, -0.0, 0.1 + 0.2, std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                                9007199254740992.0, 9007199254740991.0};
  // Covers each power of ten a double can hold from 1e-320 up; those below about 2.2e-308 are
  // subnormal.
  for (int e = -320; e <= 308; ++e) values.push_back(std::pow(10.0, e));
  while (values.size() < 100000) {
    double value = 0.0;
    // The size grows by one each round, so the four kinds take turns and get nearly equal shares.
    switch (values.size() % 4) {
      case 0: {  // any bit pattern, subnormals and NaNs included
        const std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        break;
      }
      case 1:  // integers up to 2^53
        // The shift leaves 53 bits, which a double holds exactly, so the conversion does not
        // round.
        value = static_cast<double>(random() >> 11);
        break;
      case 2:  // subnormals
        // 52 random bits in units of 2^-1074, the smallest step; the largest result lies just
        // below the smallest normal double.
        value = std::ldexp(static_cast<double>(random() >> 12), -1074);
        break;
      default:  // ordinary decimals
        // The remainder is made signed before the subtraction, which would wrap around in unsigned
        // arithmetic: 1 gives -999999 and then -999.999.
        value = static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000) / 1000.0;
    }
    values.push_back(value);
  }
  std::string lines;
  // The bits are sent as an integer, so Python rebuilds the very same double and the text under
  // test is not used to carry its own input.
  for (double value : values) lines += std::to_string(doubleBits(value)) + " " + formatJsonDouble(value) + "\n";
  const std::string data = dir.write("doubles.txt", lines);
  const std::string script = writeScript(dir, "check.py", std::string(kPythonDoubleForm) + R"(
import struct, sys
bad = 0
for line in open(sys.argv[1]):
    bits, text = line.split()
    x = struct.unpack('<d', struct.pack('<Q', int(bits)))[0]
    if line_double(x) != text:
        bad += 1
        if bad < 10:
            print('mismatch', repr(x), text)
sys.exit(1 if bad else 0)
)");
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + data + "'").c_str()), 0);
}

// Makes random JSON values from a seed, so a tree that fails can be made again. Each draw advances
// the one generator, so adding or moving a draw changes the trees that follow.
class RandomTree {
 public:
  explicit RandomTree(std::uint64_t seed) : random_(seed) {}

  Json::Value value(int depth) {
    // Kinds 6 and 7 are the containers. From depth 4 on only kinds 0 to 5 can be drawn, which ends
    // the recursion.
    const int kind = static_cast<int>(random_() % (depth >= 4 ? 6 : 8));
    switch (kind) {
      case 0: return Json::Value();
      case 1: return Json::Value(random_() % 2 == 0);
      case 2: return Json::Value(static_cast<Json::Int64>(random_()));
      case 3: return Json::Value(static_cast<Json::UInt64>(random_()));
      case 4: return Json::Value(randomDouble());
      case 5: return Json::Value(text());
      case 6: {
        Json::Value array(Json::arrayValue);
        for (int n = static_cast<int>(random_() % 5); n > 0; --n) array.append(value(depth + 1));
        return array;
      }
      default: {
        Json::Value object(Json::objectValue);
        // The same name may be drawn twice; the later value then replaces the earlier one, so an
        // object can have fewer members than draws.
        for (int n = static_cast<int>(random_() % 5); n > 0; --n) object[text()] = value(depth + 1);
        return object;
      }
    }
  }

 private:
  double randomDouble() {
    switch (random_() % 5) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return (random_() % 2 ? -1 : 1) * std::numeric_limits<double>::infinity();
      // Whole numbers exercise the rule that a double keeps ".0" and does not look like an
      // integer.
      case 2: return static_cast<double>(static_cast<std::int64_t>(random_() >> 11));
      default: {
        const std::uint64_t bits = random_();
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        // Random bits can form a NaN as well; it is swapped for 0.5, which leaves case 0 as the
        // one source of NaN.
        return std::isnan(value) ? 0.5 : value;
      }
    }
  }

  // Printable ASCII, control characters, valid UTF-8 of every length and stray bytes.
  std::string text() {
    // The last entries are not valid alone: stray bytes, a lead byte without its successor, an
    // encoded surrogate and an overlong slash. Joined at random, pieces may also form valid text:
    // "\xc3" followed by "\x80" is one character.
    static const char* const pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\x01", "\n", "\t", "\x1f", "\x7f",
                                         "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf",
                                         "\xff", "\x80", "\xc3", "\xed\xa0\x80", "\xc0\xaf"};
    std::string out;
    for (int n = static_cast<int>(random_() % 8); n > 0; --n) out += pieces[random_() % std::size(pieces)];
    // The pieces are C strings and cannot hold a zero byte, so it is added as a string of length
    // one.
    if (random_() % 16 == 0) out += std::string(1, '\0');
    return out;
  }

  std::mt19937_64 random_;
};

// Python reads jsoncpp's own exact rendering of each tree and writes the line form from it; ours
// must be the same bytes, and parse as JSON.
TEST(JsonLineForm, TenToTheFourTreesAgainstPython) {
  tro_test::TempDir dir;
  RandomTree trees(90);
  Json::StreamWriterBuilder exact;
  // No indentation keeps each tree on one line, which lets the script pair the two files line by
  // line.
  exact["indentation"] = "";
  // 17 significant digits are enough to read back the same double; with fewer, Python would start
  // from a rounded value.
  exact["precision"] = 17;
  std::string ours;
  std::string theirs;
  for (int i = 0; i < 10000; ++i) {
    const Json::Value tree = trees.value(0);
    ours += toJsonLine(tree);
    // toJsonLine ends its own line, while writeString does not.
    theirs += Json::writeString(exact, tree) + "\n";
  }
  const std::string oursPath = dir.write("ours.ldj", ours);
  const std::string theirsPath = dir.write("theirs.ldj", theirs);
  // The order of the type checks matters: in Python True is also an int, and Members is also a
  // list. The last index must be 9999, because zip stops at the shorter file and would hide
  // missing lines.
  const std::string script = writeScript(dir, "trees.py", std::string(kPythonDoubleForm) + R"(
import json, sys
def quote(s):
    out = ['"']
    for ch in s:
        c = ord(ch)
        if ch == '"': out.append('\\"')
        elif ch == '\\': out.append('\\\\')
        elif ch == '\b': out.append('\\b')
        elif ch == '\f': out.append('\\f')
        elif ch == '\n': out.append('\\n')
        elif ch == '\r': out.append('\\r')
        elif ch == '\t': out.append('\\t')
        elif c < 0x20: out.append('\\u%04x' % c)
        elif c < 0x80: out.append(ch)
        elif c < 0x10000: out.append('\\u%04x' % c)
        else:
            c -= 0x10000
            out.append('\\u%04x\\u%04x' % (0xd800 + (c >> 10), 0xdc00 + (c & 0x3ff)))
    out.append('"')
    return ''.join(out)
def render(v):
    if v is None: return 'null'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return line_double(v)
    if isinstance(v, str): return quote(v)
    if isinstance(v, Members): return render_object(v)
    if isinstance(v, list): return '[' + ','.join(render(x) for x in v) + ']'
    raise TypeError(v)
def render_object(v):
    # Members come in the order of jsoncpp's own rendering (the byte order of the names as they
    # were given, which replaced bytes hide); where nothing was replaced, that is the order of the
    # UTF-8 names.
    # Replaced bytes may also make two names equal: members are kept as pairs.
    keys = [k for k, _ in v]
    if not any('\ufffd' in k for k in keys):
        assert keys == sorted(keys, key=lambda k: k.encode('utf-8')), keys
    return '{' + ','.join(quote(k) + ':' + render(x) for k, x in v) + '}'
class Members(list):
    pass
bad = 0
with open(sys.argv[1], encoding='ascii') as ours, open(sys.argv[2], encoding='ascii') as theirs:
    for n, (a, b) in enumerate(zip(ours, theirs)):
        json.loads(a)
        want = render(json.loads(b, object_pairs_hook=Members)) + '\n'
        if a != want:
            bad += 1
            if bad < 5: print(n, repr(a), repr(want))
    if n != 9999: bad += 1
sys.exit(1 if bad else 0)
)");
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + oursPath + "' '" + theirsPath + "'").c_str()), 0);
}

}  // namespace
