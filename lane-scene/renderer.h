// Renderer: the pictures of a LaneWorld, frame by frame in any order.
//
// The static scene is drawn once, from the scenario's seed: a textured background (a sky-to-wall
// gradient with blobs and posts, fine texture), the road band under the ground row with the saw
// cuts of the induction loop, and the calibration shield (a white board with black and white
// cells, the top left cell black). Each frame copies it and draws the visible vehicles with
// OpenCV (`fillPoly` and `circle`, anti-aliased, coordinates in 1/16 pixel): the parts in the
// vehicle's colour, the windows darker, the under-body parts in their dark shades, then the
// wheels, lifted ones too, dark tyres with a light hub, over the parts (detailed wheels, arches,
// round logos and the wall disc of Scenario::wheelLook when it asks for them, a vehicle's own
// tyre look before all of these); a textured body gets its marks (panels, sill, bumpers) before
// its windows. With a weather, the frame's light (LaneWorld::weatherAt) first darkens a wet road
// band and throws the vehicles' shadows on the road (or the overcast contact shadows) before the
// vehicles are drawn, then shades their sides when the sun is behind them and mirrors them in a
// wet road. The scene's effects follow: a moving shadow darkens its band, rain draws its seeded
// streaks and adds its noise, headlight glare (the effect's or dusk's) saturates a blob at each
// front lamp after the light, and a camera shift moves the finished picture (borders repeated).
// Light and noise go through the image library: every element becomes
// light x value + noise, saturated to 0 .. 255 (with a weather: light law x level x (veil +
// (value - veil) x contrast), the noise times its gain), where the noise is drawn from
// SeededRandom::mix(seed, frame) (approximately normal, the scenario's sigma), so a frame's
// bytes depend only on the scenario and the frame number; a scene without weather, under-body
// parts and tyre looks is drawn as before they existed.
//
// Frames are 8-bit RGB (3 channels), one-channel grey frames are the RGB frames reduced by
// ruvo::ImgRGB2Grey (the mean of the three channels). The caller passes an allocated image of the
// scenario's size; statuses are the image library's (-1 for an image of another size or kind).
// The world must outlive the renderer; one renderer serves one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "lane-scene/lane-world.h"
#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace lane_scene {

class Renderer {
 public:
  explicit Renderer(const LaneWorld& world);
  ~Renderer();

  // 0 when the background was drawn, else the image library's status; render fails with it.
  int status() const { return status_; }
  // The static scene, before light and noise.
  const DizImg* background() const { return background_.get(); }

  int render(int frameNo, DizImg* rgb);
  int renderGrey(int frameNo, DizImg* grey);

 private:
  int drawBackground();
  // Every element becomes light x value + shift + noise, saturated.
  int applyLightAndNoise(DizImg* rgb, double light, std::uint64_t noiseSeed, double sigma, double shift);

  const LaneWorld& world_;
  int status_ = 0;
  Scoped_DizImg background_;
  Scoped_DizImg rgb_;    // renderGrey's colour frame
  Scoped_DizImg work_;   // 16-bit signed: lit frame plus noise before saturation
  Scoped_DizImg noise_;  // 16-bit signed
  ruvo::ImgRGB2Grey grey_;
  struct WeatherScratch;  // masks of the shadows, where they may fall and the vehicles, reused
  std::unique_ptr<WeatherScratch> scratch_;
};

}  // namespace lane_scene
