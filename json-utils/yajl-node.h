// JSON reader: the tree that qx::yajl::Parser builds and the Node views over it.
//
// A Parser parses one whole text (one JSON value, comments of both forms allowed, strings in
// UTF-8) into a tree it owns; Nodes are cheap read-only views of one place in that tree and stay
// valid while the parser lives and until it parses again. Every failure is a
// std::invalid_argument whose text begins with the position, "[path info][key][index]...",
// then ": " and the message.
//
// Numbers keep their text: a number is integer-valid when the text is an optional sign and
// decimal digits within the 64-bit signed range, double-valid when it converts to a finite
// double without a range error; conversions never depend on the process locale. Int() and the
// int fill forms accept only integers that fit in 32 bits, so a corrupt count is never read as a
// small one. Objects keep duplicate keys in document order; lookups find the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::yajl {

// Kind codes of tree records (yajl's tree type codes).
enum yajl_kind : int32_t {
  yajl_kind_string = 1,
  yajl_kind_number = 2,
  yajl_kind_object = 3,
  yajl_kind_array = 4,
  yajl_kind_true = 5,
  yajl_kind_false = 6,
  yajl_kind_null = 7,
};

// Flags of a number record.
inline constexpr uint32_t kNumberIntegerValid = 1u;
inline constexpr uint32_t kNumberDoubleValid = 2u;

// A NUL-terminated text with its length (strings may hold NUL characters).
struct yajl_text {
  const char* data;
  size_t size;
  std::string_view view() const { return {data, size}; }
};

// One JSON value of a parsed tree. Records, texts and child arrays live in the parser's arena.
// The path component of an object member is its key, of the root the path info; array
// elements have none stored, their index is found from the parent when a position is written.
struct yajl_val_s {
  int32_t kind;
  uint32_t flags;  // number flags
  yajl_val_s* parent;
  yajl_text component;
  union {
    yajl_text string;
    struct {
      int64_t integer;
      double real;
      yajl_text text;
    } number;
    struct {
      yajl_val_s** values;  // members (object) or elements (array), document order
      size_t count;
    } children;
  } u;
};

class Node {
 public:
  Node() = default;
  Node(yajl_val_s* value, std::string name, yajl_val_s* parent);

  bool IsSomething() const { return value_ != nullptr; }
  bool IsNull() const { return Is(yajl_kind_null); }
  bool IsBoolean() const { return Is(yajl_kind_true) || Is(yajl_kind_false); }
  bool IsString() const { return Is(yajl_kind_string); }
  bool IsNumber() const { return Is(yajl_kind_number); }
  bool IsInt() const { return IsNumber() && (value_->flags & kNumberIntegerValid) != 0; }
  bool IsLong() const { return IsInt(); }
  bool IsDouble() const { return IsNumber() && (value_->flags & kNumberDoubleValid) != 0; }
  bool IsObject() const { return Is(yajl_kind_object); }
  bool IsArray() const { return Is(yajl_kind_array); }
  bool IsScalar() const { return !IsObject() && !IsArray(); }

  bool HasChild(const std::string& key) const;
  Node Child(const std::string& key) const;
  Node MaybeChild(const std::string& key) const;
  Node operator[](const std::string& key) const { return MaybeChild(key); }
  size_t Length() const;
  Node At(size_t i) const;
  Node operator[](size_t i) const { return At(i); }

  int Int() const;
  int Int(int defaultValue) const;
  long long Long() const;
  long long Long(long long defaultValue) const;
  double Double() const;
  double Double(double defaultValue) const;
  std::string String() const;
  std::string String(const std::string& defaultValue) const;
  bool Boolean() const;
  bool Boolean(bool defaultValue) const;

  void FillKeys(std::vector<std::string>& keys) const;
  void FillStringValues(std::vector<std::string>& values) const;
  void FillIntValues(std::vector<int>& values) const;
  void FillDoubleValues(std::vector<double>& values) const;
  void FillStringVector(std::vector<std::string>& values) const;
  void FillIntVector(std::vector<int>& values) const;
  void FillDoubleVector(std::vector<double>& values) const;

  std::string GetFullPathInfo() const;
  [[noreturn]] void ThrowInvalidArgument(const std::string& message) const;

 private:
  bool Is(int32_t kind) const { return value_ != nullptr && value_->kind == kind; }
  yajl_val_s* FindMember(std::string_view key) const;
  size_t FillCount(int32_t kind, const char* message) const;
  Node Element(size_t i) const;

  yajl_val_s* value_ = nullptr;
  std::string name_;
  yajl_val_s* parent_ = nullptr;
};

}  // namespace qx::yajl
