// FramePixelPool: reusable pixel buffers of one image prototype for the frame parts a source
// publishes, so that a frame costs no fresh whole-image allocation (nor the page faults of fresh
// memory).
//
// acquire() hands out a free buffer, or allocates one (rows on 16 bytes) when none is free.
// lend() turns a frame part that took such a buffer over (createByOwning) into the part to
// publish: the buffer comes back to the pool only when the last holder of that part lets go, so
// memory still held by a consumer is never handed out again. A buffer that no part took goes back
// with giveBack(). The buffers the pool keeps free are freed with it; every lent part holds the
// pool, so the pool outlives its parts, and the parts may outlive the source that made them.
//
// Any number of threads may acquire, give back, lend and release parts at once (one mutex around
// the list of free buffers; no pixel is touched under it).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/frame-part.h"

class FramePixelPool : public std::enable_shared_from_this<FramePixelPool> {
 public:
  // A pool of the prototype's width, height, channels and element type (its stride, pixels and
  // memory kind are not used: the pool's buffers are ordinary memory).
  static std::shared_ptr<FramePixelPool> create(const DizImg& prototype);
  ~FramePixelPool();
  FramePixelPool(const FramePixelPool&) = delete;
  FramePixelPool& operator=(const FramePixelPool&) = delete;

  // Whether image has the pool's width, height, channels and element type.
  bool fits(const DizImg& image) const;
  // A buffer with pixels into *buffer: NO_ERRORS, or the allocation's status (*buffer cleared).
  int acquire(DizImg* buffer);
  // Takes back a buffer acquired here that nothing refers to any more; buffer is cleared.
  void giveBack(DizImg& buffer);
  // The part to publish in place of `owner`, a part that owns a buffer acquired here and is held
  // nowhere else: its pixels return to the pool when the last copy of the result is released.
  // Held elsewhere too, it is given back as it is and its pixels leave the pool with it.
  tbf::PFramePart lend(tbf::PFramePart&& owner);

 private:
  explicit FramePixelPool(const DizImg& prototype);

  const DizImg prototype_;
  std::mutex lock_;
  std::vector<DizImg> free_;
};

// Gives a buffer acquired from the pool back at the end of a scope, unless a part took it over
// (which clears the header) first: no early return or exception loses a buffer.
class PoolBufferGuard {
 public:
  PoolBufferGuard(FramePixelPool& pool, DizImg& buffer) : pool_(pool), buffer_(buffer) {}
  ~PoolBufferGuard() { pool_.giveBack(buffer_); }
  PoolBufferGuard(const PoolBufferGuard&) = delete;
  PoolBufferGuard& operator=(const PoolBufferGuard&) = delete;

 private:
  FramePixelPool& pool_;
  DizImg& buffer_;
};
