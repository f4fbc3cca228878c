// The visualizer's fixed items, marks and image window, from its settings.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "rovadezazadavis/async-ocv-visualizer.h"
#include "rovadezazadavis/shield-item.h"
#include "rovadezazadavis/visualizer-item-names.h"

namespace tro {

namespace {

using Ref = mxprops::PTree::ConstRef;

// Upper bound for "mark-count", so that a mistyped setting cannot make loadMarks create items
// without limit; 1000 itself is still accepted.
constexpr int kMaxMarks = 1000;

// Joins the subtree's prefix with the key, so the error names the full path of the setting. It
// never returns, so callers need no else branch after it.
[[noreturn]] void refuse(const Ref& tree, const std::string& key, const std::string& message) {
  throw mxprops::PropsError(mxprops::PTree::joinPaths(tree.getPrefix(), key), message);
}

// OpenCV asserts on a line thickness below 1 and a text thickness below 0: such a value would fail
// every render, so it is refused here.
int thicknessSetting(const Ref& tree, const std::string& key, int defaultValue, int least) {
  // `least` is 1 for values used as line widths and 0 for the font thickness, following the two
  // OpenCV limits.
  const int value = tree.get<int>(key, defaultValue);
  if (value < least) refuse(tree, key, "visualizer setting below " + std::to_string(least) + ": ");
  return value;
}

double scaleSetting(const Ref& tree, const std::string& key, double defaultValue) {
  const double value = tree.get<double>(key, defaultValue);
  // The finite test is needed beside the comparison because infinity is above 0; zero and negative
  // scales fail the comparison.
  if (!(std::isfinite(value) && value > 0)) refuse(tree, key, "visualizer scale not a finite number above 0: ");
  return value;
}

// The names "mark-%d", "mark-%d-x" and "mark-%d-y".
std::string markKey(int n, const char* suffix) { return "mark-" + std::to_string(n) + suffix; }

// A cross shown in both cases, following the view scale.
std::shared_ptr<CrossItem> newMark() {
  // Each call makes a separate object, because loadMarks gives every mark its own position.
  return std::make_shared<CrossItem>(true, true, true, cv::Scalar(0, 128, 128), 1, 10, 2);
}

}  // namespace

// Only keeps the settings; the items and scalers are set up by initVisItems.
AsyncOCVRovadezazadaVisualizer::AsyncOCVRovadezazadaVisualizer(mxprops::PTree::ConstRef settings_)
    : settingsRef(std::move(settings_)) {}

// Both scales are read and checked before anything is changed, so a refused scale leaves scalers
// and items as they were. currentProps is written last, once the remaining settings and the marks
// have been accepted too.
void AsyncOCVRovadezazadaVisualizer::initVisItems() {
  const Ref& settings = this->settings();
  const double scale = scaleSetting(settings, "scale", 0.75);
  const double shieldWindowScale = scaleSetting(settings, "shield-window-scale", 2.0);
  mainScaler.init(scale);
  shieldWindowScaler.init(shieldWindowScale);
  const Ref visibility = settings.getSubtree("visibility");
  const Ref itemSettings = settings.getSubtree("items");

  // The three texts placed by the settings.
  const auto configuredText = [&](const std::string& name, int defaultY, bool withObject) {
    const Ref own = itemSettings.getSubtree(name);
    const Ref org = own.getSubtree("org");
    const Ref colour = own.getSubtree("font-color");
    // OpenCV takes colours as blue, green, red, hence the order b, g, r; with no colour configured
    // the defaults give (0, 0, 255), red.
    const cv::Scalar textColour(colour.get<int>("b", 0), colour.get<int>("g", 0), colour.get<int>("r", 255), 0);
    return std::make_shared<TextItem>(withObject, true, cv::Point(org.get<int>("x", 10), org.get<int>("y", defaultY)),
                                      cv::FONT_HERSHEY_PLAIN, own.get<double>("font-scale", 0.8), textColour,
                                      thicknessSetting(own, "font-thickness", 1, 0), false);
  };
  const auto text = [](bool with, bool without, cv::Point origin, double fontScale, cv::Scalar colour) {
    return std::make_shared<TextItem>(with, without, origin, cv::FONT_HERSHEY_PLAIN, fontScale, colour, 1, false);
  };
  // The bar's two points share one y, 7 above the text origin, so the bar is horizontal: a signal
  // at y 30 has it at y 23, from x -70 to x -20.
  const auto signal = [](int y, cv::Scalar colour, cv::Scalar barColour) {
    return std::make_shared<TextItem>(true, true, cv::Point(-70, y), cv::FONT_HERSHEY_PLAIN, 1.2, colour, 1, false,
                                      barColour, 20, cv::Point(-70, y - 7), cv::Point(-20, y - 7));
  };
  const auto rect = [](bool with, bool without, bool scalable, cv::Scalar colour, int thickness) {
    return std::make_shared<RectItem>(with, without, scalable, colour, thickness);
  };
  // These lines are all shown when there is no object; `with` decides whether they also stay while
  // there is one.
  const auto hline = [](bool with, cv::Scalar colour) { return std::make_shared<HLineItem>(with, true, true, colour, 1); };
  const Ref yTopShield = itemSettings.getSubtree(visitems::kYTopShield);

  // Starting from an empty map drops marks of an earlier, larger count when the items are built
  // again.
  visItems.clear();
  // The default y of 70 here and of 83 and 96 further down fill the gap between the fixed texts at
  // 55 and 109, at 13 rows apiece. Moving one of them in the settings does not shift the others.
  visItems[visitems::kDisplayPassInfo] = configuredText(visitems::kDisplayPassInfo, 70, false);
  visItems[visitems::kCurFps] = text(true, true, {10, 20}, 0.8, {128, 0, 0});
  visItems[visitems::kCurTime] = text(true, true, {10, 40}, 0.6, {128, 0, 128});
  visItems[visitems::kPassSignal] = signal(30, {0, 0, 255}, {0, 0, 64});
  visItems[visitems::kLoopSignal] = signal(60, {255, 64, 64}, {64, 16, 16});
  visItems[visitems::kShieldSignal] = signal(80, {0, 255, 0}, {0, 64, 0});
  visItems[visitems::kCorrSignal] = signal(100, {0, 128, 255}, {0, 32, 64});
  visItems[visitems::kLinkSignal] = signal(120, {0, 255, 255}, {0, 32, 64});
  // The one rectangle that does not follow the view scale, and the one hidden while there is no
  // object.
  visItems[visitems::kPassRect] = rect(true, false, false, {0, 0, 128}, 3);
  visItems[visitems::kWheels] = std::make_shared<WheelsItem>(true);
  visItems[visitems::kYTop] = std::make_shared<PointDowItem>(true, true, true, cv::Scalar(0, 0, 192), 2, 8, 8);
  visItems[visitems::kYTopShield] = std::make_shared<PointDowItem>(
      true, true, true, cv::Scalar(0, 192, 0), thicknessSetting(yTopShield, "thickness", 2, 1),
      yTopShield.get<int>("dx", 8), yTopShield.get<int>("dy", 8));
  // The hatch step is fixed at 3 while the line width is configurable: widths 1 and 2 give hatched
  // cells, but from 3 on the step no longer exceeds the width and fillBlackCell draws outlines
  // only.
  visItems[visitems::kShieldFeatures] = std::make_shared<ShieldItem>(
      true, thicknessSetting(itemSettings.getSubtree(visitems::kShieldFeatures), "line-width", 1, 1), 3);
  visItems[visitems::kSetupMode] =
      std::make_shared<TextItem>(true, true, cv::Point(20, 533), cv::FONT_HERSHEY_PLAIN, 10.0, cv::Scalar(0, 0, 128), 5, true);
  visItems[visitems::kWheelsRoi] = rect(true, true, true, {0, 128, 128}, 2);
  visItems[visitems::kShieldRoi] = rect(true, true, true, {0, 128, 128}, 1);
  visItems[visitems::kHorPassRoi] = rect(true, true, true, {0, 128, 128}, 1);
  visItems[visitems::kVerPassRoi] = rect(true, true, true, {0, 128, 128}, 1);
  visItems[visitems::kLinkRoi] = rect(true, true, true, {255, 0, 0}, 1);
  visItems[visitems::kYTopPxCutoff] = hline(true, {0, 0, 0});
  visItems[visitems::kMinWheelBottomY] = hline(true, {255, 192, 192});
  visItems[visitems::kYFaTopClass12Boundary] = hline(true, {0, 255, 0});
  visItems[visitems::kYHorizon] = hline(true, {255, 0, 255});
  visItems[visitems::kLastVehicleTime] = text(true, true, {10, 55}, 0.6, {0, 0, 255});
  visItems[visitems::kLastVehicleWheelsInfo] = configuredText(visitems::kLastVehicleWheelsInfo, 83, false);
  visItems[visitems::kLastVehicleHeightInfo] = configuredText(visitems::kLastVehicleHeightInfo, 96, false);
  visItems[visitems::kPassAvgFrameRate] = text(false, true, {10, 109}, 0.8, {255, 0, 0});
  visItems[visitems::kYTotalTop] = hline(false, {0, 0, 255});
  visItems[visitems::kYFaTop] = hline(false, {0, 0, 255});
  visItems[visitems::kYWheels] = hline(false, {255, 0, 0});
  visItems[visitems::kSukParams] = text(true, true, {10, 122}, 0.6, {255, 0, 0});
  visItems[visitems::kSukStats] = text(true, true, {10, 132}, 0.6, {255, 0, 0});
  visItems[visitems::kSukGain] = text(true, true, {10, 142}, 0.6, {255, 0, 0});
  visItems[visitems::kSukIris] = text(true, true, {10, 152}, 0.6, {255, 0, 0});
  visItems[visitems::kShieldOverexposure] = text(true, true, {10, 162}, 0.6, {192, 0, 128});

  VisualizerParams params;
  // Runs before loadMarks on purpose: marks take the common "marks" flag, and this loop would
  // overwrite it with a lookup under each mark's own name.
  for (const auto& entry : visItems) params.visItems[entry.first] = visibility.get<bool>(entry.first, true);
  loadMarks(params);
  // Called only after the marks are in visItems, so the index is made from the complete set of
  // items.
  indexItems();
  currentProps.visItems = std::move(params.visItems);
  currentProps.scale = scale;
  currentProps.shieldWindowScale = shieldWindowScale;
}

// Adds the configured marks to visItems and their visibility to `params`. Only a count that is too
// large is refused; zero or a negative one makes the loop run no times.
void AsyncOCVRovadezazadaVisualizer::loadMarks(VisualizerParams& params) {
  const Ref& settings = this->settings();
  const int count = settings.get<int>("mark-count", 0);
  if (count > kMaxMarks) refuse(settings, "mark-count", "visualizer setting above " + std::to_string(kMaxMarks) + ": ");
  const bool visible = settings.getSubtree("visibility").get<bool>("marks", true);
  // Numbering starts at 0: a count of 2 reads "mark-0-x", "mark-0-y", "mark-1-x" and "mark-1-y",
  // and a missing coordinate counts as 0.
  for (int n = 0; n < count; ++n) {
    const std::string name = markKey(n, "");
    // The position goes through the item's JSON update, the same form in which displayed items
    // receive their values later.
    Json::Value position(Json::objectValue);
    position["x"] = settings.get<int>(markKey(n, "-x"), 0);
    position["y"] = settings.get<int>(markKey(n, "-y"), 0);
    params.visItems[name] = visible;
    const std::shared_ptr<CrossItem> mark = newMark();
    mark->update(position);
    visItems[name] = mark;
  }
}

// Unlike the other items, this window is off unless the settings ask for it, and then no entry is
// made in the map at all. At scale 0.5 an image of 1920 x 1080 is kept as 960 x 540.
void AsyncOCVRovadezazadaVisualizer::initImgItems() {
  if (settings().getSubtree("visibility").get<bool>(visitems::kXtImg, false))
    imgItemMap[visitems::kXtImg] = std::make_shared<ImgItem>(visitems::kXtImg, 0.5);
}

}  // namespace tro
