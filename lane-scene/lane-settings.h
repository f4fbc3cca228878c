// laneSettings: the settings of the recognition program that match a lane world, so that a stage
// under test places its zones where the scene has them: the shield's four vertices (rounded to
// pixels) and topology, the wheel rows and the corrected frame's width.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lane-scene/lane-world.h"

namespace lane_scene {

// Full keys below the configuration root, with their texts:
//   core.shield-controller.shield-top-left-vertex, ...-top-right-, ...-bottom-right-,
//   ...-bottom-left-vertex: "x y";
//   core.shield-controller.topology: the rows, top first, separated by blanks;
//   core.wheel-roi-y-top: the ground row less the tallest wheel of the scenario (1.2 m without
//   vehicles) and 10 pixels; core.wheel-roi-y-bottom: the ground row; both inside the frame;
//   core.corrected-frame-width: the frame width.
std::vector<std::pair<std::string, std::string>> laneSettings(const LaneWorld& world);

// The side-view geometry whose model is the generator's, so that rows become heights in metres:
// camera height 1.5 m ("core.world-3d-geometry.camera-height"), the horizon at the ground row
// less 1.5 m times the scale, 1 mm a pixel at a pattern distance of 10^6 (so rows map to heights
// linearly), the lowest accepted wheel row 20 rows above the ground row and the wheel band down
// to the frame's bottom.
std::vector<std::pair<std::string, std::string>> laneGeometrySettings(const LaneWorld& world);

// The wheel integrator's settings of the generated lane (below "core.", as the pipeline's
// integrator reads them; config/lane-wheels-demo.xml holds the same keys):
// - the XY filter's size band off ("image.median_size_margin" -1): the edge detector answers every
//   tyre with several concentric circles (the hub ring, the rim, the tyre, the tyre with its arch,
//   about 0.55, 0.6, 1.0 and 1.15 of its diameter), and a band of 30 % around the median candidate
//   keeps only some of them: with the band, most passes on 1 m wheels (buses, trucks) kept no
//   wheel line and counted 0 axles;
// - the Hough line walk's wing 1 row ("fht.blackout_wing", 5 by default): the axles of a tandem or
//   tridem group 1.3 m apart pass a column 2 to 4 frames after one another at 50 to 90 km/h and
//   150 px a metre, and a wider wing blacked them out with the first axle's line.
std::vector<std::pair<std::string, std::string>> laneWheelIntegratorSettings();

// The height meter's settings of the generated lane (below "core."; config/tro-run-demo.xml holds
// the same keys). The shield reads the tops and first axles under its top row (2.05 m); above it,
// where vans, buses and trucks reach, both come from the meter:
// - the correlation meter (the default type) with a window of 10 rows moved 2 rows at a time
//   ("cor-wind-size" 30 and "y-step" by default) over 160 columns, 2 m ("zone-width" 32 by
//   default): the top is the highest window of rows that no longer correlates with the empty
//   zone's, which holds in every light of the weather scenes. The meter that follows the gradient's
//   direction ("NEW", 16 columns) read a van's first axle nearer the axle, but where a body has
//   the grey of the wall behind it (dusk, shade) the gradient's direction is noise on both, and
//   its strongest change was the board being covered: tall vehicles read at the board's top, 2 m
//   low (weather tuning scene 202: tops 65%, first axles 63% within 10 cm; this meter 84% and
//   78%). A van's first axle now reads at its roof, 0.1 m above the axle, inside the class
//   table's margin around 2 m;
// - the shield's median filter over 5 frames ("height-signal-filter-wind" 2, 3 by default): a
//   motorbike rider's head (0.35 m wide) hides the board's top rows for a few frames only, and the
//   filter over 7 took it off two of nine motorbikes (1.32 and 1.34 m for 1.45 m).
std::vector<std::pair<std::string, std::string>> laneHeightMeterSettings();

// The classification's settings of the generated lane (below "core.classifier."):
// - the length rules switched on ("length-rules-enabled"): config/lane-length-rules.json, at this
//   lane's 80 px a metre, which config/tro-run-demo.xml names;
// - no class 1 forced on a pass whose axles were made up from one wheel or none
//   ("force-type-1-on-axle-deficit" false): a semitrailer whose wheels were not found came out
//   as a car; the class table's height rows class such a pass by its height instead;
// - the meter's first axle taken also where it is the vehicle's top, or up to 8 rows (0.1 m) above
//   the pass's top ("min-fa-height-difference-px" -8, 20 by default): the meter gives first axles
//   only in passes that hid the whole board here, and a bus's or a box truck's first axle is its
//   top; the first axle is one frame's edge and the top the whole pass's, and a bus's 3.25 m first
//   axle under a top of 3.24 m was withdrawn.
std::vector<std::pair<std::string, std::string>> laneClassificationSettings();

// The pass detection's settings of the generated lane (below "core."; config/lane-pass-demo.xml
// holds the same keys for the demo lane):
// - the pipeline's stash of the last 10 frames before a pass ("pre-pass-frame-stash-size"), which
//   reach the wheel stage with the pass: the shield sits at the middle column, so a vehicle coming
//   from the left is seen by the pass detection only a frame or two before its first axle crosses
//   that column, too late at 50 km/h and more for the wheel line of that axle;
// - the correlation sensor's horizontal zone moved up from the underbody strip at the shield's
//   bottom to a strip 1.21 to 1.37 m above the ground, under the body of a semitrailer. The
//   default strip (0.63 to 0.73 m) sees nothing between a tractor's chassis and the trailer's
//   axles, about 6 m, while the shield shows there too: the cor + shield exit closed the pass
//   there and every truck-trailer came out as two passes (2 + 3 axles). The zone is given in the
//   shield's units (a twentieth of its height), so it follows the shield;
// - the link detector over the drawbars' band, 0.36 to 0.74 m above the ground, across the board's
//   columns less half a cell each side ("link-detector-enabled", "link-detector.*": the zone's
//   offsets from the board's bottom left corner and its size in pixels). A truck's bar is at 0.60
//   to 0.70 m, a car's or a van's trailer's at 0.40 to 0.48 m, in front of the board's last row of
//   cells and the wall below it: with the zone down to 0.54 m only, that bar was never seen and a
//   car with a trailer at 10 km/h or standing came out as two passes. Any bar within 0.35 to
//   0.75 m has an edge inside the zone. A car's bonnet begins at 0.75 m, and its edge, on the
//   board's first columns as a close follower arrived, read as a link for a frame and held the
//   exit that parts the two, so the zone stops below it. Edges are
//   searched at full scale and without smoothing along the rows: the board's cells behind the bar
//   flip the sign of the bar's edges from cell to cell, and a smoothed edge vanished there. Edges of
//   a quarter of the zone's width count: a bar as light as the board's white cells, or as dark as
//   its black ones, has edges over the unlike cells only, and at 42 km/h the board shows for 3 to
//   4 frames in the trailer gap, so a light truck's pass ended there with half-width edges;
// - the trinity detector's "experimental" exits ("exit-determination-mode"): a pass ends 3 frames
//   after the correlation sensor and the shield are free with no link in view, whatever the loop
//   says. The lane's loop is 2 m long and stays on between a vehicle and one following a metre or
//   two behind, so under the "default" exits, which wait for the loop or for a quarter of the
//   pass, the two came out as one pass; the link keeps a truck and its drawbar trailer in one.
std::vector<std::pair<std::string, std::string>> lanePassDetectionSettings(const LaneWorld& world);

}  // namespace lane_scene
