// The normaliser's life: settings, the first-frame preparation and the per-frame steps.
#include "frame-normalizer/frame-normalizer.h"

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "frame-normalizer/src/normalizer-common.h"
#include "frame-normalizer/src/settings.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/subsystem-status.h"
#include "ruvoimgprc/index-maps.h"
#include "stopwatch/dizstopwatch.h"

using fn_detail::kLogger;

namespace {

DizStopwatch gsw_FrameNormalizer("gsw_FrameNormalizer", __FILE__, __LINE__, "FrameNormalizer");
DizStopwatch gsw_FrameNormalizer_prescale("gsw_FrameNormalizer_prescale", __FILE__, __LINE__,
                                          "FrameNormalizer prescale");

// A size that the region view refuses.
constexpr int kRefusedSize = -1;

// trunc(size / factor) when that is a size of 0 .. limit, else kRefusedSize.
int PrescaledSize(int size, double factor, int limit) {
  // Division and range check stay in double, so the cast sees only values that fit an int. With
  // size 640 and limit 640, factor 1.5 gives 426.67 and so 426, while factor 0.5 gives 1280 and is
  // refused. Factor 0 gives an infinity, or NaN for size 0, and both fail the comparison.
  const double scaled = std::trunc(size / factor);
  return scaled >= 0 && scaled <= limit ? static_cast<int>(scaled) : kRefusedSize;
}

// Whether the fast table reads every pixel of the working view from its own place.
bool IsIdentityTable(const DizImg& table, const DizImg& view) {
  // An unequal size or a table without pixels is never an identity, which also keeps the loops
  // below from reading outside the table.
  if (table.width != view.width || table.height != view.height || table.data == nullptr) return false;
  for (int y = 0; y < table.height; ++y) {
    const auto* row = reinterpret_cast<const int32_t*>(table.data + int64_t{y} * table.stride);
    // Table entries are offsets counted with the view's stride, not its width. With a stride of
    // 704, the pixel at row 2, column 5 must hold 2 * 704 + 5 = 1413. The product is taken in 64
    // bits so that it cannot overflow an int.
    const int64_t rowStart = int64_t{y} * view.stride;
    for (int x = 0; x < table.width; ++x)
      if (row[x] != rowStart + x) return false;
  }
  return true;
}

// The owner behind a corrected frame part that shows a pushed part's pixels: the view carries the
// normaliser's own attributes (frame number, whole frame, capture time), not the pushed part's, and
// holds the pushed part while any copy of the result lives. Its pixel header is taken back before
// it is destroyed, so it frees nothing; the view was built non-const here, which makes that write
// through the const pointer well defined.
struct PixelsOfPart {
  tbf::PFramePart pixels;
  tbf::PFramePart view;

  ~PixelsOfPart() {
    // The view is empty when ViewOf could not create it, and then there is no header to take back.
    if (!view) return;
    *const_cast<DizImg*>(static_cast<const DizImg*>(*view)) = DizImg{};
    view.reset();
  }
};

// Shows the part's pixels under a new frame number without copying them. The returned pointer
// points at the inner view but shares ownership of the PixelsOfPart, so the last copy of the
// result to go releases both the view and the pushed part. An empty result means that the view
// could not be created.
tbf::PFramePart ViewOf(const tbf::PFramePart& part, int frameNo) {
  DizImg header = *static_cast<const DizImg*>(*part);
  const auto owner = std::make_shared<PixelsOfPart>();
  owner->view = tbf::FramePart::createByOwning(header, frameNo, ruvo::TRect<int>{0, 0, header.width, header.height});
  if (!owner->view) return {};
  owner->pixels = part;
  return tbf::PFramePart(owner, owner->view.get());
}

// Strides are left out on purpose of the comparison: frames of one size and pixel type count as
// the same kind even when their rows are padded differently, so a caller must not infer an equal
// memory layout from it.
bool SameKind(const DizImg& a, const DizImg* b) {
  return a.width == b->width && a.height == b->height && a.channels == b->channels &&
         a.element_type == b->element_type;
}

}  // namespace

FrameNormalizer::FrameNormalizer(bool skipInverseMap_) : skipInverseMap(skipInverseMap_) {}

FrameNormalizer::~FrameNormalizer() { releaseFrames(); }

// Takes the object back to the state before any frame was prepared, while the settings from init
// stay. It works on a half-built state too, which is why prepare and initFrames call it both
// before they start and after a failure.
void FrameNormalizer::releaseFrames() {
  framesInitialised = false;
  for (DizImg* image : {&workFrame, &correctionFrame, &correctionMap, &inverseMap, &correctedFrame,
                        &brightDistortCorrectedFrame})
    FreeDizImage(image);
  // The two views are only cleared, not freed: workView points into workFrame, whose pixels have
  // just gone, and publishedView can show pixels that a frame part owns.
  workView = DizImg{};
  publishedView = DizImg{};
  identityCorrection = false;
  rawKindFixed = false;
}

// Reads every setting from the subsystem's own configuration into a FrameNormalizerParams and
// leaves storing them to the other init. The base class is initialised first because services() is
// needed for the configuration; hence the false passed on at the end, which keeps it from being
// initialised twice.
int FrameNormalizer::init(const tbf::PSubsystemServices& ss, const IntrinsicCameraParams& params) {
  using fn_detail::ReadDefaulted;
  using fn_detail::ReadOptionalBool;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  FrameNormalizerParams fnp;
  fnp.radial_distortion_stable_radius_factor = ReadDefaulted(config, "radial-distortion-stable-radius-factor", 0.0);
  fnp.vflip = ReadOptionalBool(config, "vflip", false);
  fnp.rotate_by = ReadDefaulted(config, "rotate-by", 0);
  fnp.prescale_x = ReadDefaulted(config, "prescale-x", 1.0);
  fnp.prescale_y = ReadDefaulted(config, "prescale-y", 1.0);
  // Read without a fallback, unlike the keys around it, so a configuration has to state it.
  fnp.brightness_distortion_enabled = config.get<bool>("brightness-distorsion-enabled");
  if (fnp.brightness_distortion_enabled) MXLOG(mxlog::TRACE, kLogger, "Brightness distorsion enabled");
  if (ReadDefaulted(config, "rotation", -1) >= 0)
    MXLOG(mxlog::ERROR, kLogger, "'rotation' property is obsolete; use 'rotate-by' and 'vflip'");
  // An unset key and an empty text both switch the projective transform off. A text with fewer
  // than nine leading numbers does so too, with an error record, and init still goes on.
  const std::string matrixText = config.getOptional<std::string>("projective-matrix").value_or(std::string());
  fnp.projective_enabled = !matrixText.empty();
  if (fnp.projective_enabled && fn_detail::ParseNumbers(matrixText, fnp.projective_matrix, 9) < 9) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to parse projective-matrix. Projective transform canceled");
    fnp.projective_enabled = false;
  }
  fnp.use_lce = ReadOptionalBool(config, "use-LCE", false);
  if (fnp.use_lce) {
    fnp.lce_morph_wing = ReadDefaulted(config, "lce-morph-wing", 50);
    fnp.lce_aver_wing = ReadDefaulted(config, "lce-aver-wing", 20);
  }
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  // The default background is the middle of the two levels with the fraction cut off: 120 and 130
  // give 125, and 121 and 130 give 125.5, so also 125.
  const int lower = ReadDefaulted(root, "core.camera-controller.SUK_WEAK_LOWER_VAL", 120);
  const int upper = ReadDefaulted(root, "core.camera-controller.SUK_WEAK_UPPER_VAL", 130);
  // Clamped, not wrapped into one byte: a level beyond the byte range means "as far as it goes".
  const double middle = std::trunc(0.5 * lower + 0.5 * upper);
  uint8_t pixel = static_cast<uint8_t>(middle < 0 ? 0 : middle > 255 ? 255 : middle);
  // A readable "bg-pixel" replaces the computed middle. Text that is not a whole number of 0 to
  // 255, such as "300" or "12a", is ignored and the middle stays.
  if (const auto text = config.getOptional<std::string>("bg-pixel"))
    if (const auto given = fn_detail::ParseByte(*text)) pixel = *given;
  const int status = init(ss, fnp, params, false);
  // Stored only after the other init has succeeded, and in time for prepareFrames, which paints
  // the padding row with it.
  if (status == 0) bgPixel = pixel;
  return status;
}

void FrameNormalizer::readPostCorrectionSize() {
  if (!services_) return;
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  // The texts are read only for their flags, which tell an unset key from a set one; a set key is
  // then converted by get<int>, so a malformed number raises an error and does not pass for an
  // unset one.
  bool widthSet = false, heightSet = false;
  (void)config.getOptional<std::string>("post-correction-width", &widthSet);
  (void)config.getOptional<std::string>("post-correction-height", &heightSet);
  // get<int> raises "Bad format " for a malformed value.
  const std::optional<int> width = widthSet ? std::optional<int>(config.get<int>("post-correction-width")) : std::nullopt;
  const std::optional<int> height =
      heightSet ? std::optional<int>(config.get<int>("post-correction-height")) : std::nullopt;
  // Assigned only after both keys have been read, so an error in either leaves both members as
  // they were.
  postCorrectionWidth = width;
  postCorrectionHeight = height;
}

// Stores the settings for the later frame preparation; no frame is allocated here. With
// callBaseInit false the caller has already initialised the base class, and a second call is
// refused once the settings have been stored. The steps that can fail come before the settings are
// copied, and initialized is set last.
int FrameNormalizer::init(const tbf::PSubsystemServices& ss, const FrameNormalizerParams& fnp,
                          const IntrinsicCameraParams& params, bool callBaseInit) {
  if (callBaseInit) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  } else if (initialized) {
    return tro::kStatusAlreadyInitialised;
  }
  readPostCorrectionSize();
  if (fnp.use_lce)
    QEL_LOGGED_GUARDED_CALL_AS(
        kLogger, lce.init(fnp.lce_morph_wing, fnp.lce_morph_wing, fnp.lce_aver_wing, fnp.lce_aver_wing));
  vflip = fnp.vflip;
  // As RotateDizImageBy90 counts turns: only the two low bits (4 acts as 0, -1 as 3).
  rotateBy = fnp.rotate_by & 3;
  stableRadiusFactor = fnp.radial_distortion_stable_radius_factor;
  projectiveEnabled = fnp.projective_enabled;
  // The nine numbers are taken row by row: index 5 goes to row 1, column 2.
  for (int i = 0; i < 9; ++i) projectiveMatrix[i / 3][i % 3] = fnp.projective_matrix[i];
  useLCE = fnp.use_lce;
  prescaleX = fnp.prescale_x;
  prescaleY = fnp.prescale_y;
  brightnessDistortionEnabled = fnp.brightness_distortion_enabled;
  intrinsicCameraParams = params;
  // An untouched second copy, from which pushFrame restores the working parameters when it drops a
  // prepared layout and builds one for another frame size.
  givenIntrinsicCameraParams = params;
  initialized = true;
  return 0;
}

// The last image of the chain, the one publishFramePart hands over and renewOutputFrame allocates
// again. The other image, if there is one, keeps its pixels between pushes.
DizImg* FrameNormalizer::outputFrame() {
  return brightnessDistortionEnabled ? &brightDistortCorrectedFrame : &correctedFrame;
}

const DizImg* FrameNormalizer::getCorrectedFrame() const {
  if (useLCE) return lce.getValue();
  // Handed over to the last frame part, whose pixels stay as they were.
  return !brightnessDistortionEnabled && correctedFrame.data == nullptr ? &publishedView : &correctedFrame;
}

// Without brightness correction this is the same image as getCorrectedFrame gives, which is the
// LCE result when LCE is on. With it, the buffer is empty after a successful push, so
// publishedView stands in for it.
const DizImg* FrameNormalizer::getBrightDistortCorrectedFrame() const {
  if (!brightnessDistortionEnabled) return getCorrectedFrame();
  return brightDistortCorrectedFrame.data == nullptr ? &publishedView : &brightDistortCorrectedFrame;
}

// Fails with INTERNAL_ERROR until a frame preparation has built the correction map.
int FrameNormalizer::correctedToOriginal(int x, int y, int& ox, int& oy) const {
  if (correctionMap.data == nullptr) return INTERNAL_ERROR;
  return ruvo::applyIndexMapToPoint(&ox, &oy, x, y, &correctionMap);
}

// Needs the inverse map, which prepareFrames builds only when skipInverseMap is false; otherwise
// this returns INTERNAL_ERROR.
int FrameNormalizer::originalToCorrected(int x, int y, int& cx, int& cy) const {
  if (inverseMap.data == nullptr) return INTERNAL_ERROR;
  return ruvo::applyIndexMapToPoint(&cx, &cy, x, y, &inverseMap);
}

// Runs one raw frame through the whole chain: grey conversion, geometric correction, optional
// brightness stretch and LCE, then publication as a frame part. The first frame fixes size,
// channels and element type, and later frames of another kind get BAD_ARGS.
int FrameNormalizer::pushFrame(const DizImg* rawFrame, int frameNo) {
  DizStopwatchControl timing(gsw_FrameNormalizer);
  if (const int valid = AssureDizImageIsValid(rawFrame)) return valid < 0 ? valid : BAD_ARGS;
  // Prepared ahead: the first frame of the prepared size keeps the layout, one of another size
  // makes its own.
  if (framesInitialised && !rawKindFixed) {
    if (rawFrame->width == rawPrototype.width && rawFrame->height == rawPrototype.height) {
      takeRawKind(rawFrame);
    } else {
      // The prepared images do not fit this frame. Releasing them clears framesInitialised, so
      // initFrames below builds a new set, starting from the parameters as init received them.
      releaseFrames();
      intrinsicCameraParams = givenIntrinsicCameraParams;
    }
  }
  // The table's offsets belong to the first frame's layout.
  if (framesInitialised && !SameKind(rawPrototype, rawFrame)) return BAD_ARGS;
  // Only the pointer is kept, for colorCorrectFrame to read; the pixels remain the caller's.
  frame = rawFrame;
  if (!framesInitialised)
    if (const int status = initFrames(rawFrame)) return status;
  // The previous push gave the output's pixels away, so the output needs new ones before any step
  // writes to it.
  if (const int status = renewOutputFrame()) return status;
  // An identity correction takes the frame straight into the corrected one.
  const bool direct = identityCorrection && prescaleX == 1.0 && prescaleY == 1.0;
  if (direct ? colorCorrectFrame(&correctedFrame) < 0 : colorCorrectFrame(&workView) < 0 || radialCorrectFrame() < 0)
    return INTERNAL_ERROR;
  if (brightnessDistortFrame() < 0) return INTERNAL_ERROR;
  // Has to come before publishFramePart, which may take correctedFrame's pixels away.
  if (useLCE) QEL_LOGGED_GUARDED_CALL_AS(kLogger, lce.pushFrame(&correctedFrame));
  return publishFramePart(frameNo);
}

// True when the full chain would only copy the part's pixels, so that they can be shown directly.
// rawKindFixed requires that a frame has already fixed the kind, so the first one after a
// preparation goes through the full chain. The comparison with publishedView also makes sure that
// the output has the input's size.
bool FrameNormalizer::passesThrough(const tbf::PFramePart& part, int frameNo) const {
  if (!part || part->getFrameNo() != frameNo || !identityCorrection || !rawKindFixed) return false;
  const DizImg* image = *part;
  return prescaleX == 1.0 && prescaleY == 1.0 && !brightnessDistortionEnabled && !useLCE && image->channels == 1 &&
         image->element_type == TYP_UINT8 && SameKind(rawPrototype, image) && SameKind(publishedView, image);
}

int FrameNormalizer::pushFrame(const tbf::PFramePart& part, int frameNo) {
  if (!part) return BAD_ARGS;
  if (!passesThrough(part, frameNo)) return pushFrame(static_cast<const DizImg*>(*part), frameNo);
  DizStopwatchControl timing(gsw_FrameNormalizer);
  if (const int valid = AssureDizImageIsValid(*part)) return valid < 0 ? valid : BAD_ARGS;
  // Built before any member changes, so a failure leaves the previously published frame in place.
  tbf::PFramePart view = ViewOf(part, frameNo);
  if (!view) {
    MXLOG(mxlog::CRITICAL, kLogger, "Frame %d cannot be shown by a frame part", frameNo);
    return INTERNAL_ERROR;
  }
  frame = *part;
  // An output that a failed push left unpublished would hide the part from the accessors.
  FreeDizImage(&correctedFrame);
  // With correctedFrame empty, the accessors now answer with the part's own pixels, which
  // brightDistortCorrectedPFrame keeps alive from the next line on.
  publishedView = *frame;
  brightDistortCorrectedPFrame = std::move(view);
  return 0;
}

int FrameNormalizer::renewOutputFrame() {
  DizImg* output = outputFrame();
  // Pixels still present mean that the output was not handed over, as on the first push or after a
  // failed one, and they are simply overwritten. Otherwise new ones are allocated in the layout
  // remembered in publishedView.
  if (output->data != nullptr) return 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(output, &publishedView));
  return 0;
}

int FrameNormalizer::publishFramePart(int frameNo) {
  // The frame part takes the output's pixels over instead of copying them; the next push renews
  // the output.
  DizImg* output = outputFrame();
  // The header is copied first because the hand-over empties the output; the copy supplies the
  // region's size and afterwards becomes publishedView.
  const DizImg shown = *output;
  tbf::PFramePart part =
      tbf::FramePart::createByOwning(*output, frameNo, ruvo::TRect<int>{0, 0, shown.width, shown.height});
  if (!part) {
    // The previous frame part stays: an empty one would tell consumers there never was a frame.
    MXLOG(mxlog::CRITICAL, kLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d",
          "tbf::FramePart::createByOwning(image, frameNo, roi)", INTERNAL_ERROR);
    return INTERNAL_ERROR;
  }
  publishedView = shown;
  brightDistortCorrectedPFrame = std::move(part);
  return 0;
}

// Builds the frames for a known size before any frame arrives. It needs a finished init and works
// only while nothing is prepared. The kind of the raw pixels is still unknown, so rawKindFixed
// stays false and the first pushFrame settles it.
int FrameNormalizer::prepare(int width, int height) {
  if (!initialized || framesInitialised) return INTERNAL_ERROR;
  if (width < 1 || height < 1) return BAD_ARGS;
  releaseFrames();
  const int status = prepareFrames(width, height);
  if (status != 0) {
    releaseFrames();
    return status;
  }
  // Only the size is real here; zero channels and element type are placeholders until takeRawKind
  // overwrites them.
  rawPrototype = DizImg{width, height, 0, 0, 0, 0, nullptr, nullptr};
  framesInitialised = true;
  return 0;
}

void FrameNormalizer::takeRawKind(const DizImg* rawFrame) {
  MXLOG(mxlog::TRACE, kLogger, "Raw video properties: %dx%d scalar_type=%d channels=%d stride=%d", rawFrame->width,
        rawFrame->height, rawFrame->element_type, rawFrame->channels, rawFrame->stride);
  if (rawFrame->channels != 1 || rawFrame->element_type != TYP_UINT8)
    MXLOG(mxlog::TRACE, kLogger, "Color dimension correction enabled");
  // Keeps size, channels and element type but no pixels and a zero stride: the prototype serves
  // only for comparison through SameKind.
  rawPrototype = DizImg{rawFrame->width, rawFrame->height, 0, rawFrame->channels, rawFrame->element_type, 0, nullptr,
                        nullptr};
  rawKindFixed = true;
}

int FrameNormalizer::initFrames(const DizImg* rawFrame) {
  if (framesInitialised) return INTERNAL_ERROR;
  if (const int valid = AssureDizImageIsValid(rawFrame)) return valid < 0 ? valid : BAD_ARGS;
  // Whatever an earlier, failed attempt left is released first, whatever this one makes is
  // released if it fails.
  releaseFrames();
  // Has to follow releaseFrames, which would clear rawKindFixed again.
  takeRawKind(rawFrame);
  const int status = prepareFrames(rawFrame->width, rawFrame->height);
  if (status != 0) {
    releaseFrames();
    return status;
  }
  framesInitialised = true;
  return 0;
}

// Allocates the images and the table in order of dependence: the work frame, the correction table,
// then the corrected frame, whose size is the table's. It returns at the first failure and leaves
// the clean-up to its callers, prepare and initFrames.
int FrameNormalizer::prepareFrames(int width, int height) {
  const int h = height;
  // One row is added below, and h + 1 would overflow for this height.
  if (h == INT_MAX) return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, NewDizImagePrototype(&workFrame, width, h + 1, 1, TYP_UINT8));
  DizImg padding{};
  // The extra row below the picture holds the background pixel. For a height of 480 the work frame
  // has 481 rows and row 480 is background, so a table offset can name background just as it names
  // a picture pixel.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&padding, &workFrame, 0, h, workFrame.width, 1));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FillDizImage(&padding, &bgPixel, 1));
  // The working view covers the picture rows only and shares workFrame's pixels, so filling it
  // with each new frame leaves the background row intact.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&workView, &workFrame, 0, 0, workFrame.width, h));

  if (const int status = initCorrectionFrame()) return status;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(&correctedFrame, &workView, correctionFrame.width,
                                                                    correctionFrame.height));
  MXLOG(mxlog::TRACE, kLogger, "Corrected frame properties: %dx%d scalar_type=%d channels=%d stride=%d",
        correctedFrame.width, correctedFrame.height, correctedFrame.element_type, correctedFrame.channels,
        correctedFrame.stride);
  if (brightnessDistortionEnabled)
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(&brightDistortCorrectedFrame, &correctedFrame));
  // The output's layout, for renewing it after each hand-over.
  publishedView = *outputFrame();
  // Found once per preparation. When true, pushFrame can skip the table, provided that both
  // prescale factors are 1.
  identityCorrection = IsIdentityTable(correctionFrame, workView);
  if (!skipInverseMap)
    if (const int status = initInverseMap(width, height)) return status;
  return 0;
}

// Writes the current frame into target as one grey byte per pixel. Grey bytes are copied,
// three-channel bytes give up one channel, and single-channel floats are scaled; any other kind is
// NOT_IMPLEMENTED.
int FrameNormalizer::colorCorrectFrame(DizImg* target) {
  if (!framesInitialised || AssureDizImageIsValid(frame) != 0) return INTERNAL_ERROR;
  if (frame->channels == 1 && frame->element_type == TYP_UINT8) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CopyDizImage(target, frame));
    return 0;
  }
  if (frame->channels == 3 && frame->element_type == TYP_UINT8) {
    // No weighted grey is computed: channel 1 of the source alone becomes channel 0 of the target.
    const int greyCh = 0, greenCh = 1;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CopyDizImageChannels(target, frame, &greyCh, &greenCh, 1));
    return 0;
  }
  if (frame->channels != 1 || frame->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  // A real frame holds values in [0, 1].
  const double convertedScale = 255.0, frameScale = 1.0;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, LinTransformImage(target, frame, convertedScale / frameScale, 0));
  return 0;
}

// Fills correctedFrame from the work frame through the offset table. An optional prescale first
// enlarges the top left part of the picture in place.
int FrameNormalizer::radialCorrectFrame() {
  if (const int fits = AssureDizImageFits(&workView, TYP_UINT8, 1)) return fits < 0 ? fits : BAD_ARGS;
  if (correctionFrame.data == nullptr) return INTERNAL_ERROR;
  if (prescaleX != 1.0 || prescaleY != 1.0) {
    DizStopwatchControl timing(gsw_FrameNormalizer_prescale);
    DizImg* img = &workView;
    // With a factor of 2 on both axes, the top left 640x360 of a 1280x720 view is stretched over
    // all of it. A factor below 1 would need more pixels than there are, so it yields the refused
    // size and the region call fails.
    const int roiWidth = PrescaledSize(img->width, prescaleX, img->width);
    const int roiHeight = PrescaledSize(img->height, prescaleY, img->height);
    DizImg scaleSrc{};
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&scaleSrc, img, 0, 0, roiWidth, roiHeight));
    // The region lies inside the image it is scaled into, so without a copy the scaling would
    // overwrite pixels it has yet to read.
    diz::ScratchImage scaleSrcCopy(diz::ScratchCloneOf(&scaleSrc));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, scaleSrcCopy.status());
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CopyDizImage(scaleSrcCopy.get(), &scaleSrc));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(img, scaleSrcCopy.get(), QO_PIXEL));
  }
  // Reads from workFrame, not workView, so that the background row is within the table's reach.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ruvo::FastGeneralTransformImage(&correctedFrame, &workFrame, &correctionFrame));
  return 0;
}

// Stretches correctedFrame into the brightness buffer, taking 16 to 0 and 235 to 255. When the
// correction is off there is nothing to do, and an allocated buffer then means an inconsistent
// state and is reported as an error.
int FrameNormalizer::brightnessDistortFrame() {
  if (!brightnessDistortionEnabled) return brightDistortCorrectedFrame.data != nullptr ? INTERNAL_ERROR : NO_ERRORS;
  if (brightDistortCorrectedFrame.data == nullptr || AssureDizImageIsValid(&workView) != 0 ||
      AssureDizImageIsValid(&brightDistortCorrectedFrame) != 0 || AssureDizImageIsValid(&correctedFrame) != 0 ||
      CompareDizImagePrototypes(&brightDistortCorrectedFrame, &correctedFrame) != 0)
    return INTERNAL_ERROR;
  // 255 / 219: the video range 16 .. 235 stretched over the whole byte.
  if (LinTransformImage(&brightDistortCorrectedFrame, &correctedFrame, 1.1643835616438356, -16.0, 1) < 0)
    return INTERNAL_ERROR;
  return 0;
}
