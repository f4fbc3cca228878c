// Scratch memory of the image operations: the temporaries of one call (whole-image
// intermediates, transposed copies, line buffers, tables, overlap copies) come from blocks that
// each thread keeps between calls.
//
// Why: a frame loop calls dozens of operations every 25 ms. Whole-image blocks that are
// malloc'ed and freed per call are mapped and unmapped by glibc each time under its default
// settings, and the page faults of touching them again cost more than the work. Blocks handed
// back here stay with the thread, already faulted in, until the thread ends, TrimDizScratch is
// called, or the kept bytes pass the cap.
//
// A block is leased by a ScratchBuffer (raw bytes) or a ScratchImage (a temporary image) and
// goes back to the pool of the thread that destroys the lease. Leases never throw: a block that
// cannot be had is reported as NO_MEMORY (-2) and the caller gives up before writing anything.
#ifndef NYRIMGAPI_DIZIMG_SCRATCH_H
#define NYRIMGAPI_DIZIMG_SCRATCH_H

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>
#include <utility>

#include "nyrimgapi/dizimg.h"

namespace diz {

// The bytes one thread keeps between calls, in MiB, for every thread (default 256). Blocks in
// use are never counted against it: a call gets what it needs, and what would exceed the cap
// when handed back is freed then, the least recently used first. 0 keeps nothing.
void SetDizScratchCapMiB(size_t mib) noexcept;
size_t GetDizScratchCapMiB() noexcept;

// Frees the calling thread's kept blocks that no lease holds.
void TrimDizScratch() noexcept;

// Bytes of the calling thread's kept (not leased) blocks.
size_t GetDizScratchKeptBytes() noexcept;

// Makes the process-wide reserve hold a block of at least each of the count sizes (blocks it
// already holds count, each for one size), allocated and every page touched now. A thread whose
// own pool has no block large enough for a lease takes the smallest reserved one that is, if it
// is at most twice the lease, before it allocates; the block then stays with that thread like any other. Called before a real-time
// thread starts, so that its first large temporaries fault in nothing, whichever thread reserved
// them. NO_ERRORS; BAD_ARGS for no sizes with a count; NO_MEMORY when a block cannot be had or
// the reserve is full (32 blocks), what was reserved before then staying.
int ReserveDizScratch(const size_t* sizes, size_t count) noexcept;
// Bytes of the reserved blocks no pool has taken yet.
size_t GetDizScratchReservedBytes() noexcept;
// Frees the reserved blocks no pool has taken.
void ReleaseDizScratchReserve() noexcept;

// One leased block of at least the asked bytes, 64-byte aligned, contents undefined.
class ScratchBuffer {
 public:
  ScratchBuffer() noexcept = default;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ScratchBuffer(ScratchBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~ScratchBuffer() { Release(); }

  // NO_ERRORS, or NO_MEMORY with nothing held. A block already held that is large enough is
  // kept; a smaller one goes back first. Zero bytes hold nothing and succeed.
  int Acquire(size_t bytes) noexcept;
  // Acquire for count elements of T, the product checked for overflow.
  template <class T>
  int AcquireElements(size_t count) noexcept {
    if (count > SIZE_MAX / sizeof(T)) return NO_MEMORY;
    return Acquire(count * sizeof(T));
  }
  void Release() noexcept;

  void* data() const noexcept { return data_; }
  template <class T>
  T* as() const noexcept {
    return static_cast<T*>(data_);
  }
  size_t capacity() const noexcept { return capacity_; }

 private:
  void* data_ = nullptr;
  size_t capacity_ = 0;
};

// A temporary image whose pixels live in a scratch block: the owner of every temporary image of
// the operations. Describe the header with a prototype function and AO_EMPTY, then Allocate;
// the pixels go back to the pool with the object. Never pass its header to FreeDizImage.
class ScratchImage {
 public:
  ScratchImage() noexcept = default;
  // describe(DizImg*) fills the empty header (a prototype function with AO_EMPTY) and answers
  // its status; on success the pixels are allocated. status() tells the outcome.
  template <class Describe>
  explicit ScratchImage(Describe&& describe) noexcept {
    status_ = describe(&image_);
    if (status_ >= 0) status_ = Allocate();
  }
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;

  // Pixels for the described header, by the rows AllocDizImage would lay out with this
  // alignment (a zero stride becomes the packed row rounded up to it; a negative one keeps the
  // rows bottom-up). NO_ERRORS, BAD_ARGS for a header AllocDizImage refuses, NO_MEMORY.
  int Allocate(int alignment = 16) noexcept;
  // Describes the header as a clone of model's prototype and allocates it.
  int AllocateLike(const DizImg* model) noexcept;

  // 0, or the negative status of the description or allocation of the constructor.
  int status() const noexcept { return status_ < 0 ? status_ : NO_ERRORS; }
  DizImg* get() noexcept { return &image_; }
  const DizImg* get() const noexcept { return &image_; }
  const DizImg& image() const noexcept { return image_; }

 private:
  DizImg image_{};
  ScratchBuffer block_;
  int status_ = NO_ERRORS;
};

// A clone of model's prototype in scratch memory, for the constructor of ScratchImage.
inline auto ScratchCloneOf(const DizImg* model) {
  return [model](DizImg* target) { return CloneDizImagePrototype(target, model, AO_EMPTY); };
}

// The status of the first image whose allocation failed, 0 when none did.
template <class... Images>
int FirstScratchFailure(const Images&... images) noexcept {
  int status = NO_ERRORS;
  ((status = status != NO_ERRORS ? status : images.status()), ...);
  return status;
}

}  // namespace diz

#endif  // __cplusplus

#endif  // NYRIMGAPI_DIZIMG_SCRATCH_H
