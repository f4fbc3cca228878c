// JSON reader, nodes: lookups, typed values, vector fills and positioned errors.
#include <limits>
#include <stdexcept>
#include <utility>

#include "json-utils/yajl-node.h"

namespace qx::yajl {

namespace {

// Gives read access to a parsed JSON tree through Node, a light value made of a record pointer, a
// name and a parent pointer. Lookups return new Nodes over the same records, so a Node is usable
// only while the parser's arena still holds them. Typed reads check the kind before they touch the
// record's union, and failures go through ThrowInvalidArgument, which puts the node's path in
// front of the message. A Node may have a null record for a missing member; its name and parent
// then stand in for the record when the path is built.
constexpr size_t kMaxPathParts = 20;

std::string Decimal(size_t i) { return std::to_string(i); }

// The path component of a record: its stored one, or for an array element its index.
std::string ComponentOf(const yajl_val_s* record) {
  const yajl_val_s* parent = record->parent;
  if (parent != nullptr && parent->kind == yajl_kind_array) {
    // A record does not store its own position, so the index is found by comparing pointers. This
    // linear scan is paid only when a path text is built.
    for (size_t i = 0; i < parent->u.children.count; ++i) {
      if (parent->u.children.values[i] == record) return Decimal(i);
    }
  }
  return record->component.data == nullptr ? std::string() : std::string(record->component.view());
}

// Keeps the narrowing cast in Int() exact: 2147483647 passes and 2147483648 does not, though both
// fit the stored 64-bit integer.
bool FitsInt(int64_t v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

}  // namespace

Node::Node(yajl_val_s* value, std::string name, yajl_val_s* parent)
    : value_(value), name_(std::move(name)), parent_(parent) {}

// Scans members in document order, so of duplicate keys the first wins: in {"a":1,"a":2} the key
// "a" finds 1. A node that is not an object gives the same null as a missing key.
yajl_val_s* Node::FindMember(std::string_view key) const {
  if (!IsObject()) return nullptr;
  for (size_t i = 0; i < value_->u.children.count; ++i) {
    yajl_val_s* member = value_->u.children.values[i];
    if (member->component.view() == key) return member;
  }
  return nullptr;
}

bool Node::HasChild(const std::string& key) const { return FindMember(key) != nullptr; }

Node Node::Child(const std::string& key) const {
  yajl_val_s* member = FindMember(key);
  if (member == nullptr) ThrowInvalidArgument("no such child: " + key);
  return Node(member, key, value_);
}

// A missing member is no error here: the result has a null record but keeps the key and this
// record as its parent, so a later failure can still name the place. Calling it on such an empty
// node throws, so a chain of calls stops at the second missing level.
Node Node::MaybeChild(const std::string& key) const {
  if (value_ == nullptr) ThrowInvalidArgument("calling MaybeChild(" + key + ") from non-existing node");
  return Node(FindMember(key), key, value_);
}

size_t Node::Length() const {
  if (value_ == nullptr) ThrowInvalidArgument("Node::Length(): internal node pointer is null");
  if (!IsObject() && !IsArray()) ThrowInvalidArgument("Node::Length(): scalar nodes have no length");
  return value_->u.children.count;
}

// Checks neither kind nor range; callers establish i < count first, At through Length() and the
// fill methods through FillCount. It also serves objects, whose children use the same array.
Node Node::Element(size_t i) const { return Node(value_->u.children.values[i], Decimal(i), value_); }

Node Node::At(size_t i) const {
  if (i >= Length()) ThrowInvalidArgument("incorrect index: " + Decimal(i));
  return Element(i);
}

int Node::Int() const {
  if (!IsInt() || !FitsInt(value_->u.number.integer)) ThrowInvalidArgument("node not an int");
  return static_cast<int>(value_->u.number.integer);
}

// The default applies only when IsSomething() is false; a value that is there but has the wrong
// type still throws. The other overloads with a default follow the same rule.
int Node::Int(int defaultValue) const { return IsSomething() ? Int() : defaultValue; }

long long Node::Long() const {
  if (!IsLong()) ThrowInvalidArgument("node not a long integer");
  return value_->u.number.integer;
}

long long Node::Long(long long defaultValue) const { return IsSomething() ? Long() : defaultValue; }

double Node::Double() const {
  if (!IsDouble()) ThrowInvalidArgument("node not a double");
  return value_->u.number.real;
}

double Node::Double(double defaultValue) const { return IsSomething() ? Double() : defaultValue; }

std::string Node::String() const {
  if (!IsString()) ThrowInvalidArgument("node not a string");
  return std::string(value_->u.string.view());
}

std::string Node::String(const std::string& defaultValue) const {
  return IsSomething() ? String() : defaultValue;
}

bool Node::Boolean() const {
  if (!IsBoolean()) ThrowInvalidArgument("node not a boolean");
  return value_->kind == yajl_kind_true;
}

bool Node::Boolean(bool defaultValue) const { return IsSomething() ? Boolean() : defaultValue; }

// Runs before the output vector is resized, so a node of the wrong kind throws with the caller's
// vector untouched.
size_t Node::FillCount(int32_t kind, const char* message) const {
  if (!Is(kind)) ThrowInvalidArgument(message);
  return value_->u.children.count;
}

void Node::FillKeys(std::vector<std::string>& keys) const {
  const size_t n = FillCount(yajl_kind_object, "non-object nodes has no key-childs");
  keys.resize(n);
  // Keys and values are read from the children in the same order, so keys[i] belongs to entry i of
  // the FillStringValues, FillIntValues or FillDoubleValues result.
  for (size_t i = 0; i < n; ++i) keys[i] = value_->u.children.values[i]->component.view();
}

// The object forms read each member through its own accessor, so a member of the wrong kind
// fails with that member's position.
void Node::FillStringValues(std::vector<std::string>& values) const {
  const size_t n = FillCount(yajl_kind_object, "non-object nodes has no value-childs");
  values.resize(n);
  for (size_t i = 0; i < n; ++i) values[i] = Element(i).String();
}

void Node::FillIntValues(std::vector<int>& values) const {
  const size_t n = FillCount(yajl_kind_object, "non-object nodes has no value-childs");
  values.resize(n);
  for (size_t i = 0; i < n; ++i) values[i] = Element(i).Int();
}

void Node::FillDoubleValues(std::vector<double>& values) const {
  const size_t n = FillCount(yajl_kind_object, "non-object nodes has no value-childs");
  values.resize(n);
  for (size_t i = 0; i < n; ++i) values[i] = Element(i).Double();
}

void Node::FillStringVector(std::vector<std::string>& values) const {
  const size_t n = FillCount(yajl_kind_array, "non-array nodes cannot fill vectors");
  values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Node element = Element(i);
    // Thrown on this node, not on the element, so the message carries the array's path. Entries
    // before the bad one have already been overwritten.
    if (!element.IsString()) ThrowInvalidArgument("trash in array");
    values[i] = element.value_->u.string.view();
  }
}

void Node::FillIntVector(std::vector<int>& values) const {
  const size_t n = FillCount(yajl_kind_array, "non-array nodes cannot fill vectors");
  values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Node element = Element(i);
    if (!element.IsInt()) ThrowInvalidArgument("trash in array");
    values[i] = element.Int();
  }
}

void Node::FillDoubleVector(std::vector<double>& values) const {
  const size_t n = FillCount(yajl_kind_array, "non-array nodes cannot fill vectors");
  values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const yajl_val_s* element = value_->u.children.values[i];
    // The flag matters as well as the kind, since a number outside the range of double keeps real
    // at 0.0. Integer texts pass: the parser also stores 3 as 3.0.
    if (element->kind != yajl_kind_number || (element->flags & kNumberDoubleValid) == 0)
      ThrowInvalidArgument("trash in array");
    values[i] = element->u.number.real;
  }
}

std::string Node::GetFullPathInfo() const {
  std::vector<std::string> parts;
  const yajl_val_s* record = value_;
  // With no record to start from, the remembered name is the last part: a missing "b" under member
  // "a" of root "f" gives [f][a][b].
  if (record == nullptr) {
    parts.push_back(name_);
    record = parent_;
  }
  for (; record != nullptr; record = record->parent) {
    parts.push_back(ComponentOf(record));
    // Parts are gathered from the node towards the root, so the cut drops the root's end, and the
    // marker pushed last comes first in the text.
    if (parts.size() == kMaxPathParts) {
      parts.emplace_back("...path is too long...");
      break;
    }
  }
  std::string text;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) text += "[" + *part + "]";
  return text;
}

void Node::ThrowInvalidArgument(const std::string& message) const {
  throw std::invalid_argument(GetFullPathInfo() + ": " + message);
}

}  // namespace qx::yajl
