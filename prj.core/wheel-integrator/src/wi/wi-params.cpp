// The wheel integrator's settings: typed reads with the field as default, in the order the records
// list their keys, and the range check of the values a search cannot work with.
#include "wheel-integrator/wi-params.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace tro::wi {

namespace {

// Appends the key when the condition holds. Callers phrase a bound on a real as a negated
// comparison, such as !(x > 0.0), since NaN fails every ordered comparison and x <= 0.0 would let
// it through.
void refuseWhen(bool refused, const char* key, std::vector<std::string>& keys) {
  if (refused) keys.emplace_back(key);
}

}  // namespace

// Records the default under the key's full path. The prefix is what tells apart keys that several
// groups share: average_filter_wing_size is read in both the image and the xyfilter subtree.
void SettingsReader::note(std::string_view key, std::string defaultValue) const {
  if (trace_ != nullptr) trace_->push_back({mxprops::PTree::joinPaths(tree_.getPrefix(), key), std::move(defaultValue)});
}

// What is traced is the default passed in, not the value found in the tree. The null check repeats
// the one in note() so that no text is built when nothing is traced.
std::int32_t SettingsReader::read(std::string_view key, std::int32_t value) const {
  if (trace_ != nullptr) note(key, std::to_string(value));
  return tree_.get<int>(key, value);
}

double SettingsReader::read(std::string_view key, double value) const {
  if (trace_ != nullptr) {
    char text[64];
    // to_chars gives the shortest text that reads back as the same double, where std::to_string
    // would turn 1e-7 into 0.000000. That text fits easily in 64 characters, so the error code
    // isn't looked at. No terminator is written, hence the string is built from the range up to
    // written.ptr.
    const auto written = std::to_chars(text, text + sizeof text, value);
    note(key, std::string(text, written.ptr));
  }
  return tree_.get<double>(key, value);
}

bool SettingsReader::read(std::string_view key, bool value) const {
  if (trace_ != nullptr) note(key, value ? "true" : "false");
  return tree_.get<bool>(key, value);
}

// A bare string literal as the default would not come here: its pointer converts to bool in
// preference to std::string, so the bool overload would be taken. Callers must pass a std::string.
std::string SettingsReader::read(std::string_view key, const std::string& value) const {
  if (trace_ != nullptr) note(key, value);
  return tree_.get<std::string>(key, value);
}

// Each field is its own default, so a key absent from the tree leaves the field as it was, and a
// second load layers over the first. The field's type picks the overload of read(), so changing
// that type changes how the key is parsed.
void ImagePreparationParams::load(const SettingsReader& r) {
  edge_wheels_score_scale = r.read("edge_wheels_score_scale", edge_wheels_score_scale);
  motion_wheels_score_scale = r.read("motion_wheels_score_scale", motion_wheels_score_scale);
  body_wheels_score_scale = r.read("body_wheels_score_scale", body_wheels_score_scale);
  tracked_wheels_score_scale = r.read("tracked_wheels_score_scale", tracked_wheels_score_scale);
  // markOddSizes takes this as a fraction of the median size: 0.25 with a median of 40 keeps sizes
  // 30 to 50. A negative value or NaN turns the test off.
  median_size_margin = r.read("median_size_margin", median_size_margin);
  // An absolute distance in rows, unlike the size margin: 10 about a median y of 200 keeps 190 to
  // 210 in filterWheels. A negative value turns that test off.
  median_y_margin = r.read("median_y_margin", median_y_margin);
  wheel_bottom_quantile = r.read("wheel_bottom_quantile", wheel_bottom_quantile);
  vj_wheels_score = r.read("vj_wheels_score", vj_wheels_score);
  new_vj_wheels_score = r.read("new_vj_wheels_score", new_vj_wheels_score);
  diagonal_vj_wheels_score = r.read("diagonal_vj_wheels_score", diagonal_vj_wheels_score);
  y_wheels_px_offset = r.read("y_wheels_px_offset", y_wheels_px_offset);
  smooth_wing = r.read("smooth_wing", smooth_wing);
  disregard_wheel_scores = r.read("disregard_wheel_scores", disregard_wheel_scores);
  reduce_by_sum = r.read("reduce_by_sum", reduce_by_sum);
  dilate_as_smooth = r.read("dilate_as_smooth", dilate_as_smooth);
  frame_width_margin = r.read("frame_width_margin", frame_width_margin);
  // This key and some below it have namesakes in XYFilterParams. filterWheelsXY takes those from
  // XYFilterParams, and from this record just median_size_margin.
  average_filter_wing_size = r.read("average_filter_wing_size", average_filter_wing_size);
  time_margin_in_frames = r.read("time_margin_in_frames", time_margin_in_frames);
  y_margin_for_hough_xy_filter = r.read("y_margin_for_hough_xy_filter", y_margin_for_hough_xy_filter);
  good_wheels_rate = r.read("good_wheels_rate", good_wheels_rate);
  xy_data_downscale_rate = r.read("xy_data_downscale_rate", xy_data_downscale_rate);
}

void ImagePreparationParams::outOfRangeKeys(std::vector<std::string>& keys) const {
  // The group name is spelled out here and must match the subtree name in
  // WheelIntegratorSettings::load, or the reported key would not be the one that was read.
  refuseWhen(frame_width_margin < 0, "image.frame_width_margin", keys);
}

void XYFilterParams::load(const SettingsReader& r) {
  enabled = r.read("enabled", enabled);
  min_wheel_size_for_xy_filtration = r.read("min_wheel_size_for_xy_filtration", min_wheel_size_for_xy_filtration);
  average_filter_wing_size = r.read("average_filter_wing_size", average_filter_wing_size);
  time_margin_in_frames = r.read("time_margin_in_frames", time_margin_in_frames);
  y_margin_for_hough_xy_filter = r.read("y_margin_for_hough_xy_filter", y_margin_for_hough_xy_filter);
  // Multiplies the line's margin when filterWheelsXY selects a second time, and the product is
  // truncated: a margin of 30 at a rate of 1.5 gives 45.
  increase_margin_rate = r.read("increase_margin_rate", increase_margin_rate);
  // The kept share below which that second selection is considered: with 0.5, keeping 4 wheels of
  // 10 qualifies, provided the mean frames of kept and dropped wheels also differ by more than
  // time_margin_in_frames.
  good_wheels_rate = r.read("good_wheels_rate", good_wheels_rate);
  xy_data_downscale_rate = r.read("xy_data_downscale_rate", xy_data_downscale_rate);
  // In frames: a cell of the XY image counts another wheel when more than this many frames
  // separate it from the last one counted there.
  minimum_time_period = r.read("minimum_time_period", minimum_time_period);
  // Times the median wheel size, this is the half-width of the band about the line: 0.5 with a
  // median of 60 gives 30 pixels.
  adaptive_margin_parameter = r.read("adaptive_margin_parameter", adaptive_margin_parameter);
}

void XYFilterParams::outOfRangeKeys(std::vector<std::string>& keys) const {
  // filterWheelsXY multiplies positions by this rate and divides by it on the way back. The first
  // test refuses zero, negatives and NaN; infinity passes it and needs the second. The check
  // applies even when the filter is not enabled.
  refuseWhen(!(xy_data_downscale_rate > 0.0) || !std::isfinite(xy_data_downscale_rate),
             "xyfilter.xy_data_downscale_rate", keys);
}

void FhtWiParams::load(const SettingsReader& r) {
  x_min_range = r.read("x_min_range", x_min_range);
  x_rel_range = r.read("x_rel_range", x_rel_range);
  blackout_wing = r.read("blackout_wing", blackout_wing);
  cc_morph_wx = r.read("cc_morph_wx", cc_morph_wx);
  cc_morph_wt = r.read("cc_morph_wt", cc_morph_wt);
  max_abs_thres = r.read("max_abs_thres", max_abs_thres);
  max_rel_thres = r.read("max_rel_thres", max_rel_thres);
  direction_indeterminate_rel_threshold =
      r.read("direction_indeterminate_rel_threshold", direction_indeterminate_rel_threshold);
  row_exclusion_limit = r.read("row_exclusion_limit", row_exclusion_limit);
  reestimate_conn_comps = r.read("reestimate_conn_comps", reestimate_conn_comps);
  filter_tracks_by_weight = r.read("filter_tracks_by_weight", filter_tracks_by_weight);
}

void CcWiParams::outOfRangeKeys(std::vector<std::string>& keys) const {
  refuseWhen(mingap < 1, "cc.mingap", keys);
  refuseWhen(!(t0 >= 0.0) || !std::isfinite(t0), "cc.t0", keys);
}

void CorrWiParams::load(const SettingsReader& r) {
  buffer_length = r.read("buffer_length", buffer_length);
  shift_limit = r.read("shift_limit", shift_limit);
  shift_cost_sigma = r.read("shift_cost_sigma", shift_cost_sigma);
  initial_probability = r.read("initial_probability", initial_probability);
  initial_depth = r.read("initial_depth", initial_depth);
  shift_prediction_gamma = r.read("shift_prediction_gamma", shift_prediction_gamma);
  shift_prediction_beta = r.read("shift_prediction_beta", shift_prediction_beta);
  minimum_points_threshold = r.read("minimum_points_threshold", minimum_points_threshold);
  pick_threshold = r.read("pick_threshold", pick_threshold);
  minimum_length = r.read("minimum_length", minimum_length);
  pick_wing = r.read("pick_wing", pick_wing);
  pick_distance = r.read("pick_distance", pick_distance);
  reversed_pass_threshold = r.read("reversed_pass_threshold", reversed_pass_threshold);
  max_area = r.read("max_area", max_area);
  reduce_small_offsets = r.read("reduce_small_offsets", reduce_small_offsets);
  min_height_to_reduce = r.read("min_height_to_reduce", min_height_to_reduce);
  max_reduced_height = r.read("max_reduced_height", max_reduced_height);
  reduce_scale = r.read("reduce_scale", reduce_scale);
}

void CorrWiParams::outOfRangeKeys(std::vector<std::string>& keys) const {
  refuseWhen(buffer_length < 1, "corr.buffer_length", keys);
  refuseWhen(shift_limit < 0, "corr.shift_limit", keys);
  // NaN is not equal to 0.0, so it is isfinite that refuses it. Negative values are accepted.
  refuseWhen(shift_cost_sigma == 0.0 || !std::isfinite(shift_cost_sigma), "corr.shift_cost_sigma", keys);
  refuseWhen(max_reduced_height < 1, "corr.max_reduced_height", keys);
  refuseWhen(reduce_scale < 1, "corr.reduce_scale", keys);
}

// The match is exact and case-sensitive. Any other text, a misspelt name as well as "auto", gives
// WI_METHOD_AUTO without a report.
std::int32_t wiMethodOfText(std::string_view text) {
  if (text == "fht-feedback") return WI_METHOD_FHT_FEEDBACK;
  if (text == "conncomp") return WI_METHOD_CONNCOMP;
  if (text == "corr") return WI_METHOD_CORR;
  if (text == "auto-new") return WI_METHOD_AUTO_NEW;
  return WI_METHOD_AUTO;
}

void CompositeWiParams::load(const SettingsReader& r) {
  min_xt_width = r.read("min_xt_width", min_xt_width);
  max_hough_pass_length = r.read("max_hough_pass_length", max_hough_pass_length);
  max_re_hough_pass_length = r.read("max_re_hough_pass_length", max_re_hough_pass_length);
  rejected_long_pass_wheels = r.read("rejected_long_pass_wheels", rejected_long_pass_wheels);
  save_tracks = r.read("save_tracks", save_tracks);
  // This key and the next are written with hyphens although their fields have underscores;
  // respelling them would make existing settings go unread.
  run_corr_in_parallel = r.read("run-corr-in-parallel", run_corr_in_parallel);
  use_corr_tracks = r.read("use-corr-tracks", use_corr_tracks);
  // Unlike the other fields, the default is fixed text and not the current value, so loading a
  // tree without this key resets the method to WI_METHOD_AUTO.
  method = wiMethodOfText(r.read("method", std::string("auto")));
}

// The order of reads is the order of the trace, so moving a line here reorders the recorded keys.
void WheelIntegratorSettings::load(const SettingsReader& my, const SettingsReader& root) {
  general.max_wheels = my.read("max_wheels", general.max_wheels);
  general.pass_intersection_x = my.read("pass_intersection_x", general.pass_intersection_x);
  image.load(my.subtree("image"));
  xyfilter.load(my.subtree("xyfilter"));
  fht.load(my.subtree("fht"));
  const SettingsReader ccTree = my.subtree("cc");
  cc.rel_thres = ccTree.read("rel_thres", cc.rel_thres);
  cc.t0 = ccTree.read("t0", cc.t0);
  cc.mingap = ccTree.read("mingap", cc.mingap);
  cc.mintrack = ccTree.read("mintrack", cc.mintrack);
  cc.track_found_dt = ccTree.read("track_found_dt", cc.track_found_dt);
  cc.close_wt = ccTree.read("close_wt", cc.close_wt);
  cc.recover_direction = ccTree.read("recover_direction", cc.recover_direction);
  corr.load(my.subtree("corr"));
  composite.load(my.subtree("composite"));
  max_wheel_buffer_size = my.read("max_wheel_buffer_size", max_wheel_buffer_size);
  max_pass_length = my.read("max_pass_length", max_pass_length);
  recover_rejected = my.read("recover_rejected", recover_rejected);
  // Read through the root reader because the key lies under core, outside the integrator's own
  // subtree.
  min_wheel_bottom_y = root.read("core.min-wheel-bottom-y", min_wheel_bottom_y);
}

// Gathers every refused key instead of stopping at the first, in the order image, xyfilter, cc,
// corr. It changes no setting; an empty result means that none of these checks refused a value.
std::vector<std::string> WheelIntegratorSettings::outOfRangeKeys() const {
  std::vector<std::string> keys;
  image.outOfRangeKeys(keys);
  xyfilter.outOfRangeKeys(keys);
  cc.outOfRangeKeys(keys);
  corr.outOfRangeKeys(keys);
  return keys;
}

}  // namespace tro::wi
