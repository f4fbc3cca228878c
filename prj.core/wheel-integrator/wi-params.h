// tro::wi::WheelIntegratorSettings and the wheel integrator's parameter records: every setting of
// the integrator with its default, as the integrator's init reads them.
//
// Each record is a plain structure whose fields bear the names of their keys (hyphens become
// underscores) in reading order; the constructor sets every default and a loader reads each key
// with the field's current value as its default, so a key that is absent or whose whole text does
// not convert leaves the field as it was, without an error. Keys no record names are ignored.
//
// Reading order of WheelIntegratorSettings::load, below the integrator's subtree: "max_wheels",
// "pass_intersection_x", the subtrees "image", "xyfilter", "fht", the keys of "cc", the subtrees
// "corr" and "composite", then "max_wheel_buffer_size", "max_pass_length", "recover_rejected", and
// last the root key "core.min-wheel-bottom-y".
//
// Range check: outOfRangeKeys names (as "subtree.key") every value with which a search would never
// end, divide by zero or size an image negatively: "cc.mingap" < 1, "cc.t0" < 0 or not finite,
// "corr.shift_limit" < 0, "corr.shift_cost_sigma" 0 or not finite, "corr.reduce_scale" < 1,
// "corr.max_reduced_height" < 1, "corr.buffer_length" < 1, "image.frame_width_margin" < 0,
// "xyfilter.xy_data_downscale_rate" <= 0 or not finite. Other values stay as read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "property-tree/mxprops.h"

namespace tro::wi {

// One read of a setting: its full dotted key and the default it was read with (the field's value
// before the read; reals in their shortest exact form, bools "true" or "false").
struct SettingsRead {
  std::string key;
  std::string defaultValue;
  bool operator==(const SettingsRead&) const = default;
};

// The typed reads of one configuration subtree. With a trace list every read is appended to it in
// reading order, so that the order and the defaults can be shown.
class SettingsReader {
 public:
  explicit SettingsReader(mxprops::PTree::ConstRef tree, std::vector<SettingsRead>* trace = nullptr)
      : tree_(std::move(tree)), trace_(trace) {}

  std::int32_t read(std::string_view key, std::int32_t value) const;
  double read(std::string_view key, double value) const;
  bool read(std::string_view key, bool value) const;
  std::string read(std::string_view key, const std::string& value) const;
  SettingsReader subtree(std::string_view key) const { return SettingsReader(tree_.getSubtree(key), trace_); }

 private:
  void note(std::string_view key, std::string defaultValue) const;

  mxprops::PTree::ConstRef tree_;
  std::vector<SettingsRead>* trace_;
};

struct GeneralWiParams {
  std::int32_t max_wheels = 10;
  std::int32_t pass_intersection_x = -1;  // <= 0: the middle of the x-t image
};

struct ImagePreparationParams {
  double edge_wheels_score_scale = 1.0;
  double motion_wheels_score_scale = 1.0;
  double body_wheels_score_scale = 1.0;
  double tracked_wheels_score_scale = 1.0;
  double median_size_margin = 0.3;
  std::int32_t median_y_margin = 50;
  double wheel_bottom_quantile = 0.9;
  double vj_wheels_score = 100.0;
  double new_vj_wheels_score = 50.0;
  double diagonal_vj_wheels_score = 100.0;
  std::int32_t y_wheels_px_offset = -12;
  std::int32_t smooth_wing = 0;
  bool disregard_wheel_scores = false;
  bool reduce_by_sum = true;
  bool dilate_as_smooth = false;
  std::int32_t frame_width_margin = 16;
  // Read for compatibility; only their twins in "xyfilter" act.
  std::int32_t average_filter_wing_size = 10;
  std::int32_t time_margin_in_frames = 40;
  std::int32_t y_margin_for_hough_xy_filter = 40;
  double good_wheels_rate = 0.7;
  double xy_data_downscale_rate = 0.25;

  void load(const mxprops::PTree::ConstRef& tree) { load(SettingsReader(tree)); }
  void load(const SettingsReader& reader);
  void outOfRangeKeys(std::vector<std::string>& keys) const;
};

struct XYFilterParams {
  bool enabled = true;
  std::int32_t min_wheel_size_for_xy_filtration = 50;
  std::int32_t average_filter_wing_size = 10;
  std::int32_t time_margin_in_frames = 40;
  std::int32_t y_margin_for_hough_xy_filter = 40;
  std::int32_t increase_margin_rate = 3;
  double good_wheels_rate = 0.7;
  double xy_data_downscale_rate = 0.25;
  std::int32_t minimum_time_period = 15;
  double adaptive_margin_parameter = 0.15;

  void load(const mxprops::PTree::ConstRef& tree) { load(SettingsReader(tree)); }
  void load(const SettingsReader& reader);
  void outOfRangeKeys(std::vector<std::string>& keys) const;
};

struct FhtWiParams {
  std::int32_t x_min_range = 50;
  double x_rel_range = 0.4;
  std::int32_t blackout_wing = 5;
  std::int32_t cc_morph_wx = 0;
  std::int32_t cc_morph_wt = 1;
  double max_abs_thres = 200.0;
  double max_rel_thres = 0.05;
  double direction_indeterminate_rel_threshold = 1.0;
  std::int32_t row_exclusion_limit = 2;
  bool reestimate_conn_comps = false;
  bool filter_tracks_by_weight = false;

  void load(const mxprops::PTree::ConstRef& tree) { load(SettingsReader(tree)); }
  void load(const SettingsReader& reader);
};

// Read by the integrator's settings load itself (the record has no loader of its own).
struct CcWiParams {
  double rel_thres = 0.0;
  double t0 = 0.01;
  std::int32_t mingap = 50;
  std::int32_t mintrack = 50;
  std::int32_t track_found_dt = 100;
  std::int32_t close_wt = 3;
  bool recover_direction = false;

  void outOfRangeKeys(std::vector<std::string>& keys) const;
};

struct CorrWiParams {
  std::int32_t buffer_length = 20;
  std::int32_t shift_limit = 15;
  double shift_cost_sigma = 30.0;
  double initial_probability = 0.01;
  std::int32_t initial_depth = 5;
  double shift_prediction_gamma = 0.3;
  double shift_prediction_beta = 0.6;
  std::int32_t minimum_points_threshold = 100;
  double pick_threshold = 0.4;
  double minimum_length = 0.4;
  std::int32_t pick_wing = 15;
  std::int32_t pick_distance = 50;
  double reversed_pass_threshold = 0.4;
  std::int32_t max_area = 600000;
  bool reduce_small_offsets = true;
  std::int32_t min_height_to_reduce = 50;
  std::int32_t max_reduced_height = 100;
  std::int32_t reduce_scale = 5;

  void load(const mxprops::PTree::ConstRef& tree) { load(SettingsReader(tree)); }
  void load(const SettingsReader& reader);
  void outOfRangeKeys(std::vector<std::string>& keys) const;
};

// The composite search's method: "auto" 0, "fht-feedback" 1, "conncomp" 2, "corr" 3, "auto-new" 4;
// any other text (letter case counts) is 0, like "auto".
enum WiMethod : std::int32_t {
  WI_METHOD_AUTO = 0,
  WI_METHOD_FHT_FEEDBACK = 1,
  WI_METHOD_CONNCOMP = 2,
  WI_METHOD_CORR = 3,
  WI_METHOD_AUTO_NEW = 4,
};

std::int32_t wiMethodOfText(std::string_view text);

// Fields in the record's order; the loader reads fields 1 to 4, then "save_tracks",
// "run-corr-in-parallel", "use-corr-tracks", then "method".
struct CompositeWiParams {
  std::int32_t min_xt_width = 95;
  std::int32_t max_hough_pass_length = 300;
  std::int32_t max_re_hough_pass_length = 800;
  std::int32_t rejected_long_pass_wheels = 4;
  bool run_corr_in_parallel = true;
  bool use_corr_tracks = false;
  bool save_tracks = true;
  std::int32_t method = WI_METHOD_AUTO;

  void load(const mxprops::PTree::ConstRef& tree) { load(SettingsReader(tree)); }
  void load(const SettingsReader& reader);
};

// Every setting of the wheel integrator: seven records and four members of its own.
struct WheelIntegratorSettings {
  GeneralWiParams general;
  ImagePreparationParams image;
  XYFilterParams xyfilter;
  FhtWiParams fht;
  CcWiParams cc;
  CorrWiParams corr;
  CompositeWiParams composite;
  std::int32_t max_wheel_buffer_size = 2000000;
  std::int32_t max_pass_length = 60000;
  bool recover_rejected = true;
  std::int32_t min_wheel_bottom_y = 0;  // root key "core.min-wheel-bottom-y"

  // `my` is the integrator's subtree, `root` the root of the configuration.
  void load(const mxprops::PTree::ConstRef& my, const mxprops::PTree::ConstRef& root) {
    load(SettingsReader(my), SettingsReader(root));
  }
  void load(const SettingsReader& my, const SettingsReader& root);
  // Every refused key, in reading order; empty when all values are usable.
  std::vector<std::string> outOfRangeKeys() const;
};

}  // namespace tro::wi
