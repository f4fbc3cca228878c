// createPFramePart: the one builder of the frame parts that travel the frame road, and the one
// place where a frame gets its capture time.
//
// The part holds a private copy of `image` (same width, height, channels and element type; the
// caller keeps the image, the part never refers to it), the frame number, the whole image as its
// region (0, 0, width, height), the capture time (the local wall clock with microseconds when the
// part is built), the five states and a copy of the metadata, as given. Empty when the image is
// invalid or cannot be copied. Throws std::runtime_error("could not convert calendar time to
// local time") when the local time cannot be had. Keeps no state: any number of threads may
// build at once.
#pragma once

#include <optional>

#include <json/value.h>

#include "subsystem-framework/frame-part.h"

tbf::PFramePart createPFramePart(const DizImg* image, int frameNo, const std::optional<bool>& loop,
                                 const std::optional<tro::BiPassDetectorSensors>& sensors,
                                 const std::optional<HeightMeterPoint>& heightMeter,
                                 const std::optional<HeightMeterPoint>& shield,
                                 const std::optional<CameraControllerState>& camera, const Json::Value& metadata);

// As above, but the part takes image's pixels over instead of copying them: on success image is
// cleared and the part frees the pixels; on failure the caller still owns them.
tbf::PFramePart createPFramePart(DizImg& image, int frameNo, const std::optional<bool>& loop,
                                 const std::optional<tro::BiPassDetectorSensors>& sensors,
                                 const std::optional<HeightMeterPoint>& heightMeter,
                                 const std::optional<HeightMeterPoint>& shield,
                                 const std::optional<CameraControllerState>& camera, const Json::Value& metadata);
