// The names of the items that the debug visualizer draws, one table for both ends: the pipeline
// names an item when it hands it over (RovadezazadaVisualizer::update, showImage) and the
// visualizer looks the same name up to draw it. A name spelt differently on one side is an item
// that silently never shows, so both take their names from here.
#pragma once

#include <array>

namespace tro::visitems {

inline constexpr const char* kDisplayPassInfo = "display-pass-info";
inline constexpr const char* kCurFps = "cur-fps";
inline constexpr const char* kCurTime = "cur-time";
inline constexpr const char* kSetupMode = "setup-mode";
inline constexpr const char* kLoopSignal = "loop-signal";
inline constexpr const char* kShieldSignal = "shield-signal";
inline constexpr const char* kCorrSignal = "corr-signal";
inline constexpr const char* kPassSignal = "pass-signal";
inline constexpr const char* kLinkSignal = "link-signal";
inline constexpr const char* kPassRect = "pass-rect";
inline constexpr const char* kWheels = "wheels";
inline constexpr const char* kYTop = "y-top";
inline constexpr const char* kYTopShield = "y-top-shield";
inline constexpr const char* kShieldFeatures = "shield-features";
inline constexpr const char* kWheelsRoi = "wheels-roi";
inline constexpr const char* kShieldRoi = "shield-roi";
inline constexpr const char* kHorPassRoi = "hor-pass-roi";
inline constexpr const char* kVerPassRoi = "ver-pass-roi";
inline constexpr const char* kLinkRoi = "link-roi";
inline constexpr const char* kYTopPxCutoff = "y-top-px-cutoff";
inline constexpr const char* kMinWheelBottomY = "min-wheel-bottom-y";
inline constexpr const char* kYFaTopClass12Boundary = "y-fa-top-class-1-2-boundary";
inline constexpr const char* kYHorizon = "y-horizon";
inline constexpr const char* kPassAvgFrameRate = "pass-avg-frame-rate";
inline constexpr const char* kLastVehicleWheelsInfo = "last-vehicle-wheels-info";
inline constexpr const char* kLastVehicleHeightInfo = "last-vehicle-height-info";
inline constexpr const char* kLastVehicleTime = "last-vehicle-time";
inline constexpr const char* kYTotalTop = "y-total-top";
inline constexpr const char* kYFaTop = "y-fa-top";
inline constexpr const char* kYWheels = "y-wheels";
inline constexpr const char* kSukParams = "suk-params";
inline constexpr const char* kSukStats = "suk-stats";
inline constexpr const char* kSukGain = "suk-gain";
inline constexpr const char* kSukIris = "suk-iris";
inline constexpr const char* kShieldOverexposure = "shield-overexposure";
inline constexpr const char* kXtImg = "xt-img";

// Every item, in the order above.
inline constexpr std::array<const char*, 36> kAll = {
    kDisplayPassInfo, kCurFps, kCurTime, kSetupMode, kLoopSignal, kShieldSignal, kCorrSignal, kPassSignal,
    kLinkSignal, kPassRect, kWheels, kYTop, kYTopShield, kShieldFeatures, kWheelsRoi, kShieldRoi, kHorPassRoi,
    kVerPassRoi, kLinkRoi, kYTopPxCutoff, kMinWheelBottomY, kYFaTopClass12Boundary, kYHorizon, kPassAvgFrameRate,
    kLastVehicleWheelsInfo, kLastVehicleHeightInfo, kLastVehicleTime, kYTotalTop, kYFaTop, kYWheels, kSukParams,
    kSukStats, kSukGain, kSukIris, kShieldOverexposure, kXtImg};

}  // namespace tro::visitems
