// One render of the wheel-camera frame: views, mask tint, composed texts, items, and the hand-over
// to the window, the recorder and the network adapter.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "mxlog/mxlog.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/subsystem-status.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "rovadezazadavis/frame-observer.h"
#include "rovadezazadavis/opencv-element-types.h"
#include "rovadezazadavis/visualizer-item-names.h"

namespace tro {

namespace {

// Turns the stored camera frame into finished pictures. renderWC holds stateMutex throughout: it
// brings queued inputs and changed settings into effect, scales the frame once for the main view
// and once for the shield view, and draws on both. The matrices it draws on are headers over the
// converters' buffers, so tint, cross and items land in the same pixels. composeTexts moves values
// from the shared data tree into named items through sendText and update, and has to run before
// drawItems for them to show in the same frame. The result goes to the recorder, the window and
// the adapter.
constexpr const char* kLogger = "AsyncOCVRovadezazadaVisualizer";

// A view of the image's pixels, without copying: -3 for an element type or channel count OpenCV
// has no matrix for, -1 for a null pointer or a matrix that already holds data.
int dizImgToCvMat(const DizImg* image, cv::Mat* matrix) {
  if (image == nullptr || matrix == nullptr || !matrix->empty()) return kStatusBadArgument;
  const int depth = depthOfElementType(image->element_type);
  if (depth < 0 || image->channels < 1 || image->channels > 4) return kStatusNotSupported;
  *matrix = cv::Mat(image->height, image->width, CV_MAKETYPE(depth, image->channels), image->data,
                    static_cast<size_t>(image->stride));
  return 0;
}

// The reverse: an image header over the matrix's pixels; an empty matrix gives an empty image.
int dizImgFromCvMat(DizImg* image, const cv::Mat* matrix) {
  *image = DizImg{};
  // The header has just been zeroed, so an empty matrix leaves data null; doSendToEncp relies on
  // that to pass a null image.
  if (matrix->empty()) return 0;
  const int type = elementTypeOfDepth(matrix->depth());
  if (type < 0) return kStatusNotSupported;
  image->width = matrix->cols;
  image->height = matrix->rows;
  // step[0] is the distance in bytes between row starts, gaps included: a continuous row of 640
  // pixels with three 8-bit channels gives 1920.
  image->stride = static_cast<int>(matrix->step[0]);
  image->channels = matrix->channels();
  image->element_type = type;
  image->data = matrix->data;
  return 0;
}

// Reversal swaps the two arrows and leaves '?' alone. A code outside the three cases shows as '%',
// which tells it apart from an unknown direction.
char directionChar(int code, bool reversed) {
  switch (code) {
    case kDirectionBackward: return reversed ? '>' : '<';
    case kDirectionForward: return reversed ? '<' : '>';
    case kDirectionUnknown: return '?';
    default: return '%';
  }
}

const char* directionText(int code, bool reversed) {
  switch (code) {
    case kDirectionBackward: return reversed ? ">>>" : "<<<";
    case kDirectionForward: return reversed ? "<<<" : ">>>";
    default: return "???";
  }
}

// The bound must follow the table's length: branch 4 gives "CC", while -1 and 9 give "?" instead
// of reading outside the array.
const char* logicBranchText(int branch) {
  static constexpr const char* kTexts[] = {"UNK", "FHT", "ST", "XWE", "CC", "F", "RFH", "NWH", "CRR"};
  return branch >= 0 && branch < 9 ? kTexts[branch] : "?";
}

bool isRealTime(const boost::posix_time::ptime& t) { return !t.is_special(); }

}  // namespace

// Formats like printf and hands the result to update as a JSON string for the named item. The
// arguments are read as the format dictates, so a std::string has to be passed through c_str().
void AsyncOCVRovadezazadaVisualizer::sendText(const char* name, const char* format, ...) {
  // At most 127 characters: longer texts are cut.
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  update(name, Json::Value(buffer));
}

// showShield decides which view the window gets; the shield view is built and drawn on either way,
// as long as its rectangle has an area inside the frame.
int AsyncOCVRovadezazadaVisualizer::renderWC(bool showShield) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  // Clears the rendering flag on whichever path leaves the function, the early returns below and
  // exceptions included.
  struct Rendering {
    bool& flag;
    explicit Rendering(bool& f) : flag(f) { flag = true; }
    ~Rendering() { flag = false; }
  } renderingNow(rendering);
  freeRetiredValues();
  applyQueuedInputs();
  applyHandedOverShieldGeometry();
  if (propsChangeRequested) {
    {
      // The lock order is stateMutex, then propsMutex; code that needs both must keep to it or
      // risk a deadlock. visItems and scale are taken over here, shieldWindowScale is not.
      std::lock_guard<std::recursive_mutex> propsLock(propsMutex);
      currentProps.visItems = pendingProps.visItems;
      currentProps.scale = pendingProps.scale;
      propsChangeRequested = false;
    }
    // Runs after propsMutex is released and before the frame is scaled below.
    onChangedVisualizerParams();
  }
  const DizImg* frame = *storedWCFrame;
  // Two chains start from the same frame: mainScaler feeds mainGrey2RGB, shieldWindowScaler feeds
  // shieldGrey2RGB. The converters take the scalers' values, so the scalers must be pushed first.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, mainScaler.pushFrame(frame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, shieldWindowScaler.pushFrame(frame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, mainGrey2RGB->pushFrame(mainScaler.getValue()));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, shieldGrey2RGB->pushFrame(shieldWindowScaler.getValue()));

  // dynamic_cast gives null both for a missing item and for one of another type, so either case
  // ends in the error below.
  const RectItem* roi = dynamic_cast<const RectItem*>(findItem(visitems::kShieldRoi));
  if (roi == nullptr) {
    MXLOG(mxlog::ERROR, kLogger, "Could not access item %s", visitems::kShieldRoi);
    return kStatusFailed;
  }
  const cv::Rect shieldRect = roi->getRect();
  cv::Mat shieldView;
  int shieldDx = 0, shieldDy = 0;
  if (shieldRect.width > 0 && shieldRect.height > 0) {
    cv::Mat shieldImage;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, dizImgToCvMat(shieldGrey2RGB->getValue(), &shieldImage));
    const double s = currentProps.shieldWindowScale;
    const int px = shieldWindowXPadding, py = shieldWindowYPadding;
    // Padding is in frame pixels and grows with the scale: with s = 2, px = 10, x = 50 and width
    // 100, the region starts at 80 and is 240 wide.
    const cv::Rect padded(static_cast<int>(shieldRect.x * s - px * s), static_cast<int>(shieldRect.y * s - py * s),
                          static_cast<int>(2 * px * s + shieldRect.width * s),
                          static_cast<int>(2 * py * s + shieldRect.height * s));
    // A shield near the frame's edge is shown clipped rather than ending the render.
    const cv::Rect region = padded & cv::Rect(0, 0, shieldImage.cols, shieldImage.rows);
    // Corner of the view in unscaled frame pixels, for drawShieldItems. With px = 10 and s = 2, x
    // = 50 gives 40; x = 5 would start at -10, is clipped to 0 and therefore gets offset 0.
    shieldDx = padded.x < 0 ? 0 : shieldRect.x - px;
    shieldDy = padded.y < 0 ? 0 : shieldRect.y - py;
    // Still valid once the local shieldImage is gone, because the pixels belong to
    // shieldGrey2RGB's value.
    if (!region.empty()) shieldView = shieldImage(region);
  }

  DizImg* mainImage = const_cast<DizImg*>(mainGrey2RGB->getValue());
  if (storedBgMask && showBgMask) {
    const double m = currentProps.scale;
    const ruvo::TRect<int>& r = storedBgMask->getSourceRect();
    DizImg region{};
    const DizImg* mask = *storedBgMask;
    // The mask's source rectangle is in frame pixels and is brought to the main view's scale with
    // fractions cut: at 0.75, x = 101 becomes 75. The region has to share mainImage's pixels for
    // the tint to show.
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&region, mainImage, static_cast<int>(r.x * m),
                                                          static_cast<int>(r.y * m), static_cast<int>(r.width * m),
                                                          static_cast<int>(r.height * m)));
    // The loop below steps three bytes per picture pixel and one per mask pixel, so other layouts
    // must stop here.
    if (AssureDizImageFits(&region, TYP_UINT8, 3) != 0 || AssureDizImageFits(mask, TYP_UINT8, 1) != 0) return kStatusFailed;
    DizImg* scaled = scaledMask.get();
    // The scaled mask is kept between renders and allocated anew when the region's size changes.
    if (scaled->data == nullptr || scaled->width != region.width || scaled->height != region.height) {
      scaledMask.release();
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(scaled, mask, region.width, region.height));
    }
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(scaled, mask, QO_PIXEL));
    for (int y = 0; y < region.height; ++y) {
      const uint8_t* maskRow = static_cast<const uint8_t*>(scaled->data) + static_cast<ptrdiff_t>(y) * scaled->stride;
      uint8_t* row = static_cast<uint8_t*>(region.data) + static_cast<ptrdiff_t>(y) * region.stride;
      // Where the mask is zero, green and red are halved and blue stays, the order being BGR: grey
      // (200, 200, 200) turns into (200, 100, 100).
      for (int x = 0; x < region.width; ++x)
        if (maskRow[x] == 0) {
          row[3 * x + 1] = static_cast<uint8_t>(row[3 * x + 1] / 2);
          row[3 * x + 2] = static_cast<uint8_t>(row[3 * x + 2] / 2);
        }
    }
  }
  cv::Mat mainView;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, dizImgToCvMat(mainImage, &mainView));

  // Besides updating the texts, this may draw the cross for disabled recognition, which then lies
  // beneath the items.
  composeTexts(mainView);
  const bool objectPresent = services().getRootData().get<bool>("vp.has-object", false);
  drawItems(mainView, objectPresent);
  if (!shieldView.empty()) drawShieldItems(shieldView, objectPresent, shieldDx, shieldDy);
  if (recorder) QEL_LOGGED_GUARDED_CALL_AS(kLogger, recorder->pushFrame(mainView, storedWCFrameNo));
  if (showWindow) {
    cv::imshow(windowName, showShield && !shieldView.empty() ? shieldView : mainView);
    for (const auto& item : imgItemMap) item.second->draw();
  }
  // An early return above skips this and leaves updateRequested as it was.
  updateRequested = false;
  if (sendToEncp) doSendToEncp(mainView, shieldView);
  return 0;
}

void AsyncOCVRovadezazadaVisualizer::composeTexts(const cv::Mat& mainView) {
  const mxprops::PTree::Ref& data = services().getRootData();
  const double shownInterval = shownFrameInterval.load(std::memory_order_relaxed);
  // The rate is the reciprocal of the interval: 0.04 shows as "25.0 FPS".
  sendText(visitems::kCurFps, "%d [%2.1f FPS]", storedWCFrameNo, 1.0 / shownInterval);

  const mxprops::PTree::Ref camera = data.getSubtree("vp.camera-controller");
  // zone-sum decides for the whole group: without it the camera items get no update at all, not
  // even placeholders.
  if (camera.getOptional<std::string>("zone-sum")) {
    // Missing keys show as "?", missing numbers as nan. The returned strings are temporaries that
    // live until the sendText call ends, which keeps their c_str() pointers valid.
    const auto text = [&](const char* key) { return camera.get<std::string>(key, std::string("?")); };
    const auto number = [&](const char* key) { return camera.get<double>(key, std::nan("")); };
    sendText(visitems::kSukParams, "Cam/T: %s %s %s %s %s %s %s S %s %s", text("pass-lower-val").c_str(),
             text("pass-upper-val").c_str(), text("wheel-lower-val").c_str(), text("wheel-upper-val").c_str(),
             text("lower-val").c_str(), text("upper-val").c_str(), text("shield-correction-mode").c_str(),
             text("shield-dark-val").c_str(), text("shield-bright-val").c_str());
    sendText(visitems::kSukStats, "Cam/V: %s %s %s %s %s", text("image-sum").c_str(), text("zone-sum").c_str(),
             text("zone-sum-pass-mean").c_str(), text("wheel-mean").c_str(), text("wheel-pass-mean").c_str());
    sendText(visitems::kSukGain, "Cam/G: %s %s %.3f", text("gain").c_str(), text("gain-boost").c_str(),
             number("exposure"));
    sendText(visitems::kSukIris, "Cam/I: %.3f %.3f %s", number("iris"), number("iris-base"),
             text("iris-direction").c_str());
  }
  const mxprops::PTree::Ref shield = data.getSubtree("vp.shield-controller");
  sendText(visitems::kShieldOverexposure, "Sh: %s %s", shield.get<std::string>("overexposure-value", std::string("?")).c_str(),
           shield.get<std::string>("overexposure-value-filtered", std::string("?")).c_str());
  update(visitems::kYFaTopClass12Boundary,
         Json::Value(data.get<int>("vp.classification-subsystem.y-fa-top-class-1-2-boundary", -1)));

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  sendText(visitems::kCurTime, "%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
  if (isRealTime(lastVehicle.leaveTime)) {
    const boost::posix_time::time_duration t = lastVehicle.leaveTime.time_of_day();
    // The casts give the variadic call the int that %d expects, whatever integer type Boost
    // returns.
    sendText(visitems::kLastVehicleTime, "%.2d:%.2d:%.2d", static_cast<int>(t.hours()), static_cast<int>(t.minutes()),
             static_cast<int>(t.seconds()));
  }
  const std::shared_ptr<IVehicleRecognizer> recognizer = liveRecognizer();
  if (recognizer && !recognizer->isRecognitionEnabled()) {
    // Copying a cv::Mat copies the header and shares the pixels, so the cross appears in the
    // caller's picture although the parameter is const.
    cv::Mat view = mainView;
    cv::line(view, {0, 0}, {view.cols, view.rows}, cv::Scalar(0, 0, 128), 2, 8);
    cv::line(view, {0, view.rows}, {view.cols, 0}, cv::Scalar(0, 0, 128), 2, 8);
  }
  const auto flag = [&](const char* key) { return data.get<bool>(key, false); };
  // An inactive signal sends an empty text, so that the word from an earlier frame does not stay.
  update(visitems::kPassSignal, Json::Value(flag("vp.has-object") ? "PASS" : ""));
  update(visitems::kLoopSignal, Json::Value(flag("vp.induction-loop") ? "LOOP" : ""));
  // Reports an absence, unlike its neighbours: SHLD is sent while the shield is not visible, and
  // also when the key is missing, since flag then gives false.
  update(visitems::kShieldSignal, Json::Value(flag("vp.shield-visible") ? "" : "SHLD"));
  update(visitems::kCorrSignal, Json::Value(flag("vp.pass-detector.cor-obj-sensor") ? "CORR" : ""));
  update(visitems::kLinkSignal, Json::Value(flag("vp.pass-detector.link-detector") ? "EDGE" : ""));
  if (flag("vp.has-object")) {
    Json::Value rect(Json::objectValue);
    // One pixel in from the edges: a 640 x 480 view gives 1, 1, 638, 478.
    rect["x"] = 1;
    rect["y"] = 1;
    rect["w"] = mainView.cols - 2;
    rect["h"] = mainView.rows - 2;
    update(visitems::kPassRect, rect);
  } else {
    composeLastVehicleTexts();
  }
}

void AsyncOCVRovadezazadaVisualizer::composeLastVehicleTexts() {
  const mxprops::PTree::ConstRef items = settings().getSubtree("items");
  const bool rev = items.get<bool>("display-reversed-dirs", false);
  const bool showDirection = items.get<bool>("display-pass-info.show-direction-str", true);
  const bool showBranch = items.get<bool>("last-vehicle-wheels-info.show-logic-branch-str", true);
  const Vehicle& v = lastVehicle;
  const char* direction = "";
  if (showDirection) {
    if (v.enterDir == kDirectionUnknown)
      direction = directionText(v.exitDir, rev);
    else if (v.exitDir != kDirectionUnknown && v.exitDir != v.enterDir)
      direction = "|-|";
    else
      direction = directionText(v.enterDir, rev);
  }
  // Type 3 going forward both ways, not reversed, gives "c: 3 >>> >->"; a dot replaces the dash
  // when the two codes differ.
  sendText(visitems::kDisplayPassInfo, "c: %d %s %c%c%c", v.type, direction, directionChar(v.enterDir, rev),
           v.enterDir == v.exitDir ? '-' : '.', directionChar(v.exitDir, rev));
  sendText(visitems::kLastVehicleWheelsInfo, "w: %d %s", v.wheels, showBranch ? logicBranchText(v.wiLogicBranch) : "");
  sendText(visitems::kLastVehicleHeightInfo, "h: %4.2f/%4.2f", v.heightM, v.faHeightM);
  sendText(visitems::kPassAvgFrameRate, "v-fps: %2.2f", v.avgFrameRate);
}

void AsyncOCVRovadezazadaVisualizer::drawItems(cv::Mat& view, bool objectPresent) {
  for (const auto& [name, item] : visItems) {
    // An item missing from the table is drawn; it takes an explicit false to hide one.
    const auto visible = currentProps.visItems.find(name);
    if (visible != currentProps.visItems.end() && !visible->second) continue;
    item->draw(view, currentProps.scale, objectPresent, 0, 0);
  }
}

// Draws a fixed set of items at the shield window's own scale. dx and dy are the view's corner as
// computed in renderWC, and the visibility table is not consulted.
void AsyncOCVRovadezazadaVisualizer::drawShieldItems(cv::Mat& view, bool objectPresent, int dx, int dy) {
  for (const char* name : {visitems::kYTopShield, visitems::kShieldRoi, visitems::kShieldFeatures}) {
    if (Item* item = findItem(name)) item->draw(view, currentProps.shieldWindowScale, objectPresent, dx, dy);
  }
}

// The adapter is looked up on each call and may be absent, which returns quietly; an object of
// another type is logged.
void AsyncOCVRovadezazadaVisualizer::doSendToEncp(const cv::Mat& mainView, const cv::Mat& shieldView) {
  const std::shared_ptr<tbf::Object> object = services().lookupObject("encp-adapter");
  if (!object) return;
  const auto observer = std::dynamic_pointer_cast<IFrameObserver>(object);
  if (!observer) {
    MXLOG(mxlog::ERROR, kLogger, "Subsystem at %s is not IFrameObserver", "encp-adapter");
    return;
  }
  cv::cvtColor(mainView, rgbMain, cv::COLOR_BGR2RGB);
  // Releasing drops the shield of an earlier frame, which would otherwise be sent again from the
  // member matrix.
  if (shieldView.empty())
    rgbShield.release();
  else
    cv::cvtColor(shieldView, rgbShield, cv::COLOR_BGR2RGB);
  DizImg imgFullImage{}, imgShieldImage{};
  QEL_LOGGED_WARNED_CALL(dizImgFromCvMat(&imgFullImage, &rgbMain));
  QEL_LOGGED_WARNED_CALL(dizImgFromCvMat(&imgShieldImage, &rgbShield));
  const tbf::PImage full = imgFullImage.data ? tbf::Image::createByCopy(&imgFullImage) : tbf::PImage();
  const tbf::PImage shield = imgShieldImage.data ? tbf::Image::createByCopy(&imgShieldImage) : tbf::PImage();
  observer->observeVisualizerFrame(full, shield);
}

}  // namespace tro
