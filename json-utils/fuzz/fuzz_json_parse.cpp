// libFuzzer target for the JSON reader: the input is parsed as a document; every node is then
// visited with every test, accessor, lookup, fill and position text, and a tree that the writer
// can express is written back and must parse again to the same shape and values.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-emitter.h"
#include "json-utils/yajl-parser.h"

namespace {

using qx::yajl::Emitter;
using qx::yajl::Node;
using qx::yajl::Parser;

// Each input passes through parsing, a visit to the nodes and a round trip through the writer. The
// visit takes nodes from an explicit stack and hands them to ExerciseNode, which calls what may
// throw through Tolerate. Writable then decides whether Write may emit the tree, and RequireSame
// compares the tree with what a second parser reads back, once compact and once beautified. A
// failed Require aborts, which is how the fuzzer learns of a broken rule.
void Require(bool condition) {
  if (!condition) std::abort();
}

// Only std::invalid_argument counts as a proper refusal; an exception of another type leaves this
// function and ends the run.
template <class F>
void Tolerate(F f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    Require(e.what()[0] == '[');  // every node error carries its position
  }
}

void ExerciseNode(const Node& n) {
  Require(n.IsSomething());
  // Exactly one side may hold: a node is either a scalar or a container, not both and not neither.
  Require(n.IsScalar() != (n.IsObject() || n.IsArray()));
  Require(!n.IsInt() || n.IsNumber());
  (void)n.IsNull();
  (void)n.IsBoolean();
  (void)n.IsString();
  (void)n.IsLong();
  (void)n.IsDouble();
  Require(n.GetFullPathInfo().front() == '[');
  Tolerate([&] { (void)n.Int(); });
  Tolerate([&] { (void)n.Int(1); });
  Tolerate([&] { (void)n.Long(); });
  Tolerate([&] { (void)n.Double(2.0); });
  Tolerate([&] { (void)n.String(); });
  Tolerate([&] { (void)n.Boolean(false); });
  Tolerate([&] { (void)n.Length(); });
  // A container is asked for the index one past its last child: with 3 children that is 3, while 0
  // to 2 exist.
  Tolerate([&] { (void)n.At(n.IsScalar() ? 0 : n.Length()); });
  Tolerate([&] { (void)n.Child("k"); });
  Tolerate([&] { (void)n.MaybeChild("k").Int(3); });
  // The second lookup runs on whatever the first one returned for a missing key, so a chain that
  // goes on after a miss is covered too.
  Tolerate([&] { n["missing"]["deeper"]; });
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  Tolerate([&] { n.FillIntVector(ints); });
  Tolerate([&] { n.FillDoubleVector(doubles); });
  Tolerate([&] { n.FillStringVector(strings); });
  // The vectors are passed on without being cleared, so this fill starts with whatever
  // FillStringVector left in strings.
  Tolerate([&] { n.FillKeys(strings); });
  Tolerate([&] { n.FillIntValues(ints); });
  Tolerate([&] { n.FillDoubleValues(doubles); });
  Tolerate([&] { n.FillStringValues(strings); });
  if (n.IsObject()) {
    std::vector<std::string> keys;
    n.FillKeys(keys);
    // Write depends on one key for each child, since it pairs names[i] with n[i].
    Require(keys.size() == n.Length());
    for (const std::string& key : keys) Require(n.HasChild(key) && n.Child(key).IsSomething());
  }
}

// Whether the writer can express the tree: numbers it can write back exactly and nesting
// within its limit.
bool Writable(const Node& n, size_t depth) {
  // Write has only EmitLong and EmitDouble for numbers, so a number that is neither ends the round
  // trip here.
  if (n.IsNumber()) return n.IsLong() || n.IsDouble();
  if (n.IsScalar()) return true;
  // depth counts the containers around n, 0 for the root. A container at depth kMaxDepth would be
  // one more than Emitter::Open accepts. The limit also bounds the recursion of Write and
  // RequireSame.
  if (depth >= Emitter::kMaxDepth) return false;
  for (size_t i = 0; i < n.Length(); ++i) {
    if (!Writable(n[i], depth + 1)) return false;
  }
  return true;
}

void Write(Emitter& e, const Node& n) {
  if (n.IsNull()) {
    e.EmitNull();
  } else if (n.IsBoolean()) {
    e.EmitBoolean(n.Boolean());
  } else if (n.IsString()) {
    e.EmitString(n.String());
  } else if (n.IsLong()) {
    // Integers must be caught before the general number case: EmitDouble would write 5 as "5.0",
    // which no longer reads back as an integer.
    e.EmitLong(n.Long());
  } else if (n.IsNumber()) {
    e.EmitDouble(n.Double());
  } else if (n.IsArray()) {
    Emitter::ArrayScope scope(e);
    for (size_t i = 0; i < n.Length(); ++i) Write(e, n[i]);
  } else {
    Emitter::MapScope scope(e);
    std::vector<std::string> names;
    n.FillKeys(names);
    for (size_t i = 0; i < names.size(); ++i) {
      e.EmitKey(names[i]);
      Write(e, n[i]);
    }
  }
}

void RequireSame(const Node& a, const Node& b) {
  Require(a.IsNull() == b.IsNull() && a.IsBoolean() == b.IsBoolean() && a.IsString() == b.IsString() &&
          a.IsNumber() == b.IsNumber() && a.IsObject() == b.IsObject() && a.IsArray() == b.IsArray());
  if (a.IsBoolean()) Require(a.Boolean() == b.Boolean());
  if (a.IsString()) Require(a.String() == b.String());
  if (a.IsLong()) Require(b.IsLong() && a.Long() == b.Long());
  if (a.IsNumber() && !a.IsLong()) {
    const double x = a.Double(), y = b.Double();
    // The bytes are compared because == takes -0.0 and 0.0 for equal, and a lost sign would go
    // unnoticed.
    Require(std::memcmp(&x, &y, sizeof x) == 0);
  }
  if (a.IsObject()) {
    std::vector<std::string> ka, kb;
    a.FillKeys(ka);
    b.FillKeys(kb);
    // The order of the keys counts as well as their names.
    Require(ka == kb);
  }
  if (!a.IsScalar()) {
    Require(a.Length() == b.Length());
    for (size_t i = 0; i < a.Length(); ++i) RequireSame(a[i], b[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Parser parser;
  try {
    parser.Parse(text, "");
  } catch (const std::invalid_argument&) {
    // A refused document must not leave a partial tree behind in the parser.
    Require(!parser.GetRoot().IsSomething());
    return 0;
  }
  // Every node, without recursion: the reader accepts 1024 levels.
  std::vector<Node> pending = {parser.GetRoot()};
  while (!pending.empty()) {
    // The node is copied, because pop_back destroys the element and the pushes below may move the
    // vector's storage.
    const Node n = pending.back();
    pending.pop_back();
    ExerciseNode(n);
    if (!n.IsScalar()) {
      for (size_t i = 0; i < n.Length(); ++i) pending.push_back(n[i]);
    }
  }

  const Node root = parser.GetRoot();
  if (!Writable(root, 0)) return 0;
  for (bool beautify : {false, true}) {
    std::ostringstream out;
    {
      // The inner block ends the emitter's life, and with it the last stream flush, before the
      // text is read.
      Emitter emitter(out, beautify, false);
      Write(emitter, root);
    }
    Require(out.good());
    const Parser again(out.str(), "again");
    RequireSame(root, again.GetRoot());
  }
  return 0;
}
