// Encoding on demand: normalise and scale (normalising encoders), JPEG in memory, Base64 into the
// fixed text buffer; readers wait for the next push.
#include "rerazud-networking/encp-frame-encoder.h"

#include <algorithm>
#include <cstring>

#include "image-files/jpeg-files.h"
#include "nyrimgprc/scale.h"
#include "utils/base64.h"

namespace tro {

namespace {

// Turns images into the Base64 text of a JPEG and hands that text to readers on other threads.
// pushFrame() encodes one image under mutex_ and wakes the readers;
// waitForFreshFrameAndStoreCode() copies the current text while it is young enough, and otherwise
// raises freshImageRequested_ and sleeps until a push clears it. The producer can poll
// freshImageRequested() and hasBuffer() to skip images nobody waits for. init() must succeed
// first; prepare() is optional and works only until an image has sized the buffer.
constexpr unsigned kReaderWaitMs = 500;
constexpr std::uint32_t kBase64ChunkBytes = 4096;
constexpr std::size_t kBufferSlackBytes = 256;

// The JPEG's length is not known beforehand, so the uncompressed size sets the room: 480 rows with
// a stride of 1920 give 480 * 1920 + 256 = 921856 bytes. A text that needs more makes
// encodeLocked() fail.
std::size_t bufferCapacityFor(const DizImg& image) {
  return static_cast<std::size_t>(image.height) * static_cast<std::size_t>(image.stride) + kBufferSlackBytes;
}

}  // namespace

EncpFrameEncoder::EncpFrameEncoder(bool raw) : raw_(raw) {}

EncpFrameEncoder::~EncpFrameEncoder() {
  if (scaled_.data != nullptr) FreeDizImage(&scaled_);
}

// The flag `initialized` is set last, so after a failure the other calls keep refusing work and
// init() can be tried again. Once it has succeeded, a further call changes nothing and returns
// false.
bool EncpFrameEncoder::init(const tbf::PSubsystemServices& services, unsigned refreshPeriodMs, const std::string& name,
                            double scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialized) return false;
  services_ = services;
  name_ = name;
  lastEncoding_ = Clock::time_point{};
  refreshPeriodMs_ = refreshPeriodMs;
  terminate_ = false;
  freshImageRequested_ = false;
  buffer_.clear();
  textLength_ = 0;
  // Replaces the whole struct, so a quality set through setJpegQuality() before init() does not
  // last.
  jpegProps_ = ExtImgProps{FMT_JPEG, 4, 0.0f, 0.0f, 90};
  if (!raw_) {
    IntrinsicCameraParams intrinsics;
    intrinsics.load(services->getRootConfig().getSubtree("core.intrinsic-camera-params"));
    normalizer_ = std::make_unique<FrameNormalizer>(true);
    if (normalizer_->init(services->getForSubId("frame-normalizer", "wheel-camera-frame-normalizer"), intrinsics) < 0)
      return false;
    if (scaled_.data != nullptr) FreeDizImage(&scaled_);
    scaled_ = DizImg{};
    preparedWidth_ = preparedHeight_ = 0;
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(scale > 0)) return false;
    scale_ = scale;
  }
  initialized = true;
  return true;
}

bool EncpFrameEncoder::prepareScaledLocked() {
  const DizImg* corrected = normalizer_->getCorrectedFrame();
  if (corrected == nullptr || corrected->width <= 0) return false;
  const int width = static_cast<int>(corrected->width * scale_);
  const int height = static_cast<int>(corrected->height * scale_);
  return CloneResizedDizImagePrototype(&scaled_, corrected, width, height) == 0;
}

bool EncpFrameEncoder::prepare(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized || !buffer_.empty()) return false;
  if (raw_) return true;
  if (normalizer_->prepare(width, height) != 0) return false;
  // The corrected frame's size is known now unless it comes from the enhancer, which makes its
  // output with the first frame: then the first image sizes the scaled frame.
  if (!prepareScaledLocked()) {
    if (scaled_.data != nullptr) FreeDizImage(&scaled_);
    scaled_ = DizImg{};
    return true;
  }
  // encodeLocked() compares the first image with these sizes and prepares anew if they differ.
  preparedWidth_ = width;
  preparedHeight_ = height;
  return true;
}

bool EncpFrameEncoder::scaleLocked(const DizImg* image, int frameNumber) {
  if (normalizer_->pushFrame(image, frameNumber) != 0) return false;
  const DizImg* corrected = normalizer_->getCorrectedFrame();
  return corrected != nullptr && ScaleImage(&scaled_, corrected, QO_PIXEL) == 0;
}

bool EncpFrameEncoder::encodeLocked(const DizImg* image, int frameNumber) {
  if (image == nullptr || image->data == nullptr) return false;
  // Sizing happens once. A failure before resize() leaves the buffer empty, so the next image
  // tries again; after it, the buffer and scaled_ keep their sizes whatever images follow.
  if (buffer_.empty()) {
    const bool preparedForIt =
        scaled_.data != nullptr && image->width == preparedWidth_ && image->height == preparedHeight_;
    if (!raw_ && !preparedForIt) {
      if (scaled_.data != nullptr) FreeDizImage(&scaled_);
      scaled_ = DizImg{};
      // This push only serves to learn the corrected frame's size; scaleLocked() pushes the same
      // image again under its real number.
      if (normalizer_->pushFrame(image, -1) != 0) return false;
      if (!prepareScaledLocked()) return false;
    }
    buffer_.resize(bufferCapacityFor(raw_ ? *image : scaled_));
  }
  if (!raw_ && !scaleLocked(image, frameNumber)) return false;
  if (EncodeJpegEx(raw_ ? image : &scaled_, &jpegProps_, &jpeg_) != 0) return false;

  utils::Base64CodecContext context;
  utils::base64_start_encoder(&context);
  std::size_t written = 0;
  std::size_t read = 0;
  while (read < jpeg_.size()) {
    // A JPEG of 10000 bytes goes in as 4096, 4096 and 1808 bytes if each chunk is taken whole.
    // `read` advances by what was consumed, so the rest of a partly taken chunk is offered again.
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(kBase64ChunkBytes, jpeg_.size() - read));
    std::uint32_t consumed = 0;
    std::uint32_t produced = 0;
    const int status = utils::base64_encode(&context, jpeg_.data() + read, chunk, &consumed, buffer_.data() + written,
                                            static_cast<std::uint32_t>(buffer_.size() - written), &produced);
    written += produced;
    read += consumed;
    if (status < 0 || (consumed == 0 && produced == 0)) return false;  // the buffer is full
  }
  std::uint32_t produced = 0;
  // Base64 works on groups of three bytes, so the encoder may still hold a remainder that comes
  // out only here. textLength_ is set after this step, which keeps a half-written text from being
  // served.
  if (utils::base64_shutdown_encoder(&context, buffer_.data() + written,
                                     static_cast<std::uint32_t>(buffer_.size() - written), &produced) < 0)
    return false;
  textLength_ = written + produced;
  return true;
}

// A failed encoding also counts as a push: it clears the request, restarts the refresh period and
// wakes the readers, who then get an empty string.
bool EncpFrameEncoder::pushFrame(const DizImg* image, int frameNumber) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized) return false;
  textLength_ = 0;
  const bool ok = encodeLocked(image, frameNumber);
  if (!ok) textLength_ = 0;
  freshImageRequested_ = false;
  lastEncoding_ = Clock::now();
  pushed_.notify_all();
  return ok;
}

// The text and its terminator must both fit: 100 characters need a destination of 101 bytes.
// Otherwise the destination stays untouched, so a caller that wants to notice this must clear it
// beforehand.
void EncpFrameEncoder::storeLocked(char* destination, unsigned destinationSize) const {
  if (destination == nullptr || textLength_ >= destinationSize) return;
  std::memcpy(destination, buffer_.data(), textLength_);
  destination[textLength_] = '\0';
}

void EncpFrameEncoder::storeCodeIfEnoughSpace(char* destination, unsigned destinationSize) {
  std::lock_guard<std::mutex> lock(mutex_);
  storeLocked(destination, destinationSize);
}

// True means the text was recent or newly pushed, not that it fitted the destination. Each round
// waits up to kReaderWaitMs, and a timeout leaves the request raised, so a later image is still
// encoded for the next reader.
bool EncpFrameEncoder::waitForFreshFrameAndStoreCode(char* destination, unsigned destinationSize,
                                                     const std::function<void()>& onFreshRequested) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!initialized) return false;
  if (Clock::now() - lastEncoding_ < std::chrono::milliseconds(refreshPeriodMs_)) {
    storeLocked(destination, destinationSize);
    return true;
  }
  freshImageRequested_ = true;
  for (;;) {
    if (terminate_) return false;
    // Runs with mutex_ held, so the callback must not call this encoder's locking methods on the
    // same thread.
    if (onFreshRequested) onFreshRequested();
    if (pushed_.wait_for(lock, std::chrono::milliseconds(kReaderWaitMs)) == std::cv_status::timeout) return false;
    if (freshImageRequested_) continue;  // another reader's wake-up, or a spurious one
    if (terminate_) return false;
    storeLocked(destination, destinationSize);
    return true;
  }
}

void EncpFrameEncoder::terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  terminate_ = true;
  pushed_.notify_all();
}

bool EncpFrameEncoder::freshImageRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return freshImageRequested_;
}

// True as soon as an image has sized the buffer, even if encoding that image then failed.
bool EncpFrameEncoder::hasBuffer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !buffer_.empty();
}

void EncpFrameEncoder::setJpegQuality(int quality) {
  std::lock_guard<std::mutex> lock(mutex_);
  jpegProps_.quality = quality;
}

int EncpFrameEncoder::jpegQuality() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jpegProps_.quality;
}

}  // namespace tro
