// JSON reader, parsing: yajl's event parser drives a tree builder whose records live in the
// parser's arena. Containers under construction collect their children on one shared stack;
// a closed container takes an exact-size copy, so the tree needs no growing arrays.
#include "json-utils/yajl-parser.h"

#include <yajl/yajl_parse.h>

#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "arena.h"
#include "json-utils/file-path.h"

namespace qx::yajl {

namespace {

constexpr size_t kErrorBufferSize = 1024;
constexpr size_t kPathInfoFromText = 35;
constexpr size_t kScratchKeep = 1 << 16;

// Locale-independent number flags and values. Integer-valid: an optional sign and decimal
// digits within the 64-bit signed range; double-valid: the whole text converts to a double
// without a range error.
void ConvertNumber(yajl_val_s* record, std::string_view text) {
  record->flags = 0;
  record->u.number.integer = 0;
  record->u.number.real = 0.0;
  const char* begin = text.data();
  const char* end = begin + text.size();

  const char* digits = begin;
  if (digits != end && (*digits == '-' || *digits == '+')) ++digits;
  bool onlyDigits = digits != end;
  for (const char* p = digits; p != end && onlyDigits; ++p) onlyDigits = *p >= '0' && *p <= '9';
  if (onlyDigits) {
    // from_chars takes a minus sign but not a plus sign.
    const char* from = *begin == '+' ? begin + 1 : begin;
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(from, end, value);
    if (ec == std::errc() && ptr == end) {
      record->u.number.integer = value;
      record->flags |= kNumberIntegerValid;
    }
  }

  const char* from = begin != end && *begin == '+' ? begin + 1 : begin;
  double real = 0.0;
  const auto [ptr, ec] = std::from_chars(from, end, real, std::chars_format::general);
  if (ec == std::errc() && ptr == end) {
    record->u.number.real = real;
    record->flags |= kNumberDoubleValid;
  }
}

enum class Failure { kNone, kTooDeep, kOutOfMemory };

struct OpenContainer {
  yajl_val_s* record;
  size_t firstChild;  // index into Builder::children
  yajl_text key;      // pending member key of an object
};

struct Builder {
  Arena* arena;
  std::vector<OpenContainer>& open;
  std::vector<yajl_val_s*>& children;
  yajl_val_s* root = nullptr;
  Failure failure = Failure::kNone;

  yajl_val_s* NewRecord(int32_t kind) {
    auto* record = static_cast<yajl_val_s*>(arena->Allocate(sizeof(yajl_val_s)));
    if (record == nullptr) {
      failure = Failure::kOutOfMemory;
      return nullptr;
    }
    std::memset(static_cast<void*>(record), 0, sizeof(yajl_val_s));
    record->kind = kind;
    return record;
  }

  // The std::vector pushes may throw; nothing may leave a callback into yajl's C code.
  int Attach(yajl_val_s* record) {
    if (record == nullptr) return 0;
    if (open.empty()) {
      root = record;
      return 1;
    }
    OpenContainer& top = open.back();
    record->parent = top.record;
    if (top.record->kind == yajl_kind_object) {
      record->component = top.key;
      top.key = {nullptr, 0};
    }
    try {
      children.push_back(record);
    } catch (const std::bad_alloc&) {
      failure = Failure::kOutOfMemory;
      return 0;
    }
    return 1;
  }

  int Open(int32_t kind) {
    if (open.size() >= Parser::kMaxNestingDepth) {
      failure = Failure::kTooDeep;
      return 0;
    }
    yajl_val_s* record = NewRecord(kind);
    if (record == nullptr) return 0;
    try {
      open.push_back({record, children.size(), {nullptr, 0}});
    } catch (const std::bad_alloc&) {
      failure = Failure::kOutOfMemory;
      return 0;
    }
    return 1;
  }

  int Close() {
    OpenContainer top = open.back();
    open.pop_back();
    const size_t count = children.size() - top.firstChild;
    yajl_val_s** values = nullptr;
    if (count != 0) {
      values = static_cast<yajl_val_s**>(arena->Allocate(count * sizeof(yajl_val_s*)));
      if (values == nullptr) {
        failure = Failure::kOutOfMemory;
        return 0;
      }
      std::memcpy(values, children.data() + top.firstChild, count * sizeof(yajl_val_s*));
      children.resize(top.firstChild);
    }
    top.record->u.children.values = values;
    top.record->u.children.count = count;
    return Attach(top.record);
  }
};

Builder& Of(void* context) { return *static_cast<Builder*>(context); }

int OnNull(void* context) { return Of(context).Attach(Of(context).NewRecord(yajl_kind_null)); }

int OnBoolean(void* context, int value) {
  return Of(context).Attach(Of(context).NewRecord(value != 0 ? yajl_kind_true : yajl_kind_false));
}

int OnNumber(void* context, const char* text, size_t length) {
  Builder& b = Of(context);
  yajl_val_s* record = b.NewRecord(yajl_kind_number);
  if (record == nullptr) return 0;
  record->u.number.text = b.arena->Copy({text, length});
  if (record->u.number.text.data == nullptr) {
    b.failure = Failure::kOutOfMemory;
    return 0;
  }
  ConvertNumber(record, {text, length});
  return b.Attach(record);
}

int OnString(void* context, const unsigned char* text, size_t length) {
  Builder& b = Of(context);
  yajl_val_s* record = b.NewRecord(yajl_kind_string);
  if (record == nullptr) return 0;
  record->u.string = b.arena->Copy({reinterpret_cast<const char*>(text), length});
  if (record->u.string.data == nullptr) {
    b.failure = Failure::kOutOfMemory;
    return 0;
  }
  return b.Attach(record);
}

int OnKey(void* context, const unsigned char* text, size_t length) {
  Builder& b = Of(context);
  yajl_text key = b.arena->Copy({reinterpret_cast<const char*>(text), length});
  if (key.data == nullptr) {
    b.failure = Failure::kOutOfMemory;
    return 0;
  }
  b.open.back().key = key;
  return 1;
}

int OnStartMap(void* context) { return Of(context).Open(yajl_kind_object); }
int OnStartArray(void* context) { return Of(context).Open(yajl_kind_array); }
int OnEnd(void* context) { return Of(context).Close(); }

const yajl_callbacks kCallbacks = {
    OnNull, OnBoolean, nullptr, nullptr, OnNumber, OnString, OnStartMap, OnKey, OnEnd, OnStartArray, OnEnd,
};

// The parser's verbose error (message, then the text around the place and a marker line), cut
// to what an error buffer of kErrorBufferSize bytes holds. A refusal by the builder replaces
// yajl's first line, which would only say that a callback cancelled the parse.
std::string ErrorText(yajl_handle handle, const unsigned char* text, size_t length, Failure failure) {
  std::string message;
  if (unsigned char* error = yajl_get_error(handle, 1, text, length)) {
    message = reinterpret_cast<const char*>(error);
    yajl_free_error(handle, error);
  }
  if (failure != Failure::kNone) {
    const size_t lineEnd = message.find('\n');
    const std::string reason =
        failure == Failure::kTooDeep
            ? "parse error: arrays and objects nested deeper than " + std::to_string(Parser::kMaxNestingDepth) +
                  " levels at byte " + std::to_string(yajl_get_bytes_consumed(handle))
            : std::string("parse error: out of memory while building the tree");
    message = reason + (lineEnd == std::string::npos ? std::string() : message.substr(lineEnd));
  }
  if (message.size() > kErrorBufferSize - 1) message.resize(kErrorBufferSize - 1);
  return message;
}

// Scratch stacks of the tree builder, kept per thread so that repeated parses reuse them.
struct BuilderScratch {
  std::vector<OpenContainer> open;
  std::vector<yajl_val_s*> children;
};

BuilderScratch& Scratch() {
  thread_local BuilderScratch scratch;
  return scratch;
}

}  // namespace

Parser::Parser() : arena_(std::make_unique<Arena>()) {}

Parser::Parser(const std::string& text, const std::string& pathInfo) : Parser() { Parse(text, pathInfo); }

Parser::Parser(const qx::utils::FilePath& path) : Parser() { Parse(path); }

Parser::~Parser() = default;

void Parser::Parse(const qx::utils::FilePath& path) { Parse(path.GetTextFileContent(), path.String()); }

void Parser::Parse(const std::string& text, const std::string& pathInfo) {
  pathInfo_ = pathInfo.empty() ? text.substr(0, kPathInfoFromText) : pathInfo;
  root_ = nullptr;
  arena_->Reset();

  const size_t length = std::strlen(text.c_str());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  BuilderScratch& scratch = Scratch();
  scratch.open.clear();
  scratch.children.clear();
  Builder builder{arena_.get(), scratch.open, scratch.children};

  yajl_handle handle = yajl_alloc(&kCallbacks, nullptr, &builder);
  if (handle == nullptr) throw std::runtime_error("out of memory when allocating the yajl parser");
  yajl_config(handle, yajl_allow_comments, 1);
  yajl_status status = yajl_parse(handle, bytes, length);
  if (status == yajl_status_ok) status = yajl_complete_parse(handle);
  if (status != yajl_status_ok || builder.root == nullptr) {
    const std::string message = ErrorText(handle, bytes, length, builder.failure);
    yajl_free(handle);
    scratch.open.clear();
    scratch.children.clear();
    arena_->Reset();
    throw std::invalid_argument(pathInfo_ + ": " + message);
  }
  yajl_free(handle);
  // One huge document must not pin its scratch for the thread's lifetime.
  if (scratch.children.capacity() > kScratchKeep) std::vector<yajl_val_s*>().swap(scratch.children);

  const yajl_text component = arena_->Copy(pathInfo_);
  if (component.data == nullptr) {
    arena_->Reset();
    throw std::runtime_error("out of memory when allocating path info in yajl node");
  }
  builder.root->component = component;
  root_ = builder.root;
}

Node Parser::GetRoot() const { return Node(root_, pathInfo_, nullptr); }

}  // namespace qx::yajl
