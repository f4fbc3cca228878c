// Wheel filtering: the implausible wheel candidates of a pass are dropped before they are painted
// into the x-t image. The median filter drops candidates whose size or row is far from the pass's
// median; the XY filter paints the candidates into a small image of the wheel search region,
// finds the dominant line of wheel positions with the fast Hough transform and keeps the
// candidates in a band around it, or, when that line is a trailer's, everything below it.
#pragma once

#include <vector>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-integrator-records.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/image.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

// The median filter; always 0. The kept candidates are in ascending y order when the row test
// ran, else in the input order.
int filterWheels(std::vector<WheelWithTime>& filteredWheels, const std::vector<WheelWithTime>& wheels,
                 const ImagePreparationParams& imagePreparationParams, int minWheelBottomY, bool ignoreRejectionFlag);

// The XY filter; 0, or the negative status of the first failing image step, which leaves both
// outputs untouched. A search region under 2 x 2 cells answers BAD_ARGS: it has no line to find.
int filterWheelsXY(tbf::PImage& xyProcessedImage, std::vector<WheelWithTime>& filteredWheels,
                   const std::vector<WheelWithTime>& wheels, const ImagePreparationParams& imagePreparationParams,
                   const XYFilterParams& xyFilterParams, const tro::WheelDetectionInfo& detectionInfo,
                   int minWheelBottomY, bool ignoreRejectionFlag);

// By ascending frame; not stable.
void sortWheelsbyFrame(std::vector<WheelWithTime>& wheels);

// Fills dst (one channel, float32) with the vertical ramp 1 + k r over `rows` rows stretched to
// its height; width is not used. 0, BAD_ARGS for an image of another format, INTERNAL_ERROR for a
// failing step.
int calculateXYImageWeightMap(const DizImg* dst, int width, int rows, float k);

// Squares the image in place, then finds the row of the largest row mean and, in that row, the
// column of the largest value; ties go to the later row and column. BAD_ARGS no image,
// NOT_IMPLEMENTED not one float32 channel, NO_MEMORY or INTERNAL_ERROR for a failing step.
int DizImg_FindMax_And_Alter_Image(const DizImg* image, int* x, int* y);

// The mean frame of the list (summed in float32) into mean; an empty list leaves it untouched;
// first is never written. Always 0.
int findWheelTimeStatMoments(const std::vector<WheelWithTime>& wheels, float* first, float* mean);

}  // namespace tro::wi
