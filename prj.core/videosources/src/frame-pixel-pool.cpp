#include "videosources/frame-pixel-pool.h"

#include <new>
#include <utility>

namespace {

// The one owner behind every copy of a lent part's pointer (they are aliases of it). At the last
// release no one can reach the part any more: its pixel header is taken back before the part is
// destroyed, so the part frees nothing and the buffer returns to the pool. The part was built
// non-const by its creator, which makes this one write through the const view well defined.
struct LentPart {
  std::shared_ptr<FramePixelPool> pool;
  tbf::PFramePart part;

  ~LentPart() {
    if (!part) return;
    auto* header = const_cast<DizImg*>(static_cast<const DizImg*>(*part));
    DizImg pixels = *header;
    *header = DizImg{};
    part.reset();
    pool->giveBack(pixels);
  }
};

}  // namespace

FramePixelPool::FramePixelPool(const DizImg& prototype)
    : prototype_{prototype.width, prototype.height, 0, prototype.channels, prototype.element_type, 0, nullptr, nullptr} {}

std::shared_ptr<FramePixelPool> FramePixelPool::create(const DizImg& prototype) {
  return std::shared_ptr<FramePixelPool>(new FramePixelPool(prototype));
}

FramePixelPool::~FramePixelPool() {
  for (DizImg& buffer : free_) FreeDizImage(&buffer);
}

bool FramePixelPool::fits(const DizImg& image) const {
  return image.width == prototype_.width && image.height == prototype_.height &&
         image.channels == prototype_.channels && image.element_type == prototype_.element_type;
}

int FramePixelPool::acquire(DizImg* buffer) {
  if (buffer == nullptr) return BAD_ARGS;
  {
    const std::lock_guard<std::mutex> lock(lock_);
    if (!free_.empty()) {
      *buffer = free_.back();
      free_.pop_back();
      return NO_ERRORS;
    }
  }
  *buffer = prototype_;
  const int status = AllocDizImage(buffer, 16);
  if (status != NO_ERRORS) *buffer = DizImg{};
  return status;
}

void FramePixelPool::giveBack(DizImg& buffer) {
  if (buffer.data == nullptr) return;
  // A buffer of another prototype was never ours to keep.
  if (fits(buffer) && buffer.memory_kind == 0) {
    try {
      const std::lock_guard<std::mutex> lock(lock_);
      free_.push_back(buffer);
      buffer = DizImg{};
      return;
    } catch (const std::bad_alloc&) {
      // No room in the list: the buffer is freed instead of kept.
    }
  }
  FreeDizImage(&buffer);
}

tbf::PFramePart FramePixelPool::lend(tbf::PFramePart&& owner) {
  if (!owner || owner.use_count() != 1) return std::move(owner);
  const auto lent = std::make_shared<LentPart>(shared_from_this(), std::move(owner));
  return tbf::PFramePart(lent, lent->part.get());
}
