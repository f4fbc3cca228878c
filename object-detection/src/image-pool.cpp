// The image pool: registered names, their items, and the update that refills them in place
// once per frame.
//
// Names are parsed once, when registered; an update walks the maps in key order without
// allocating (a parent is a prefix of its child's name and so is recomputed first). Every failure
// is reported: a map that cannot take its source leaves its item as it was; one that fails after
// its item was resized leaves the item without pixels, never with pixels nobody wrote.
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/integrate.h"
#include "object-detection/image-pool.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/image-names.h"
#include "object-detection/src/map-support.h"

namespace vesko {

using detail::HasPixels;
using detail::Operation;
using detail::OperationKind;

struct ImagePoolImpl::Entry {
  std::unique_ptr<ImagePoolItem> item;
  std::string parent;     // empty: computed from the frame
  std::string operation;  // the last link
  Operation parsed;
  bool too_long = false;          // never computed: every update reports -1 for it
  Entry* parent_entry = nullptr;  // found when first needed
  bool FromFrame() const { return parent.empty() || operation.empty(); }
};

struct ImagePoolImpl::IntegralEntry {
  std::unique_ptr<ImagePoolItem> item;
  Entry* image = nullptr;
};

namespace {

// -1 unless the operation can be computed from this source (the item is then left as it was).
int CheckSource(const Operation& op, const DizImg& source) {
  if (source.element_type != TYP_UINT8) return BAD_ARGS;
  switch (op.kind) {
    case OperationKind::kNone: return BAD_ARGS;
    case OperationKind::kGray:
    case OperationKind::kSaturation: return source.channels >= 1 ? NO_ERRORS : BAD_ARGS;
    case OperationKind::kChannel: return op.n >= 0 && op.n < source.channels ? NO_ERRORS : BAD_ARGS;
    default: return source.channels == 1 ? NO_ERRORS : BAD_ARGS;
  }
}

// Canny directions other than 0 .. 2 and hog bins other than hog0 make nothing.
bool MakesNothing(const Operation& op) {
  return (op.kind == OperationKind::kCanny && (op.n < 0 || op.n > 2)) || (op.kind == OperationKind::kHog && op.n != 0);
}

int Compute(const Operation& op, const DizImg* out, const DizImg* source) {
  switch (op.kind) {
    case OperationKind::kGray: return PrepareGrayImage(out, source);
    case OperationKind::kSaturation: return PrepareSaturationImage(out, source);
    case OperationKind::kChannel: return detail::ChannelImage(out, source, op.n);
    case OperationKind::kGradient: return PrepareGradientImageFast(out, source, op.n);
    case OperationKind::kCanny: {
      const DizImg* dsts[3] = {nullptr, nullptr, nullptr};
      dsts[op.n] = out;
      return detail::CannyImagesAllDirs(dsts, source);
    }
    case OperationKind::kRawCanny: return detail::RawCannyImageFast(out, source);
    case OperationKind::kFilter: return detail::FilterImage(out, source, op.n);
    case OperationKind::kNoSalt: return detail::NoSaltImage(out, source);
    case OperationKind::kHog: return PrepareHog45Image(out, source);
    case OperationKind::kNone: break;
  }
  return BAD_ARGS;
}

int ComputeLink(ImagePoolItem* item, const Operation& op, const DizImg* source) {
  if (item == nullptr || !HasPixels(source)) return BAD_ARGS;
  if (const int status = CheckSource(op, *source); status < 0) return status;
  if (MakesNothing(op)) return NO_ERRORS;
  const DizImg* out = item->image(source->width, source->height, detail::ChannelsOf(op), TYP_UINT8);
  if (out->data == nullptr) return NO_MEMORY;
  const int status = Compute(op, out, source);
  if (status >= 0) return NO_ERRORS;
  // An unknown gradient mode writes zeros; any other failure may have left pixels unwritten.
  if (op.kind != OperationKind::kGradient || (op.n >= 0 && op.n <= 4)) item->clearView();
  return status;
}

}  // namespace

int ImagePoolImpl::updateImageItem(ImagePoolItem* item, const std::string& operation, const DizImg* source) {
  return ComputeLink(item, detail::ParseOperation(operation), source);
}

int ImagePoolImpl::updateIntegralItem(ImagePoolItem* item, const DizImg* source) {
  if (item == nullptr || !HasPixels(source) || source->width == INT_MAX || source->height == INT_MAX) return BAD_ARGS;
  const DizImg* out = item->image(source->width + 1, source->height + 1, source->channels, TYP_UINT32);
  if (out->data == nullptr) return NO_MEMORY;
  ZeroImageTopLeftBorder(out);
  DizImg inside;
  int status = detail::Region(&inside, *out, 1, 1, source->width, source->height);
  if (status >= 0) status = IntegrateImage(&inside, source, IM_FULL);
  if (status >= 0) return NO_ERRORS;
  item->clearView();
  return status;
}

ImagePool* ImagePool::create() { return new ImagePoolImpl(); }

ImagePool* ImagePool::create(int width, int height, int channels, DizTyp type) {
  return new ImagePoolImpl(width, height, channels, type);
}

void ImagePool::destroy(ImagePool*& pool) {
  delete pool;
  pool = nullptr;
}

ImagePoolImpl::ImagePoolImpl() : base_(std::make_unique<ImagePoolItem>()) {}

ImagePoolImpl::ImagePoolImpl(int width, int height, int channels, DizTyp type)
    : base_(std::make_unique<ImagePoolItem>(width, height, channels, type)) {}

ImagePoolImpl::~ImagePoolImpl() = default;

const DizImg* ImagePoolImpl::base() { return base_->image(); }

ImagePoolImpl::Entry* ImagePoolImpl::findImage(const std::string& name) {
  const auto found = images_.find(name);
  return found == images_.end() ? nullptr : found->second.get();
}

ImagePoolImpl::Entry& ImagePoolImpl::registerImage(const std::string& name) {
  if (Entry* entry = findImage(name)) return *entry;
  auto entry = std::make_unique<Entry>();
  detail::NameSplit split = detail::SplitAtLastLink(name);
  entry->parent = std::move(split.parent);
  entry->operation = std::move(split.operation);
  entry->parsed = detail::ParseOperation(entry->operation);
  entry->too_long = detail::CountLinks(name) > kMaxImageNameLinks;
  return *images_.emplace(name, std::move(entry)).first->second;
}

const DizImg* ImagePoolImpl::image(const std::string& name) {
  Entry& entry = registerImage(name);
  if (entry.item) return entry.item->image();
  entry.item = std::make_unique<ImagePoolItem>();
  if (entry.too_long) return entry.item->image();
  const DizImg* source = base();
  if (!entry.FromFrame()) {
    source = image(entry.parent);
    entry.parent_entry = findImage(entry.parent);
  }
  computeEntry(entry, source);
  return entry.item->image();
}

const DizImg* ImagePoolImpl::integral(const std::string& name) {
  std::unique_ptr<IntegralEntry>& slot = integrals_[name];
  if (!slot) slot = std::make_unique<IntegralEntry>();
  IntegralEntry& entry = *slot;
  if (!entry.item) {
    entry.item = std::make_unique<ImagePoolItem>();
    const DizImg* source = image(name);
    entry.image = findImage(name);
    ++computations_;
    updateIntegralItem(entry.item.get(), source);
  }
  return entry.item->image();
}

int ImagePoolImpl::computeEntry(Entry& entry, const DizImg* source) {
  ++computations_;
  return ComputeLink(entry.item.get(), entry.parsed, source);
}

int ImagePoolImpl::update(const std::string& name) {
  if (!base_) return INTERNAL_ERROR;
  Entry& entry = registerImage(name);
  if (!entry.item) {
    entry.item = std::make_unique<ImagePoolItem>();
    if (entry.too_long) return BAD_ARGS;
    if (entry.parent.empty()) {
      if (const int status = computeEntry(entry, base()); status < 0) return status;
    } else if (const int status = updateChained(name, entry); status < 0) {
      return status;
    }
  }
  std::unique_ptr<IntegralEntry>& slot = integrals_[name];
  if (!slot) slot = std::make_unique<IntegralEntry>();
  if (slot->item) return NO_ERRORS;
  slot->item = std::make_unique<ImagePoolItem>();
  slot->image = &entry;
  ++computations_;
  const int status = updateIntegralItem(slot->item.get(), entry.item->image());
  return status < 0 ? status : NO_ERRORS;
}

// The whole chain from the frame through two items taking turns, without registering the
// links between: the entry's item receives the links an even number of steps before the last.
int ImagePoolImpl::updateChained(const std::string& name, Entry& entry) {
  const int links = detail::CountLinks(name);
  ImagePoolItem other;
  const DizImg* source = base();
  size_t begin = 0;
  for (int k = 0; k < links; ++k) {
    const size_t bar = name.find('|', begin);
    const Operation op = detail::ParseOperation(name.substr(begin, bar - begin));
    begin = bar + 1;
    ImagePoolItem* target = (links - 1 - k) % 2 == 0 ? entry.item.get() : &other;
    ++computations_;
    if (const int status = ComputeLink(target, op, source); status < 0) {
      // The entry's item may hold an earlier link's image, which is not this name's.
      entry.item->clearView();
      return status;
    }
    source = target->image();
  }
  return NO_ERRORS;
}

int ImagePoolImpl::update(const DizImg* input) {
  if (!HasPixels(input) || AssureDizImageIsValid(input) < 0) return BAD_ARGS;
  const DizImg* frame = base_->image(input->width, input->height, input->channels,
                                     static_cast<DizTyp>(input->element_type));
  if (frame->data == nullptr) return NO_MEMORY;
  if (const int status = CopyDizImage(base_->view(), input); status < 0) {
    base_->clearView();
    return status;
  }
  // First pass: the images of the frame itself; the edge maps wait for their shared pass.
  for (auto& [name, entry] : images_) {
    if (!entry->FromFrame() || entry->parsed.kind == OperationKind::kCanny) continue;
    if (const int status = computeEntry(*entry, frame); status < 0) return status;
  }
  if (const int status = updateEdgeEntries(frame); status < 0) return status;
  // Second pass: chained images from their parents, which sort before them.
  for (auto& [name, entry] : images_) {
    if (entry->FromFrame()) continue;
    if (entry->too_long) return BAD_ARGS;
    if (entry->parent_entry == nullptr) {
      // Registered by update(name) without its links: the parent joins the pool once.
      image(entry->parent);
      entry->parent_entry = findImage(entry->parent);
    }
    if (const int status = computeEntry(*entry, entry->parent_entry->item->image()); status < 0) return status;
  }
  for (auto& [name, entry] : integrals_) {
    ++computations_;
    if (const int status = updateIntegralItem(entry->item.get(), entry->image->item->image()); status < 0)
      return status;
  }
  return NO_ERRORS;
}

// Every edge-map entry of the frame from one shared pass; a direction named twice (canny0 and
// canny0x) is computed once and copied.
int ImagePoolImpl::updateEdgeEntries(const DizImg* frame) {
  Entry* slots[3] = {nullptr, nullptr, nullptr};
  bool any = false, duplicates = false;
  for (auto& [name, entry] : images_) {
    if (!entry->FromFrame() || entry->parsed.kind != OperationKind::kCanny || MakesNothing(entry->parsed)) continue;
    Entry*& slot = slots[entry->parsed.n];
    duplicates = duplicates || slot != nullptr;
    if (slot == nullptr) slot = entry.get();
    any = true;
  }
  if (!any) return NO_ERRORS;
  if (!detail::IsGray8(frame)) return BAD_ARGS;
  const DizImg* dsts[3] = {nullptr, nullptr, nullptr};
  for (int n = 0; n < 3; ++n) {
    if (slots[n] == nullptr) continue;
    dsts[n] = slots[n]->item->image(frame->width, frame->height, 1, TYP_UINT8);
    if (dsts[n]->data == nullptr) return NO_MEMORY;
  }
  ++computations_;
  if (const int status = detail::CannyImagesAllDirs(dsts, frame); status < 0) {
    for (Entry* slot : slots)
      if (slot != nullptr) slot->item->clearView();
    return status;
  }
  if (!duplicates) return NO_ERRORS;
  for (auto& [name, entry] : images_) {
    if (!entry->FromFrame() || entry->parsed.kind != OperationKind::kCanny || MakesNothing(entry->parsed)) continue;
    Entry* first = slots[entry->parsed.n];
    if (first == entry.get()) continue;
    DizImg* copy = entry->item->image(frame->width, frame->height, 1, TYP_UINT8);
    if (copy->data == nullptr) return NO_MEMORY;
    if (const int status = CopyDizImage(copy, first->item->image()); status < 0) {
      entry->item->clearView();
      return status;
    }
  }
  return NO_ERRORS;
}

std::vector<std::string> ImagePoolImpl::imageNames() const {
  std::vector<std::string> names;
  names.reserve(images_.size());
  for (const auto& [name, entry] : images_) names.push_back(name);
  return names;
}

std::vector<std::string> ImagePoolImpl::integralNames() const {
  std::vector<std::string> names;
  names.reserve(integrals_.size());
  for (const auto& [name, entry] : integrals_) names.push_back(name);
  return names;
}

}  // namespace vesko
