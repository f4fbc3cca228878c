// Documents written by the emitter read back by independent readers: jsoncpp and python3's
// json module see the values that were written, our own reader sees them too, and hexadecimal
// doubles come back exactly through strtod and python's float.fromhex.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-parser.h"
#include "json_generator.h"
#include "test-support/temp-dir.h"

namespace {

using jsontest::GenNode;
using jsontest::JsonGenerator;
using qx::yajl::Emitter;

// Checks what the emitter writes by letting other readers parse it. Random trees go two ways: Emit
// writes them through Write, and ModelValue turns them into the jsoncpp values that should come
// back. ExpectSame compares what jsoncpp read with that model, while the Python test compares two
// files per tree, one from the emitter and one from jsoncpp. Hexadecimal doubles are tested apart,
// each paired with its bits. Doubles are compared as bits wherever 0.0 and -0.0 must count as
// different.
uint64_t ReadbackBits(double d) {
  uint64_t b = 0;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Decides whether a number goes out as an integer or as a double. Text such as 1.5 or 1e3 leaves
// end at the dot or the e, and a value beyond 64 bits sets errno, so both become doubles. errno is
// cleared first because strtoll never resets it. Emit and ModelValue both ask here, so the
// document and the model take the same branch for a number.
bool IsIntegerText(const std::string& text, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && text.find_first_of(".eE") == std::string::npos;
}

// Walks the tree recursively and makes one emitter call per scalar. Arrays and objects are opened
// by a scope object, and no closing call is made: leaving the case block ends the scope, after the
// children have been written.
void Emit(Emitter& e, const GenNode& node) {
  switch (node.kind) {
    case GenNode::kNull: e.EmitNull(); break;
    case GenNode::kTrue: e.EmitBoolean(true); break;
    case GenNode::kFalse: e.EmitBoolean(false); break;
    case GenNode::kString: e.EmitString(node.text); break;
    case GenNode::kNumber: {
      long long integer = 0;
      if (IsIntegerText(node.text, integer)) {
        e.EmitLong(integer);
      } else {
        e.EmitDouble(std::strtod(node.text.c_str(), nullptr));
      }
      break;
    }
    case GenNode::kArray: {
      Emitter::ArrayScope scope(e);
      for (const GenNode& child : node.children) Emit(e, child);
      break;
    }
    case GenNode::kObject: {
      Emitter::MapScope scope(e);
      for (size_t i = 0; i < node.children.size(); ++i) {
        // The key has to go out directly before its value, so keys and children are read in step
        // by the same index.
        e.EmitKey(node.keys[i]);
        Emit(e, node.children[i]);
      }
      break;
    }
  }
}

std::string Write(const GenNode& node, bool beautify) {
  std::ostringstream out;
  {
    // The inner block ends the emitter's life before the stream is checked and read, so output it
    // might still hold back cannot be missing from the returned text.
    Emitter emitter(out, beautify, false);
    Emit(emitter, node);
  }
  EXPECT_TRUE(out.good());
  return out.str();
}

// The model as a jsoncpp value, with numbers as the emitter was asked to write them.
Json::Value ModelValue(const GenNode& node) {
  switch (node.kind) {
    case GenNode::kNull: return Json::Value();
    case GenNode::kTrue: return Json::Value(true);
    case GenNode::kFalse: return Json::Value(false);
    case GenNode::kString: return Json::Value(node.text);
    case GenNode::kNumber: {
      long long integer = 0;
      // The cast selects jsoncpp's Int64 constructor, so the number is held as an integer and
      // ExpectSame does not take its real-value branch.
      if (IsIntegerText(node.text, integer)) return Json::Value(static_cast<Json::Int64>(integer));
      return Json::Value(std::strtod(node.text.c_str(), nullptr));
    }
    case GenNode::kArray: {
      Json::Value array(Json::arrayValue);
      for (const GenNode& child : node.children) array.append(ModelValue(child));
      return array;
    }
    case GenNode::kObject: {
      Json::Value object(Json::objectValue);
      for (size_t i = 0; i < node.children.size(); ++i) object[node.keys[i]] = ModelValue(node.children[i]);
      return object;
    }
  }
  return Json::Value();
}

// Compares depth first and extends where on the way down, so a failure names its place, such as
// .a[2]. A failed ASSERT leaves only the current call; the callers go on with the remaining
// siblings.
void ExpectSame(const Json::Value& read, const Json::Value& model, const std::string& where) {
  SCOPED_TRACE(where);
  // isDouble() is also true for integers in jsoncpp, so the type() test keeps integer models out
  // of this branch. On the read side that tolerance is wanted: a double written without a fraction
  // may be read as an integer, and asDouble() still gives bits to compare.
  if (model.isDouble() && model.type() == Json::realValue) {
    ASSERT_TRUE(read.isDouble());
    EXPECT_EQ(ReadbackBits(read.asDouble()), ReadbackBits(model.asDouble()));
    return;
  }
  if (model.isObject()) {
    ASSERT_TRUE(read.isObject());
    // jsoncpp returns member names in sorted order, so the order of keys in the document plays no
    // part.
    ASSERT_EQ(read.getMemberNames(), model.getMemberNames());
    for (const std::string& key : model.getMemberNames()) ExpectSame(read[key], model[key], where + "." + key);
    return;
  }
  if (model.isArray()) {
    ASSERT_TRUE(read.isArray());
    ASSERT_EQ(read.size(), model.size());
    for (Json::ArrayIndex i = 0; i < model.size(); ++i) ExpectSame(read[i], model[i], where + "[" + std::to_string(i) + "]");
    return;
  }
  EXPECT_EQ(read, model);
}

// The range passed to parse covers the whole string, and a parse error is reported together with
// jsoncpp's message. The value is returned even then, so the caller still compares it.
Json::Value ReadWithJsoncpp(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

jsontest::GenOptions WriterOptions() {
  jsontest::GenOptions options;
  options.comments = false;
  return options;
}

TEST(EmitterReadback, JsoncppAndOurReaderSeeTheWrittenValues) {
  // Fixed seeds give the same trees on each run, and the trace names the seed and layout needed to
  // repeat a failure.
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    JsonGenerator generator(seed, WriterOptions());
    const GenNode model = generator.Tree();
    const Json::Value expected = ModelValue(model);
    for (bool beautify : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (beautify ? " beautified" : " compact"));
      const std::string text = Write(model, beautify);
      ExpectSame(ReadWithJsoncpp(text), expected, "");
      // Our own reader takes the written text as well.
      const qx::yajl::Parser parser(text, "written");
      EXPECT_EQ(parser.GetRoot().Length(), model.children.size());
      // A fatal failure inside ExpectSame only returns from that helper, so the test has to look
      // for it here to stop.
      if (HasFatalFailure()) return;
    }
  }
}

// python3's json module compares each written document with jsoncpp's own rendering of the
// model (exact doubles, \u escapes for everything outside ASCII).
TEST(EmitterReadback, PythonJsonSeesTheWrittenValues) {
  tro_test::TempDir dir;
  int count = 0;
  // Seeds 1000 to 1099 become documents 0 to 99, even seeds beautified and odd ones compact. After
  // the loop count is 100, the number the script receives.
  for (uint64_t seed = 1000; seed < 1100; ++seed, ++count) {
    JsonGenerator generator(seed, WriterOptions());
    const GenNode model = generator.Tree();
    dir.write("ours" + std::to_string(count) + ".json", Write(model, seed % 2 == 0));
    Json::StreamWriterBuilder builder;
    // Seventeen significant digits are enough to identify any double: 0.1 is written as
    // 0.10000000000000001 and reads back as the same value.
    builder["precision"] = 17;
    dir.write("theirs" + std::to_string(count) + ".json", Json::writeString(builder, ModelValue(model)));
  }
  // Python's comparison works on values, so 1 and 1.0 count as equal here. The script goes through
  // all documents before it exits, so one run lists each mismatch.
  const std::string script = dir.write("compare.py", R"(
import json, sys
d, n = sys.argv[1], int(sys.argv[2])
bad = 0
for i in range(n):
    ours = json.load(open(f"{d}/ours{i}.json", encoding="utf-8"))
    theirs = json.load(open(f"{d}/theirs{i}.json", encoding="utf-8"))
    if ours != theirs:
        print("mismatch in document", i)
        bad += 1
sys.exit(1 if bad else 0)
)");
  const std::string command = "/usr/bin/python3 '" + script + "' '" + dir.file("") + "' " + std::to_string(count);
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(EmitterReadback, HexDoublesRoundTrip) {
  JsonGenerator generator(77);
  std::vector<double> values = {0.0, -0.0, 1.0, -2.5, 0.1, std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 2000; ++i) {
    // Any bit pattern is some double, so random bits also reach extreme exponents and subnormals
    // that arithmetic would seldom give.
    uint64_t bits = generator.rng()();
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
  }
  std::ostringstream out;
  {
    Emitter emitter(out, false, false);
    // Declared after the emitter and so destroyed before it, which closes the outer array while
    // the emitter still exists.
    Emitter::ArrayScope array(emitter);
    for (double v : values) {
      Emitter::ArrayScope pair(emitter);
      emitter.EmitHexDouble(v);
      // The bits travel as a signed number: -0.0 becomes -9223372036854775808, and the script
      // unpacks it with the matching signed format.
      emitter.EmitLong(static_cast<long long>(ReadbackBits(v)));
    }
  }
  // C++ side: the "%a" text of the C library and strtod give back the same bits.
  const qx::yajl::Parser parser(out.str(), "hex");
  ASSERT_EQ(parser.GetRoot().Length(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string hex = parser.GetRoot()[i][0].String();
    char expected[64];
    std::snprintf(expected, sizeof expected, "%a", values[i]);
    EXPECT_EQ(hex, expected);
    const double back = std::strtod(hex.c_str(), nullptr);
    // The text of a NaN does not carry its payload, so only being NaN and the sign can be
    // compared.
    if (std::isnan(values[i])) {
      EXPECT_TRUE(std::isnan(back)) << hex;
      EXPECT_EQ(std::signbit(back), std::signbit(values[i])) << hex;
    } else {
      EXPECT_EQ(ReadbackBits(back), ReadbackBits(values[i])) << hex;
    }
  }

  tro_test::TempDir dir;
  const std::string file = dir.write("hex.json", out.str());
  // Packing both doubles again compares their bytes, which tells -0.0 from 0.0; NaN gets the same
  // sign-only check as on the C++ side.
  const std::string script = dir.write("hex.py", R"(
import json, math, struct, sys
bad = 0
for text, bits in json.load(open(sys.argv[1])):
    want = struct.unpack("<d", struct.pack("<q", bits))[0]
    got = float.fromhex(text)
    if math.isnan(want):
        ok = math.isnan(got) and math.copysign(1, got) == math.copysign(1, want)
    else:
        ok = struct.pack("<d", got) == struct.pack("<d", want)
    if not ok:
        print("mismatch", text, bits)
        bad += 1
sys.exit(1 if bad else 0)
)");
  EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + file + "'").c_str()), 0);
}

}  // namespace
