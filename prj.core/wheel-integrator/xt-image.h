// The x-t image of a pass: one column per corrected-frame column (with a margin on both sides),
// one row per frame, every wheel candidate painted at its column and frame with a weight chosen
// by its detector kind. A wheel rolling along the lane leaves a slanted band whose slope is the
// speed; the track searches read this image. PassInfo::determineXTBounds (declared with the
// record) fixes its bounds.
#pragma once

#include <cstdint>
#include <vector>

#include "rerazud-services/wheel-integrator-records.h"
#include "subsystem-framework/image.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

// The row of the wheel bottoms: the "wheel_bottom_quantile" of the bottoms of the wheels plus
// "y_wheels_px_offset"; 0 for no wheels. A quantile outside [0, 1] (or NaN) is held to the list.
std::int32_t computeYWheelsPx(const std::vector<WheelWithTime>& wheels, const ImagePreparationParams& params);

// The wheels' weights painted into a zeroed W x H float32 image (W = xMax - xMin + 1, H = tMax -
// tMin + 1), coordinates clamped into it, summed or the largest kept; null when the bounds give
// no image or the image cannot be made.
tbf::PImage prepareRawXTImage(const std::vector<WheelWithTime>& wheels, const PassInfo& passInfo,
                              const ImagePreparationParams& params);

// Fills the x-t image pool with the blocks a pass of a width x height image holds at once (the
// raw images of this pass and of the last one, and the smooth one), their pages touched, so that
// the first pass maps none. 0, -1 for a size below 1, or the allocation status.
int reserveXtImages(std::int32_t width, std::int32_t height);

// The raw image smoothed along its rows only: a box average (or, with "dilate_as_smooth", the
// largest value) over "smooth_wing" columns on either side, edges repeated; for a wing
// below 1 an image over the raw pixels, as a copy reads. Null for a missing or empty raw image or a failing image step.
tbf::PImage prepareSmoothXTImage(const tbf::PImage& raw, const ImagePreparationParams& params);

// The weight a wheel is painted with.
double xtWheelWeight(const WheelWithTime& wheel, const ImagePreparationParams& params);

}  // namespace tro::wi
