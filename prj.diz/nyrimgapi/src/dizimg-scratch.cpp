// The per-thread pool behind ScratchBuffer and ScratchImage.
//
// Each thread keeps a short list of free blocks, least recently handed back first. A lease takes
// the smallest free block that is large enough (a frame loop asks for the same sizes in the same
// order every frame, so best fit settles on the same blocks), or a new one. Requests are rounded
// up to whole pages so that sizes that differ by a few rows still share blocks. A new block of
// whole pages is a quarter larger than asked: images whose size follows the data (a pass's x-t
// image grows by a few per cent from one vehicle to a longer one) then find it large enough next
// time, instead of mapping and faulting in a fresh block at each new largest size.
//
// Beside the pools, a process-wide reserve holds blocks made ready at start-up, before a real-time
// thread exists: a pool that has no block large enough takes the smallest reserved one that is
// before it allocates, if that block is at most twice the request. Only that miss path locks; a lease served by the thread's own pool does not.
#include "nyrimgapi/dizimg-scratch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dizimg-internal.h"

namespace diz {

namespace {

constexpr size_t kBlockAlignment = 64;
constexpr size_t kPageBytes = 4096;
constexpr size_t kDefaultCapMiB = 256;
// More free blocks than any operation leases at once; beyond it the oldest is freed.
constexpr size_t kSlots = 32;

std::atomic<size_t> g_cap_bytes{kDefaultCapMiB << 20};

size_t RoundedRequest(size_t bytes) {
  const size_t unit = bytes < kPageBytes ? kBlockAlignment : kPageBytes;
  return (bytes + unit - 1) / unit * unit;
}

void* AllocateBlock(size_t bytes) {
  void* block = nullptr;
  if (posix_memalign(&block, kBlockAlignment, bytes) != 0) return nullptr;
  return block;
}

struct Block {
  void* data;
  size_t bytes;
};

// The smallest block of blocks[0, count) holding at least bytes, passing over those skip(i)
// names, or count.
template <size_t N, typename Skip>
size_t SmallestFit(const std::array<Block, N>& blocks, size_t count, size_t bytes, Skip skip) {
  size_t best = count;
  for (size_t i = 0; i < count; ++i)
    if (!skip(i) && blocks[i].bytes >= bytes && (best == count || blocks[i].bytes < blocks[best].bytes)) best = i;
  return best;
}
template <size_t N>
size_t SmallestFit(const std::array<Block, N>& blocks, size_t count, size_t bytes) {
  return SmallestFit(blocks, count, bytes, [](size_t) { return false; });
}

// Blocks whose pages were touched before any thread needed them, waiting for a pool to take
// them over. Never destroyed: a thread still running at exit may look here on a miss.
class Reserve {
 public:
  // Allocates and touches a block of bytes (already rounded) unless an unclaimed one of at
  // least that size is held; `claimed` marks the held blocks one request already counted on.
  bool Ensure(size_t bytes, std::array<bool, kSlots>& claimed) {
    {
      const std::lock_guard lock(mutex_);
      const size_t best = SmallestFit(blocks_, count_, bytes, [&claimed](size_t i) { return claimed[i]; });
      if (best != count_) {
        claimed[best] = true;
        return true;
      }
      if (count_ == kSlots) return false;
    }
    // Touched outside the lock: a pool missing meanwhile need not wait for tens of megabytes.
    void* data = AllocateBlock(bytes);
    if (data == nullptr) return false;
    std::memset(data, 0, bytes);
    const std::lock_guard lock(mutex_);
    if (count_ == kSlots) {
      std::free(data);
      return false;
    }
    claimed[count_] = true;
    blocks_[count_++] = {data, bytes};
    held_.store(count_, std::memory_order_relaxed);
    return true;
  }

  // The smallest held block of at least bytes, or no data when that one is more than twice as
  // large: a line buffer must not carry off a block reserved for a whole image.
  Block Take(size_t bytes) {
    if (held_.load(std::memory_order_relaxed) == 0) return {nullptr, 0};
    const std::lock_guard lock(mutex_);
    const size_t best = SmallestFit(blocks_, count_, bytes);
    if (best == count_ || blocks_[best].bytes / 2 > bytes) return {nullptr, 0};
    const Block block = blocks_[best];
    blocks_[best] = blocks_[--count_];
    held_.store(count_, std::memory_order_relaxed);
    return block;
  }

  size_t Bytes() {
    const std::lock_guard lock(mutex_);
    size_t total = 0;
    for (size_t i = 0; i < count_; ++i) total += blocks_[i].bytes;
    return total;
  }

  void Release() {
    const std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count_; ++i) std::free(blocks_[i].data);
    count_ = 0;
    held_.store(0, std::memory_order_relaxed);
  }

 private:
  std::mutex mutex_;
  std::array<Block, kSlots> blocks_{};
  size_t count_ = 0;
  // count_, read without the lock so that a miss with nothing reserved costs no lock.
  std::atomic<size_t> held_{0};
};

Reserve& TheReserve() {
  static Reserve* const reserve = new Reserve;
  return *reserve;
}

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { Trim(); }

  // A block of at least `bytes` (already rounded), or null.
  Block Take(size_t bytes) {
    const size_t best = SmallestFit(free_, count_, bytes);
    if (best != count_) {
      const Block block = free_[best];
      Remove(best);
      return block;
    }
    if (const Block reserved = TheReserve().Take(bytes); reserved.data != nullptr) return reserved;
    size_t grown = bytes;
    if (bytes >= kPageBytes && bytes <= (SIZE_MAX - kPageBytes) / 5 * 4) grown = RoundedRequest(bytes + bytes / 4);
    void* data = AllocateBlock(grown);
    if (data == nullptr && count_ > 0) {
      // What the pool keeps may be what the allocator lacks.
      Trim();
      data = AllocateBlock(grown);
    }
    if (data == nullptr && grown != bytes) {
      grown = bytes;
      data = AllocateBlock(grown);
    }
    return {data, data != nullptr ? grown : 0};
  }

  void Give(Block block) {
    const size_t cap = g_cap_bytes.load(std::memory_order_relaxed);
    if (block.bytes > cap) {
      std::free(block.data);
      return;
    }
    while (count_ > 0 && (count_ == kSlots || kept_ + block.bytes > cap)) {
      std::free(free_[0].data);
      Remove(0);
    }
    free_[count_++] = block;
    kept_ += block.bytes;
  }

  void Trim() {
    for (size_t i = 0; i < count_; ++i) std::free(free_[i].data);
    count_ = 0;
    kept_ = 0;
  }

  size_t kept() const { return kept_; }

 private:
  void Remove(size_t index) {
    kept_ -= free_[index].bytes;
    std::move(free_.begin() + static_cast<ptrdiff_t>(index) + 1, free_.begin() + static_cast<ptrdiff_t>(count_),
              free_.begin() + static_cast<ptrdiff_t>(index));
    --count_;
  }

  std::array<Block, kSlots> free_{};
  size_t count_ = 0;
  size_t kept_ = 0;
};

// 0 before the thread's pool exists, 1 while it lives, 2 after it was destroyed at thread exit
// (a lease released by a later thread-local destructor then frees its block directly).
thread_local int t_pool_state = 0;

struct PoolOwner {
  Pool pool;
  PoolOwner() { t_pool_state = 1; }
  ~PoolOwner() { t_pool_state = 2; }
};

Pool* ThreadPool() {
  if (t_pool_state == 2) return nullptr;
  thread_local PoolOwner owner;
  return &owner.pool;
}

}  // namespace

void SetDizScratchCapMiB(size_t mib) noexcept {
  const size_t cap = mib > (SIZE_MAX >> 20) ? SIZE_MAX : mib << 20;
  g_cap_bytes.store(cap, std::memory_order_relaxed);
}

size_t GetDizScratchCapMiB() noexcept { return g_cap_bytes.load(std::memory_order_relaxed) >> 20; }

void TrimDizScratch() noexcept {
  if (Pool* pool = ThreadPool()) pool->Trim();
}

size_t GetDizScratchKeptBytes() noexcept {
  const Pool* pool = ThreadPool();
  return pool != nullptr ? pool->kept() : 0;
}

int ReserveDizScratch(const size_t* sizes, size_t count) noexcept {
  if (count > 0 && sizes == nullptr) return BAD_ARGS;
  std::array<bool, kSlots> claimed{};
  for (size_t i = 0; i < count; ++i) {
    if (sizes[i] == 0) continue;
    if (sizes[i] > SIZE_MAX - kPageBytes) return NO_MEMORY;
    if (!TheReserve().Ensure(RoundedRequest(sizes[i]), claimed)) return NO_MEMORY;
  }
  return NO_ERRORS;
}

size_t GetDizScratchReservedBytes() noexcept { return TheReserve().Bytes(); }

void ReleaseDizScratchReserve() noexcept { TheReserve().Release(); }

int ScratchBuffer::Acquire(size_t bytes) noexcept {
  if (bytes <= capacity_) return NO_ERRORS;
  Release();
  if (bytes > SIZE_MAX - kPageBytes) return NO_MEMORY;
  const size_t rounded = RoundedRequest(bytes);
  Block block{};
  if (Pool* pool = ThreadPool()) {
    block = pool->Take(rounded);
  } else {
    block = {AllocateBlock(rounded), rounded};
  }
  if (block.data == nullptr) return NO_MEMORY;
  data_ = block.data;
  capacity_ = block.bytes;
  return NO_ERRORS;
}

void ScratchBuffer::Release() noexcept {
  if (data_ == nullptr) return;
  if (Pool* pool = ThreadPool()) {
    pool->Give({data_, capacity_});
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  capacity_ = 0;
}

int ScratchImage::Allocate(int alignment) noexcept {
  int64_t block_bytes = 0;
  if (const int status = LayOutDizImage(&image_, alignment, &block_bytes)) return status_ = status;
  if (block_bytes == 0) return status_ = NO_ERRORS;
  if (block_.Acquire(static_cast<size_t>(block_bytes)) != NO_ERRORS) return status_ = NO_MEMORY;
  PlaceDizImageRows(&image_, block_.as<uint8_t>());
  return status_ = NO_ERRORS;
}

int ScratchImage::AllocateLike(const DizImg* model) noexcept {
  if (const int status = CloneDizImagePrototype(&image_, model, AO_EMPTY)) return status_ = status;
  return Allocate();
}

}  // namespace diz
