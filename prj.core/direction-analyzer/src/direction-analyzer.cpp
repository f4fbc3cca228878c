/*
 * Runs the analyzer chosen by the configuration and forwards frames, resets and queries to it. The
 * old analyzer can also run beside the new one just to supply frame offsets, by which the frames
 * of a pass are joined into one averaged image that is saved at the exit. Answers come from the
 * analyzer of the configured type alone, so the image never influences them. init() has to succeed
 * before frames are pushed, and an enter frame starts both a new image and a new chance after a
 * refused one.
 */
#include "direction-analyzer/direction-analyzer.h"

#include <cmath>
#include <limits>

#include "direction-analyzer/img-utils.h"
#include "direction-analyzer/new-direction-analyzer.h"
#include "direction-analyzer/old-direction-analyzer.h"
#include "mxlog/mxlog.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/output.h"
#include "rerazud-services/subsystem-status.h"
#include "subsystem-framework/image.h"

namespace tro::diranalyzer {

namespace {

constexpr const char* kLogger = "DirectionAnalyzer";
// Columns cut from each side of a frame before it enters the averaged image; the analyzers
// themselves get the full frame.
constexpr std::int32_t kMargin = 40;

}  // namespace

int DirectionAnalyzer::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const std::string typeText = config.get<std::string>("type", "OLD");
  type = typeText == "OLD" ? Type::OLD : typeText == "NEW" ? Type::NEW : typeText == "CORR" ? Type::CORR : Type::UNSET;
  if (type == Type::CORR)
    MXLOG(mxlog::WARNING, kLogger, "No direction analyzer exists for the type \"CORR\": the pass summary stays empty");
  else if (type == Type::UNSET)
    MXLOG(mxlog::WARNING, kLogger, "Unknown direction analyzer type \"%s\": the pass summary stays empty",
          typeText.c_str());
  saveOldDirAnalyzerImages = config.get<bool>("save-old-diranalyzer-images", false);
  // Both are dropped first, so a repeated init() with another type leaves no analyzer of the
  // earlier configuration behind.
  newDirAnalyzer.reset();
  oldDirAnalyzer.reset();
  if (createAnalyzers() != NO_ERRORS) {
    // An analyzer that failed its init is of no use to anyone.
    newDirAnalyzer.reset();
    oldDirAnalyzer.reset();
    return kStatusFailed;
  }
  saveAvgImgScale = config.get<double>("scale-avg-img", 0.25);
  // The scale is used only for saving, so a bad value is an error only when images are wanted.
  // Testing for a finite value also turns away NaN and infinity.
  if (saveOldDirAnalyzerImages && !(std::isfinite(saveAvgImgScale) && saveAvgImgScale > 0.0)) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"scale-avg-img\" must be a finite number above 0");
    newDirAnalyzer.reset();
    oldDirAnalyzer.reset();
    return kStatusBadConfig;
  }
  leftMargin = kMargin;
  rightMargin = kMargin;
  oldAvgImg.reset();
  avgImgRefused_ = false;
  initialized = true;
  return NO_ERRORS;
}

// With type NEW and image saving on, both analyzers are created. pushAveraged() reads the offset
// from oldDirAnalyzer without a null check, so the saving flag must go on forcing its creation
// here.
int DirectionAnalyzer::createAnalyzers() {
  if (type == Type::NEW) {
    newDirAnalyzer = std::make_shared<EdgesDirAnalyzer>();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, newDirAnalyzer->init(services().getForSubId("new-direction-analyzer", "new-direction-analyzer")));
  }
  if (type == Type::OLD || saveOldDirAnalyzerImages) {
    oldDirAnalyzer = std::make_shared<OldDirectionAnalyzer>();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, oldDirAnalyzer->init(services().getForSubId("old-direction-analyzer", "old-direction-analyzer")));
  }
  return NO_ERRORS;
}

// Picks by type and not by which pointer is set, since an old analyzer that exists only for the
// images must not answer for the new one.
const DirectionAnalyzerImpl* DirectionAnalyzer::answering() const {
  switch (type) {
    case Type::NEW:
      return newDirAnalyzer.get();
    case Type::OLD:
      return oldDirAnalyzer.get();
    default:
      return nullptr;
  }
}

DirectionAnalyzerInfo DirectionAnalyzer::getPassInfo() const {
  if (const DirectionAnalyzerImpl* analyzer = answering()) return analyzer->getPassInfo();
  DirectionAnalyzerInfo empty;
  // NaN keeps "nothing measured" apart from a pass whose movements add up to 0.
  empty.passLength = std::numeric_limits<double>::quiet_NaN();
  return empty;
}

bool DirectionAnalyzer::passInterrupted() const {
  const DirectionAnalyzerImpl* analyzer = answering();
  return analyzer != nullptr && analyzer->passInterrupted();
}

void DirectionAnalyzer::reset() {
  if (saveOldDirAnalyzerImages) {
    oldAvgImg.reset();
    avgImgRefused_ = false;
  }
  for (const auto& analyzer : {newDirAnalyzer, oldDirAnalyzer, corrDirAnalyzer})
    if (analyzer) analyzer->reset();
}

// With no analyzer at all, a frame is accepted without even being checked. Otherwise any failing
// step ends the call, so an error in the old analyzer keeps the frame from the new one as well.
int DirectionAnalyzer::pushFrame(const DizImg* frame, PWheelPack wheels, VPControl control, bool significFrame) {
  if (!newDirAnalyzer && !oldDirAnalyzer) return NO_ERRORS;
  if (AssureDizImageIsValid(frame) != NO_ERRORS) return BAD_ARGS;
  // The old analyzer first: its offset of this frame places the frame in the averaged image.
  if (oldDirAnalyzer) QEL_LOGGED_GUARDED_CALL_AS(kLogger, oldDirAnalyzer->pushFrame(frame, wheels, control, significFrame));
  if (newDirAnalyzer) QEL_LOGGED_GUARDED_CALL_AS(kLogger, newDirAnalyzer->pushFrame(frame, wheels, control, significFrame));
  if (!saveOldDirAnalyzerImages) return NO_ERRORS;
  DizImg marginFrame{};
  // A frame 640 columns wide leaves 560, starting at column 40.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&marginFrame, frame, leftMargin, 0, frame->width - rightMargin - leftMargin, frame->height));
  bgConverter.pushFrame(&marginFrame);
  return pushAveraged(control);
}

// A refusal lasts until the next enter or reset(), and the exit frame is turned away too, so a
// pass refused midway saves no image instead of a truncated one.
int DirectionAnalyzer::pushAveraged(VPControl control) {
  if (control == VPC_ENTER) {
    oldAvgImg.reset();
    avgImgRefused_ = false;
  }
  if (avgImgRefused_) return NO_ERRORS;
  // The image is diagnostic: a frame it would refuse (an empty region, or a pass longer than its
  // row limit) costs one WARNING, not every later frame of the pass a failure.
  const DizImg* converted = bgConverter.getValue();
  // The first frame of a pass has nothing to be placed against, so it goes in at offset 0 whatever
  // the analyzer reports.
  const double offset = control == VPC_ENTER ? 0.0 : oldDirAnalyzer->getCurrOffset();
  if (converted->width <= 0 || converted->height <= 0 || oldAvgImg.heightAfter(converted->width, offset) < 0) {
    MXLOG(mxlog::WARNING, kLogger,
          "The averaged pass image cannot take a frame of %d columns at the offset %g; it is left until the next enter",
          converted->width, offset);
    avgImgRefused_ = true;
    return NO_ERRORS;
  }
  if (control == VPC_ENTER) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, oldAvgImg.pushFrame(bgConverter.getValue(), 0, true));
    return NO_ERRORS;
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, oldAvgImg.pushFrame(bgConverter.getValue(), oldDirAnalyzer->getCurrOffset(), true));
  if (control != VPC_EXIT) return NO_ERRORS;
  const tbf::PImage averaged = oldAvgImg.getResult(true);
  if (!averaged) return NO_ERRORS;  // nothing in it to save
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, saveAvgImg(*averaged, "avg_olg"));
  return NO_ERRORS;
}

int DirectionAnalyzer::saveAvgImg(const DizImg* img, const std::string& name) {
  if (AssureDizImageFits(img, TYP_REAL32, 1) != NO_ERRORS) return BAD_ARGS;
  // At a scale of 0.25, a side of 1 pixel rounds to 0 and the image is skipped, while 2 pixels
  // give 0.5 and round up to 1. A product too large for 32 bits comes back from round() as the
  // lowest integer and is skipped here as well.
  if (round(img->width * saveAvgImgScale) < 1 || round(img->height * saveAvgImgScale) < 1) return NO_ERRORS;
  Scoped_DizImg scaledImg;
  // Kept on one line: the call's text is what a failure logs.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(scaledImg, img, round(img->width * saveAvgImgScale), round(img->height * saveAvgImgScale)));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(scaledImg, img, QO_PIXEL));
  ruvo::ImgConverter32fTo8u converter;
  tbf::PImage image;
  if (converter.pushFrame(scaledImg) == NO_ERRORS && AssureDizImageIsValid(converter.getValue()) == NO_ERRORS)
    image = tbf::Image::createByCopy(converter.getValue());
  // The output service is optional: without one the image is dropped and the call still succeeds.
  if (const POutputService output = lookupOutputService(services())) output->saveImage(image, name, "");
  return NO_ERRORS;
}

}  // namespace tro::diranalyzer
