// The per-thread pool of named preprocessed images and their integral images that the
// classifiers read.
//
// A classifier asks for the images it needs by name while it is prepared and keeps the headers
// it gets; every update with a new frame recomputes each registered image once, in place, in the
// same headers, so those pointers stay valid and always show the current frame.
//
// Names: a chain of operations separated by '|'; "op" applies op to the frame, "a|op" to the
// image named a. An operation is matched by its leading keyword, tested in this order: gray,
// saturation, channel<N>, gradient<N>, canny<N>, rawCanny, filter<N>, noSalt, hog<N>, N read as
// strtol reads base 10 (no number gives 0, anything after it is ignored). All images are 8-bit:
// one channel, except hog0 (eight). Integral images are 32-bit, one row and one column larger,
// with a zero first row and column.
//
// Not thread-safe: a pool, the classifiers prepared with it and the frames given to it belong to
// one thread at a time.
#ifndef OBJECT_DETECTION_IMAGE_POOL_H
#define OBJECT_DETECTION_IMAGE_POOL_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"

namespace vesko {

// The element types of a DizImg header.
using DizTyp = DizElementType;

// Chains of more links than this are refused: names come from model files, and each link costs
// a recursion level when registered and a pass over the frame on every update.
inline constexpr int kMaxImageNameLinks = 16;

// True when every link of the chain starts with a keyword, N lies in range for gradient (0..4),
// canny (0..2) and hog (0), and the chain has 1 .. kMaxImageNameLinks links. channel<N> is
// checked against the frame only when it is computed.
bool isValidImageName(const std::string& name);

// One image of the pool: buffer owns the pixels, and view, whose header address never changes
// over the item's life, shows the rectangle of the current frame's size.
class ImagePoolItem {
 public:
  ImagePoolItem();
  // buffer allocated with that prototype, view over all of it (empty when allocation fails).
  ImagePoolItem(int width, int height, int channels, DizTyp type);
  ImagePoolItem(const ImagePoolItem&) = delete;
  ImagePoolItem& operator=(const ImagePoolItem&) = delete;
  virtual ~ImagePoolItem();

  // Makes view show a width x height image of that type and channel count. The buffer is kept
  // while it is large enough and of the same type and channels, so it only grows while frames
  // keep their type; otherwise it is allocated anew. On allocation failure view is left empty.
  DizImg* image(int width, int height, int channels, DizTyp type);
  const DizImg* image() const { return view_.get(); }
  DizImg* view() { return view_.get(); }
  // Leaves view without pixels, so that nothing reads an image that was not written.
  void clearView();

 private:
  DizImg buffer_{};
  std::unique_ptr<DizImg> view_;
};

class ImagePool {
 public:
  ImagePool() = default;
  ImagePool(const ImagePool&) = delete;
  ImagePool& operator=(const ImagePool&) = delete;

  // Copies the frame and recomputes every registered image and integral image from it. 0, or
  // the first negative code; a frame without pixels is refused before anything changes.
  virtual int update(const DizImg* image) = 0;
  // Registers name and its integral image, computing both from the current frame if new.
  virtual int update(const std::string& name) = 0;
  // Registers name and its integral image if new; the integral's header, never null.
  virtual const DizImg* integral(const std::string& name) = 0;
  // Registers name if new; its header, never null.
  virtual const DizImg* image(const std::string& name) = 0;
  // The copy of the last frame.
  virtual const DizImg* base() = 0;
  // Registered names in ascending byte order.
  virtual std::vector<std::string> imageNames() const = 0;
  virtual std::vector<std::string> integralNames() const = 0;
  virtual ~ImagePool() = default;

  static ImagePool* create();
  static ImagePool* create(int width, int height, int channels, DizTyp type);
  static void destroy(ImagePool*& pool);
};

class ImagePoolImpl : public ImagePool {
 public:
  ImagePoolImpl();
  ImagePoolImpl(int width, int height, int channels, DizTyp type);
  ~ImagePoolImpl() override;

  int update(const DizImg* image) override;
  int update(const std::string& name) override;
  const DizImg* integral(const std::string& name) override;
  const DizImg* image(const std::string& name) override;
  const DizImg* base() override;
  std::vector<std::string> imageNames() const override;
  std::vector<std::string> integralNames() const override;

  // One link (no '|') computed from source into item. 0 or the first negative code: -1 for a
  // null item or source, a source without pixels, an operation without keyword or a source the
  // operation does not take (element type, channels); the item then keeps its earlier image.
  static int updateImageItem(ImagePoolItem* item, const std::string& operation, const DizImg* source);
  // The integral image of source into item: zero first row and column, then the sums.
  static int updateIntegralItem(ImagePoolItem* item, const DizImg* source);

  // Images and integral images computed by this pool since it was made (each link, each
  // integral, each shared edge pass counts once): shows that an update computes each registered
  // image once.
  uint64_t computations() const { return computations_; }

 private:
  struct Entry;
  struct IntegralEntry;

  Entry& registerImage(const std::string& name);
  Entry* findImage(const std::string& name);
  int computeEntry(Entry& entry, const DizImg* source);
  int updateEdgeEntries(const DizImg* frame);
  int updateChained(const std::string& name, Entry& entry);

  std::unique_ptr<ImagePoolItem> base_;
  std::map<std::string, std::unique_ptr<Entry>> images_;
  std::map<std::string, std::unique_ptr<IntegralEntry>> integrals_;
  uint64_t computations_ = 0;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_IMAGE_POOL_H
