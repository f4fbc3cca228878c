// The reader against jsoncpp on generated documents (random trees, unique keys, comments and
// escapes): the same kinds, strings and numbers, and the keys in document order.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "json_generator.h"

namespace {

using jsontest::GenNode;
using jsontest::JsonGenerator;
using qx::yajl::Node;
using qx::yajl::Parser;

// Parses the same text with this reader and with jsoncpp and requires equal results. For each seed
// the generator builds a model tree and its text; both readers parse that text, and Compare walks
// the two results and the model in step, with the model's kind choosing the checks. Real numbers
// are compared by their bits, so a difference in the last digit or in the sign of zero counts. A
// second test runs single top-level values without a model.
uint64_t Bits(double d) {
  uint64_t b = 0;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

Json::Value ParseWithJsoncpp(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // A failed parse is recorded but does not stop the caller, which then receives whatever value
  // was built.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
  return value;
}

// The path in where is built up by the recursion and shown through SCOPED_TRACE, so a failure deep
// in a tree names its place.
void Compare(const Node& ours, const Json::Value& theirs, const GenNode& model, const std::string& where) {
  SCOPED_TRACE(where);
  switch (model.kind) {
    case GenNode::kNull:
      EXPECT_TRUE(ours.IsNull());
      EXPECT_TRUE(theirs.isNull());
      break;
    case GenNode::kTrue:
    case GenNode::kFalse:
      ASSERT_TRUE(ours.IsBoolean());
      ASSERT_TRUE(theirs.isBool());
      EXPECT_EQ(ours.Boolean(), theirs.asBool());
      EXPECT_EQ(ours.Boolean(), model.kind == GenNode::kTrue);
      break;
    case GenNode::kString:
      ASSERT_TRUE(ours.IsString());
      ASSERT_TRUE(theirs.isString());
      EXPECT_EQ(ours.String(), theirs.asString());
      EXPECT_EQ(ours.String(), model.text);
      break;
    case GenNode::kNumber: {
      ASSERT_TRUE(ours.IsNumber()) << model.text;
      ASSERT_TRUE(theirs.isNumeric()) << model.text;
      const Json::ValueType type = theirs.type();
      // jsoncpp's unsigned type also covers values above 2^63 - 1, which IsInt() refuses:
      // 9223372036854775808 is a uintValue there but no integer here.
      const bool jsoncppInteger =
          type == Json::intValue ||
          (type == Json::uintValue && theirs.asUInt64() <= uint64_t{std::numeric_limits<int64_t>::max()});
      EXPECT_EQ(ours.IsInt(), jsoncppInteger) << model.text;
      if (ours.IsInt()) {
        EXPECT_EQ(ours.Long(), theirs.asInt64()) << model.text;
      }
      ASSERT_TRUE(ours.IsDouble()) << model.text;
      if (type == Json::realValue) {
        EXPECT_EQ(Bits(ours.Double()), Bits(theirs.asDouble())) << model.text;
      } else {
        // jsoncpp keeps "-0" as the integer 0, whose double is +0; ours converts the text to -0.
        EXPECT_EQ(ours.Double(), theirs.asDouble()) << model.text;
      }
      break;
    }
    case GenNode::kArray:
      ASSERT_TRUE(ours.IsArray());
      ASSERT_TRUE(theirs.isArray());
      // Fatal, because the loop below indexes both sides up to the model's size.
      ASSERT_EQ(ours.Length(), model.children.size());
      ASSERT_EQ(theirs.size(), model.children.size());
      for (size_t i = 0; i < model.children.size(); ++i)
        Compare(ours[i], theirs[static_cast<Json::ArrayIndex>(i)], model.children[i], where + "[" + std::to_string(i) + "]");
      break;
    case GenNode::kObject: {
      ASSERT_TRUE(ours.IsObject());
      ASSERT_TRUE(theirs.isObject());
      // jsoncpp keeps one member per key, so the sizes agree only because generated keys are
      // unique within an object.
      ASSERT_EQ(theirs.size(), model.children.size());
      std::vector<std::string> keys;
      ours.FillKeys(keys);
      // Order is checked against the model since jsoncpp sorts its members by key.
      EXPECT_EQ(keys, model.keys);
      for (size_t i = 0; i < model.keys.size(); ++i) {
        const std::string& key = model.keys[i];
        ASSERT_TRUE(theirs.isMember(key)) << key;
        Compare(ours.Child(key), theirs[key], model.children[i], where + "[" + key + "]");
        // The same member is compared again by index, so access by key and by position must lead
        // to equal subtrees.
        Compare(ours[i], theirs[key], model.children[i], where + "[#" + std::to_string(i) + "]");
      }
      break;
    }
  }
}

TEST(ParserAgainstJsoncpp, GeneratedDocuments) {
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    JsonGenerator generator(seed);
    const GenNode model = generator.Tree();
    const std::string text = generator.Text(model);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Parser parser(text, "generated");
    Compare(parser.GetRoot(), ParseWithJsoncpp(text), model, "");
    // A fatal assertion leaves only the Compare call it is in. This check ends the run at the
    // first such seed, which the trace names.
    if (HasFatalFailure()) return;
  }
}

TEST(ParserAgainstJsoncpp, TopLevelScalars) {
  // Includes both ends of the 64-bit range and the first value above it, where IsInt() must turn
  // false.
  for (const char* text : {"0", "-0", "7", "-9223372036854775808", "9223372036854775807", "9223372036854775808",
                           "2.5", "1e-5", "\"s\"", "true", "false", "null"}) {
    Json::Value theirs = ParseWithJsoncpp(text);
    const Parser parser(text, "scalar");
    const Node ours = parser.GetRoot();
    SCOPED_TRACE(text);
    EXPECT_EQ(ours.IsNull(), theirs.isNull());
    EXPECT_EQ(ours.IsString(), theirs.isString());
    EXPECT_EQ(ours.IsBoolean(), theirs.isBool());
    EXPECT_EQ(ours.IsNumber(), theirs.isNumeric() && !theirs.isBool());
    if (ours.IsNumber()) {
      EXPECT_EQ(ours.IsInt(), theirs.type() == Json::intValue);
      EXPECT_EQ(ours.Double(), theirs.asDouble());
    }
  }
}

}  // namespace
