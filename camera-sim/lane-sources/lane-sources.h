// The simulated camera's frame sources from the lane world: the kind "scene" (the lane scene's
// pictures of a scenario, reduced to grey) and the kind "movie" (a movie file read by the FFmpeg
// reader, reduced to grey). Both loop over their frames; a grey level is a reflectance.
//
// A movie with "once" plays once instead: its frame k is the picture of the capture at camera time
// k / fps after the camera's first capture (frames the camera misses are passed over, as the road
// goes on), and after its last frame the movie's frame "holdFrame" (default 0, the empty road of a
// generated movie) is held. With "startFrame" N the first capture shows frame N and frame N + k
// the capture at camera time k / fps after it: a camera made again mid-movie (its program
// restarted) goes on where the road is; the frames before N are decoded before the first capture.
// The frame log shows the movie frame of each capture, -1 while holding.
// On a camera of real time a movie, looped or played once, is decoded ahead on a thread of its
// own at nice 10 into twelve frame slots made once (0.3 s at 40 fps; the first twelve frames are
// decoded when the camera is made, before its first capture), so that the capture only copies the
// frame of its time, as a real camera costs the program nothing for its pictures. The capture
// never waits for the decoding: a frame whose picture was not ready at its time is dropped
// (FrameDraw::DecoderBehind; the camera counts and logs it apart from the frames a program did not
// take in time). Looped, the frames taken still show the movie's frames in order; played once, the
// decoding keeps to the camera's time whether frames are taken or not, and when behind goes on
// from the frame after now's. In lock-step the capture decodes the frame itself.
//
// A setup names them by kind, with "path": the scenario file for "scene" (JSON, see
// lane-scene/scenario.h; without a path the default scenario at the camera's size), the movie for
// "movie". The pictures must have the camera's sensor size. registerLaneSources() enters both kinds
// in the rack (once is enough; again changes nothing); a source that cannot be made (no such file,
// another size, a scenario the scene refuses, a held frame beyond the movie's end) throws std::invalid_argument naming the file, and
// the rack then has no such camera.
#pragma once

#include <memory>

#include "camera-sim/sim-camera.h"

namespace camera_sim {

void registerLaneSources();

std::unique_ptr<FrameSource> makeSceneSource(const CameraConfig& config);
std::unique_ptr<FrameSource> makeMovieSource(const CameraConfig& config);

}  // namespace camera_sim
