// The statuses that cross subsystems: besides 0, what the programs' modules answer from their
// init, run and control calls, by name. The values are fixed: the run loop, the lane dispatcher
// and the logs tell them apart by number, so a module returns these names, never the bare
// numbers. The frame path (image operations, network, detection, frame preparation, detectors)
// answers the image library's own names instead (DizStatus in nyrimgapi/dizimg.h).
#pragma once

namespace tro {

// A missing or malformed argument, or a named value the module does not have.
inline constexpr int kStatusBadArgument = -1;
// A failed step of the module (the guarded-call status).
inline constexpr int kStatusFailed = -4;
// The base subsystem's answer to a second init: the generic failure, nothing changed.
inline constexpr int kStatusAlreadyInitialised = kStatusFailed;
// A file the module must read (an offline recording, a list of frame intervals) cannot be opened.
inline constexpr int kStatusFileNotOpened = -5;
// Not initialised, failed before, or in the wrong on/off state for the call.
inline constexpr int kStatusNotInitialised = -6;
// A call in the wrong stage of the module's life: init once more, or work before init.
inline constexpr int kStatusBadState = -7;
// The pipeline was interrupted because the network variable "enabled" was set to false.
inline constexpr int kStatusDisabled = -20;
// A run that ended normally while the network adapter is disabled, "terminate" was set, or the
// visualizer asked to stop.
inline constexpr int kStatusStopped = -23;
// A bad configuration value.
inline constexpr int kStatusBadConfig = -31;
// The video source reached its configured break frame or the end of its recording.
inline constexpr int kStatusBreakFrame = -65;
// Camera connection error: every other negative end of a run, and a failed set-up of the video
// source.
inline constexpr int kStatusCameraError = -129;

}  // namespace tro
