// Bump allocation for parsed trees: records, texts and child arrays of one tree share a few
// large blocks, so a tree of any shape is freed in a handful of calls and never by recursion.
// Allocation failure is reported by a null pointer, because the parser's callbacks run inside
// yajl's C code, where no exception may pass.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "json-utils/yajl-node.h"

namespace qx::yajl {

class Arena {
 public:
  Arena() = default;
  ~Arena() { Release(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Storage for `size` bytes aligned for any record; null when memory runs out.
  void* Allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (head_ == nullptr || head_->capacity - head_->used < size) {
      if (!Grow(size)) return nullptr;
    }
    void* p = head_->bytes() + head_->used;
    head_->used += size;
    return p;
  }

  // A NUL-terminated copy; data is null when memory runs out.
  yajl_text Copy(std::string_view text) {
    char* p = static_cast<char*>(Allocate(text.size() + 1));
    if (p == nullptr) return {nullptr, 0};
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return {p, text.size()};
  }

  // Frees every block but the most recent, which the next tree reuses.
  void Reset() {
    if (head_ == nullptr) return;
    Block* keep = head_;
    head_ = head_->next;
    Release();
    keep->next = nullptr;
    keep->used = 0;
    head_ = keep;
  }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kMinBlock = 64 * 1024;

  struct alignas(std::max_align_t) Block {
    Block* next;
    size_t capacity;
    size_t used;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };

  bool Grow(size_t size) {
    size_t capacity = head_ == nullptr ? kMinBlock : head_->capacity * 2;
    if (capacity > 16 * 1024 * 1024) capacity = 16 * 1024 * 1024;
    if (capacity < size) capacity = size;
    void* memory = std::malloc(sizeof(Block) + capacity);
    if (memory == nullptr) return false;
    Block* block = static_cast<Block*>(memory);
    block->next = head_;
    block->capacity = capacity;
    block->used = 0;
    head_ = block;
    return true;
  }

  void Release() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  Block* head_ = nullptr;
};

}  // namespace qx::yajl
