// The codebook modeler: settings, the per-pixel codebook step and the push (code image, size
// change, codebook step, opening and closing, optional merge with the previous frame, publication).
#include <climits>
#include <cstring>
#include <istream>
#include <string>

#include "background-modeler/codebook-background-modeler.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/morphology.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::bgm {

namespace {

DizStopwatch gsw_bgm_CodeBookBackgroundModeler("gsw_bgm_CodeBookBackgroundModeler", __FILE__, __LINE__,
                                               "tro::bgm::CodeBookBackgroundModeler::pushFrame");

constexpr char kLogger[] = "CodeBookBackgroundModeler";
constexpr uint8_t kForeground = 255;
constexpr uint8_t kBackground = 0;

// Saturating: a background code seen on every frame for years must not wrap.
int32_t Incremented(int32_t volume) { return volume < INT32_MAX ? volume + 1 : volume; }

// The first entry with the smallest lastFrame among slots [begin, end).
int Stalest(const ModeArray::Pixel& p, int begin, int end) {
  int stalest = begin;
  for (int i = begin + 1; i < end; ++i)
    if (p.lastFrames[i] < p.lastFrames[stalest]) stalest = i;
  return stalest;
}

// Moves the entries in slots [from, to) one slot up (to > from) or removes slot `to` by moving
// [to + 1, from) one slot down (to < from), in all three arrays.
void MoveUp(const ModeArray::Pixel& p, int from, int to) {
  std::memmove(p.codes + from + 1, p.codes + from, static_cast<size_t>(to - from));
  std::memmove(p.volumes + from + 1, p.volumes + from, sizeof(int32_t) * static_cast<size_t>(to - from));
  std::memmove(p.lastFrames + from + 1, p.lastFrames + from, sizeof(int32_t) * static_cast<size_t>(to - from));
}
void Remove(const ModeArray::Pixel& p, int slot, int end) {
  const auto count = static_cast<size_t>(end - slot - 1);
  std::memmove(p.codes + slot, p.codes + slot + 1, count);
  std::memmove(p.volumes + slot, p.volumes + slot + 1, sizeof(int32_t) * count);
  std::memmove(p.lastFrames + slot, p.lastFrames + slot + 1, sizeof(int32_t) * count);
}
void Put(const ModeArray::Pixel& p, int slot, uint8_t code, int32_t volume, int32_t lastFrame) {
  p.codes[slot] = code;
  p.volumes[slot] = volume;
  p.lastFrames[slot] = lastFrame;
}

// Appends an entry to the background list (evicting its stalest entry when full); the foreground
// list moves up one slot.
void AppendBackground(const ModeArray::Pixel& p, uint8_t code, int32_t volume, int32_t lastFrame) {
  int bg = p.counts[0];
  const int fg = p.counts[1];
  if (bg >= p.bgCapacity) {
    Remove(p, Stalest(p, 0, bg), bg + fg);
    --bg;
  }
  MoveUp(p, bg, bg + fg);
  Put(p, bg, code, volume, lastFrame);
  p.counts[0] = static_cast<uint16_t>(bg + 1);
}

// The rules of one pixel for code c of frame t; the indicator value.
uint8_t Step(const ModeArray::Pixel& p, uint8_t c, int32_t t, bool setup, int32_t promotionVolumeThreshold) {
  const int bg = p.counts[0], fg = p.counts[1];
  if (bg == 0 && fg == 0) {
    Put(p, 0, c, 1, t);
    p.counts[0] = 1;
    return kBackground;
  }
  const void* found = std::memchr(p.codes, c, static_cast<size_t>(bg + fg));
  if (found != nullptr) {
    const int i = static_cast<int>(static_cast<const uint8_t*>(found) - p.codes);
    p.volumes[i] = Incremented(p.volumes[i]);
    p.lastFrames[i] = t;
    if (i < bg) return kBackground;
    if (!setup && p.volumes[i] <= promotionVolumeThreshold) return kForeground;
    // Promotion: out of the foreground list first, so the pixel never holds the code twice.
    const int32_t volume = p.volumes[i], lastFrame = p.lastFrames[i];
    Remove(p, i, bg + fg);
    p.counts[1] = static_cast<uint16_t>(fg - 1);
    AppendBackground(p, c, volume, lastFrame);
    return kBackground;
  }
  if (setup) {
    AppendBackground(p, c, 1, t);
    return kBackground;
  }
  int newFg = fg;
  if (fg >= p.fgCapacity) {
    Remove(p, Stalest(p, bg, bg + fg), bg + fg);
    --newFg;
  }
  Put(p, bg + newFg, c, 1, t);
  p.counts[1] = static_cast<uint16_t>(newFg + 1);
  return kForeground;
}

}  // namespace

int CodeBookBackgroundModeler::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  maxFgModes = config.get<int>("max-fg-modes", 20);
  maxBgModes = config.get<int>("max-bg-modes", 5);
  setupFrames = config.get<int>("setup-frames", 20);
  featureRadius = config.get<int>("feature-radius", 5);
  fgNoiseMorphWing = config.get<int>("fg-noise-morph-wing", 1);
  fgHoleMorphWing = config.get<int>("fg-hole-morph-wing", 5);
  contrastThreshold = config.get<int>("contrast-threshold", 5);
  promotionVolumeThreshold = config.get<int>("promotion-volume-threshold", 1200);
  mergeWithPrevFrame = config.get<bool>("merge-with-prev-frame", false);
  modeArray.setCapacities(maxBgModes, maxFgModes);
  initialized = true;
  return 0;
}

void CodeBookBackgroundModeler::reset() {
  frameCount = 0;
  indicator.reset();
  // Same size and layout: only the counts are cleared, nothing is allocated, so this cannot fail.
  modeArray.reset(modeArray.getWidth(), modeArray.getHeight());
}

int CodeBookBackgroundModeler::updateForegroundIndicator(const DizImg* encoded, int t) {
  if (AssureDizImageFits(encoded, TYP_UINT8, 1) != 0 || CompareDizImagePrototypes(encoded, fgi) != 0 ||
      encoded->width != modeArray.getWidth() || encoded->height != modeArray.getHeight() || !fgi.hasPixels())
    return INTERNAL_ERROR;
  const bool setup = frameCount < setupFrames;
  const DizImg* out = fgi;
  for (int y = 0; y < encoded->height; ++y) {
    const uint8_t* codes = encoded->data + int64_t{y} * encoded->stride;
    uint8_t* result = out->data + int64_t{y} * out->stride;
    for (int x = 0; x < encoded->width; ++x)
      result[x] = Step(modeArray.at(x, y), codes[x], t, setup, promotionVolumeThreshold);
  }
  return 0;
}

int CodeBookBackgroundModeler::pushFrame(const tbf::PFramePart& fp) {
  DizStopwatchControl timing(gsw_bgm_CodeBookBackgroundModeler);
  if (!fp) return BAD_ARGS;
  const DizImg* img = *fp;
  if (const int fits = AssureDizImageFits(img, TYP_UINT8, 1)) return fits < 0 ? fits : BAD_ARGS;
  const int t = fp->getFrameNo();

  diz::ScratchImage encodedImage(diz::ScratchCloneOf(img));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, encodedImage.status());
  DizImg* encoded = encodedImage.get();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, encodeImage(encoded, img, featureRadius, contrastThreshold));

  if (img->width != modeArray.getWidth() || img->height != modeArray.getHeight()) {
    MXLOG(mxlog::DEBUG, kLogger, "Resetting modeArray, frame size mismatch (array w=%d h=%d img w=%d h=%d t=%d)",
          modeArray.getWidth(), modeArray.getHeight(), img->width, img->height, t);
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, modeArray.reset(img->width, img->height));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, FreeDizImage(fgi));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(fgi, img));
    if (mergeWithPrevFrame) {
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, FreeDizImage(prevFgi));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(prevFgi, fgi));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(prevFgi));
    }
  }

  QEL_LOGGED_GUARDED_CALL_AS(kLogger, updateForegroundIndicator(encoded, t));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, OpenImage(fgi, fgi, fgNoiseMorphWing, fgNoiseMorphWing, BO_REPEAT));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloseImage(fgi, fgi, fgHoleMorphWing, fgHoleMorphWing, BO_REPEAT));
  if (mergeWithPrevFrame) {
    diz::ScratchImage tmpImage(diz::ScratchCloneOf(fgi));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, tmpImage.status());
    DizImg* tmp = tmpImage.get();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CopyDizImage(tmp, fgi));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(fgi, fgi, prevFgi, BIOP_MAX));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CopyDizImage(prevFgi, tmp));
  }

  tbf::PFramePart next = tbf::FramePart::createByCopy(fgi, t, fp->getSourceRect());
  if (!next) {
    MXLOG(mxlog::CRITICAL, kLogger, "Unable to copy the foreground indicator of frame %d", t);
    return INTERNAL_ERROR;
  }
  indicator = std::move(next);
  ++frameCount;
  return 0;
}

}  // namespace tro::bgm
