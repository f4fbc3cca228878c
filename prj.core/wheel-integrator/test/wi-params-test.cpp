// The integrator's settings: the tables of keys, types and defaults as test data (an empty
// configuration reads every key once, in this order, with these defaults), each key landing in its
// own field, the conversions, the method names and the range check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "property-tree/mxprops.h"
#include "wheel-integrator/wi-params.h"

namespace {

using namespace tro::wi;

// Decides how OtherValue alters a default and how a dumped value is compared: Real as a number,
// the others as text.
enum class Kind { Int, Real, Bool, Text };

// One expected read. Rows are matched with the recorded reads by position, so a row's place in the
// table is checked as strictly as its key and default.
struct KeyRow {
  const char* key;  // below the integrator's subtree "wi", or from the root
  Kind kind;
  // Written the way the trace prints it, such as "1" and not "1.0" for a Real, because the
  // defaults test compares plain text.
  const char* defaultValue;
};

// The settings tables, in the order the integrator reads them.
const std::vector<KeyRow> kTables = {
    {"wi.max_wheels", Kind::Int, "10"},
    {"wi.pass_intersection_x", Kind::Int, "-1"},
    {"wi.image.edge_wheels_score_scale", Kind::Real, "1"},
    {"wi.image.motion_wheels_score_scale", Kind::Real, "1"},
    {"wi.image.body_wheels_score_scale", Kind::Real, "1"},
    {"wi.image.tracked_wheels_score_scale", Kind::Real, "1"},
    {"wi.image.median_size_margin", Kind::Real, "0.3"},
    {"wi.image.median_y_margin", Kind::Int, "50"},
    {"wi.image.wheel_bottom_quantile", Kind::Real, "0.9"},
    {"wi.image.vj_wheels_score", Kind::Real, "100"},
    {"wi.image.new_vj_wheels_score", Kind::Real, "50"},
    {"wi.image.diagonal_vj_wheels_score", Kind::Real, "100"},
    {"wi.image.y_wheels_px_offset", Kind::Int, "-12"},
    {"wi.image.smooth_wing", Kind::Int, "0"},
    {"wi.image.disregard_wheel_scores", Kind::Bool, "false"},
    {"wi.image.reduce_by_sum", Kind::Bool, "true"},
    {"wi.image.dilate_as_smooth", Kind::Bool, "false"},
    {"wi.image.frame_width_margin", Kind::Int, "16"},
    {"wi.image.average_filter_wing_size", Kind::Int, "10"},
    {"wi.image.time_margin_in_frames", Kind::Int, "40"},
    {"wi.image.y_margin_for_hough_xy_filter", Kind::Int, "40"},
    {"wi.image.good_wheels_rate", Kind::Real, "0.7"},
    {"wi.image.xy_data_downscale_rate", Kind::Real, "0.25"},
    {"wi.xyfilter.enabled", Kind::Bool, "true"},
    {"wi.xyfilter.min_wheel_size_for_xy_filtration", Kind::Int, "50"},
    {"wi.xyfilter.average_filter_wing_size", Kind::Int, "10"},
    {"wi.xyfilter.time_margin_in_frames", Kind::Int, "40"},
    {"wi.xyfilter.y_margin_for_hough_xy_filter", Kind::Int, "40"},
    {"wi.xyfilter.increase_margin_rate", Kind::Int, "3"},
    {"wi.xyfilter.good_wheels_rate", Kind::Real, "0.7"},
    {"wi.xyfilter.xy_data_downscale_rate", Kind::Real, "0.25"},
    {"wi.xyfilter.minimum_time_period", Kind::Int, "15"},
    {"wi.xyfilter.adaptive_margin_parameter", Kind::Real, "0.15"},
    {"wi.fht.x_min_range", Kind::Int, "50"},
    {"wi.fht.x_rel_range", Kind::Real, "0.4"},
    {"wi.fht.blackout_wing", Kind::Int, "5"},
    {"wi.fht.cc_morph_wx", Kind::Int, "0"},
    {"wi.fht.cc_morph_wt", Kind::Int, "1"},
    {"wi.fht.max_abs_thres", Kind::Real, "200"},
    {"wi.fht.max_rel_thres", Kind::Real, "0.05"},
    {"wi.fht.direction_indeterminate_rel_threshold", Kind::Real, "1"},
    {"wi.fht.row_exclusion_limit", Kind::Int, "2"},
    {"wi.fht.reestimate_conn_comps", Kind::Bool, "false"},
    {"wi.fht.filter_tracks_by_weight", Kind::Bool, "false"},
    {"wi.cc.rel_thres", Kind::Real, "0"},
    {"wi.cc.t0", Kind::Real, "0.01"},
    {"wi.cc.mingap", Kind::Int, "50"},
    {"wi.cc.mintrack", Kind::Int, "50"},
    {"wi.cc.track_found_dt", Kind::Int, "100"},
    {"wi.cc.close_wt", Kind::Int, "3"},
    {"wi.cc.recover_direction", Kind::Bool, "false"},
    {"wi.corr.buffer_length", Kind::Int, "20"},
    {"wi.corr.shift_limit", Kind::Int, "15"},
    {"wi.corr.shift_cost_sigma", Kind::Real, "30"},
    {"wi.corr.initial_probability", Kind::Real, "0.01"},
    {"wi.corr.initial_depth", Kind::Int, "5"},
    {"wi.corr.shift_prediction_gamma", Kind::Real, "0.3"},
    {"wi.corr.shift_prediction_beta", Kind::Real, "0.6"},
    {"wi.corr.minimum_points_threshold", Kind::Int, "100"},
    {"wi.corr.pick_threshold", Kind::Real, "0.4"},
    {"wi.corr.minimum_length", Kind::Real, "0.4"},
    {"wi.corr.pick_wing", Kind::Int, "15"},
    {"wi.corr.pick_distance", Kind::Int, "50"},
    {"wi.corr.reversed_pass_threshold", Kind::Real, "0.4"},
    {"wi.corr.max_area", Kind::Int, "600000"},
    {"wi.corr.reduce_small_offsets", Kind::Bool, "true"},
    {"wi.corr.min_height_to_reduce", Kind::Int, "50"},
    {"wi.corr.max_reduced_height", Kind::Int, "100"},
    {"wi.corr.reduce_scale", Kind::Int, "5"},
    // The composite record reads fields 1 to 4, then field 7, then 5 and 6, then the method.
    {"wi.composite.min_xt_width", Kind::Int, "95"},
    {"wi.composite.max_hough_pass_length", Kind::Int, "300"},
    {"wi.composite.max_re_hough_pass_length", Kind::Int, "800"},
    {"wi.composite.rejected_long_pass_wheels", Kind::Int, "4"},
    {"wi.composite.save_tracks", Kind::Bool, "true"},
    {"wi.composite.run-corr-in-parallel", Kind::Bool, "true"},
    {"wi.composite.use-corr-tracks", Kind::Bool, "false"},
    {"wi.composite.method", Kind::Text, "auto"},
    {"wi.max_wheel_buffer_size", Kind::Int, "2000000"},
    {"wi.max_pass_length", Kind::Int, "60000"},
    {"wi.recover_rejected", Kind::Bool, "true"},
    {"core.min-wheel-bottom-y", Kind::Int, "0"},
};

// Loads from the tree and answers what a second load from an empty tree reads: every field's value
// after the first load, since each key is read with its field as the default.
std::vector<SettingsRead> LoadAndDump(mxprops::PTree& tree, WheelIntegratorSettings& settings,
                                      std::vector<SettingsRead>* firstTrace = nullptr) {
  // Two readers are needed because the last key, core.min-wheel-bottom-y, lies outside "wi". Both
  // append to the same list, which keeps one overall reading order. When firstTrace is null, the
  // caller gets only the dump of the second load.
  const auto root = tree.root("test");
  settings.load(SettingsReader(root.getSubtree("wi"), firstTrace), SettingsReader(root, firstTrace));
  // This tree must stay empty: a value in it would replace what the first load stored. The method
  // is the exception to the dump, as its default is the fixed text "auto"; the second load puts
  // the method back to auto, so a caller can't learn from settings which method the given tree
  // named.
  mxprops::PTree empty;
  std::vector<SettingsRead> dump;
  const auto emptyRoot = empty.root("test");
  settings.load(SettingsReader(emptyRoot.getSubtree("wi"), &dump), SettingsReader(emptyRoot, &dump));
  return dump;
}

// Turns the table into the type the readers record, so that whole lists can be compared at once,
// including their length and order.
std::vector<SettingsRead> Defaults() {
  std::vector<SettingsRead> rows;
  for (const KeyRow& row : kTables) rows.push_back({row.key, row.defaultValue});
  return rows;
}

// The trace shows the defaults offered during the first load, the dump what the fields held after
// it. Both matching the table means that reading nothing changes nothing. The defaults must also
// pass the range check.
TEST(WheelIntegratorSettings, EmptyConfigurationReadsEveryKeyInOrderWithItsDefault) {
  mxprops::PTree tree;
  WheelIntegratorSettings settings;
  std::vector<SettingsRead> trace;
  const auto dump = LoadAndDump(tree, settings, &trace);
  EXPECT_EQ(trace, Defaults());
  EXPECT_EQ(dump, Defaults());
  EXPECT_EQ(settings.composite.method, WI_METHOD_AUTO);
  EXPECT_TRUE(settings.outOfRangeKeys().empty());
}

// A value of another text than the default for each key: the key, and only it, changes its field.
std::string OtherValue(const KeyRow& row) {
  switch (row.kind) {
    // Adding 7 gives a different text for each whole number: "-1" becomes "6" and "10" becomes
    // "17".
    case Kind::Int: return std::to_string(std::stoi(row.defaultValue) + 7);
    // std::to_string writes six decimals, so "0.3" becomes "0.800000". The dump may print the same
    // number shorter, which is why the test below compares Real values after parsing them.
    case Kind::Real: return std::to_string(std::stod(row.defaultValue) + 0.5);
    case Kind::Bool: return std::string(row.defaultValue) == "true" ? "false" : "true";
    case Kind::Text: return "conncomp";
  }
  // Not reached for the four kinds above; it gives the function a return value on the path after
  // the switch.
  return {};
}

// Sets one key at a time in a fresh tree and then checks all the fields. Two keys crossed over, or
// one key written to two fields, would show up as a wrong value at another row, and the failure
// text names both keys.
TEST(WheelIntegratorSettings, EachKeyLandsInItsOwnField) {
  for (const KeyRow& row : kTables) {
    if (row.kind == Kind::Text) continue;  // the method is read with the text "auto" as its default
    mxprops::PTree tree;
    tree.root("test").set(row.key, OtherValue(row));
    WheelIntegratorSettings settings;
    const auto dump = LoadAndDump(tree, settings);
    // Must stop the test on a mismatch, since the loop below indexes dump by the table's
    // positions.
    ASSERT_EQ(dump.size(), kTables.size());
    for (std::size_t i = 0; i < kTables.size(); ++i) {
      const KeyRow& other = kTables[i];
      // Compares pointers, not text. That works because row and other are both elements of
      // kTables, so the addresses are equal for the same row, while different keys are different
      // literals.
      const std::string expected = other.key == row.key ? OtherValue(row) : other.defaultValue;
      EXPECT_EQ(dump[i].key, other.key);
      // "0.800000" and "0.8" are the same setting but different texts, so Real values are parsed
      // first. Int and Bool values have to match as text.
      if (other.kind == Kind::Real)
        EXPECT_EQ(std::stod(dump[i].defaultValue), std::stod(expected)) << row.key << " -> " << other.key;
      else
        EXPECT_EQ(dump[i].defaultValue, expected) << row.key << " -> " << other.key;
    }
  }
}

// A name counts only when it matches exactly: other letter case, a trailing space, an empty text
// and an unknown word all end at 0, the same value as "auto".
TEST(WheelIntegratorSettings, MethodNames) {
  struct Case {
    const char* text;
    std::int32_t method;
  };
  for (const Case c : {Case{"auto", 0}, Case{"fht-feedback", 1}, Case{"conncomp", 2}, Case{"corr", 3}, Case{"auto-new", 4},
                       Case{"CORR", 0}, Case{"Corr", 0}, Case{"corr ", 0}, Case{"", 0}, Case{"hough", 0}}) {
    mxprops::PTree tree;
    tree.root("test").set("wi.composite.method", c.text);
    WheelIntegratorSettings settings;
    // A value that no case expects. If load left the field alone for an unknown name, 77 would
    // remain and the check for 0 would fail.
    settings.composite.method = 77;
    const auto root = tree.root("test");
    // The tree nodes are passed directly here, with no trace to record the reads.
    settings.load(root.getSubtree("wi"), root);
    EXPECT_EQ(settings.composite.method, c.method) << '"' << c.text << '"';
  }
}

// Shows what happens to texts that don't fit their field's type, and that keys with the same last
// name under image and xyfilter are kept apart. A text that can't be converted leaves the default
// in place and does not stop the load.
TEST(WheelIntegratorSettings, ConversionsAndTheInactiveTwins) {
  mxprops::PTree tree;
  const auto root = tree.root("test");
  // Only the image key is set here. The xyfilter key of the same last name must not pick the value
  // up.
  root.set("wi.image.good_wheels_rate", "0.2");
  // A Bool accepts "1" as well as the word "true" used in the next setting.
  root.set("wi.fht.reestimate_conn_comps", "1");
  root.set("wi.fht.filter_tracks_by_weight", "true");
  // A number followed by letters is refused as a whole: the field keeps 50 and does not become 12.
  root.set("wi.cc.mingap", "12abc");
  // A trailing space does no harm to a Real, unlike the letters above: this reads as 0.5.
  root.set("wi.cc.t0", "0.5 ");
  // An Int does not take a decimal text even when the fraction is zero, so max_wheels stays at 10.
  root.set("wi.max_wheels", "7.0");
  // No field reads this key; the load has to get past it.
  root.set("wi.unknown_key", "3");
  WheelIntegratorSettings settings;
  settings.load(root.getSubtree("wi"), root);
  EXPECT_DOUBLE_EQ(settings.xyfilter.good_wheels_rate, 0.7);  // the acting twin keeps its default
  EXPECT_TRUE(settings.fht.reestimate_conn_comps);
  EXPECT_TRUE(settings.fht.filter_tracks_by_weight);
  EXPECT_EQ(settings.cc.mingap, 50);
  EXPECT_DOUBLE_EQ(settings.cc.t0, 0.5);
  EXPECT_EQ(settings.general.max_wheels, 10);

  root.set("wi.xyfilter.good_wheels_rate", "0.2");
  // A new object, because load takes a field's present value as its default and the earlier one
  // has already been loaded.
  WheelIntegratorSettings twin;
  twin.load(root.getSubtree("wi"), root);
  EXPECT_DOUBLE_EQ(twin.xyfilter.good_wheels_rate, 0.2);
}

// Loads one value at a time and compares the full list of refused keys, so a value must be refused
// under its own key and must not cause any other key to be named.
TEST(WheelIntegratorSettings, RangeCheckNamesEachRefusedKey) {
  struct Case {
    const char* key;
    const char* value;
    bool refused;
  };
  // Rows for one key mostly sit on both sides of its limit: cc.mingap is refused at 0 and passes
  // at 1, while corr.shift_limit is refused at -1 and passes at 0. For shift_cost_sigma zero is
  // refused but -2 passes. The rows with -5, and the zero for the image downscale rate, pin values
  // that the check lets through.
  const Case cases[] = {
      {"wi.cc.mingap", "0", true},
      {"wi.cc.mingap", "1", false},
      {"wi.cc.t0", "-0.001", true},
      {"wi.cc.t0", "0", false},
      {"wi.cc.t0", "1e999", false},  // settings texts never read as an infinity or a NaN
      {"wi.corr.shift_limit", "-1", true},
      {"wi.corr.shift_limit", "0", false},
      {"wi.corr.shift_cost_sigma", "0", true},
      {"wi.corr.shift_cost_sigma", "-2", false},
      {"wi.corr.reduce_scale", "0", true},
      {"wi.corr.max_reduced_height", "0", true},
      {"wi.corr.max_reduced_height", "1", false},
      {"wi.corr.buffer_length", "0", true},
      {"wi.image.frame_width_margin", "-1", true},
      {"wi.image.frame_width_margin", "0", false},
      {"wi.xyfilter.xy_data_downscale_rate", "0", true},
      {"wi.xyfilter.xy_data_downscale_rate", "-0.5", true},
      {"wi.xyfilter.xy_data_downscale_rate", "0.01", false},
      {"wi.image.xy_data_downscale_rate", "0", false},
      {"wi.fht.blackout_wing", "-5", false},
      {"wi.cc.mintrack", "-5", false},
  };
  for (const Case& c : cases) {
    mxprops::PTree tree;
    const auto root = tree.root("test");
    root.set(c.key, c.value);
    WheelIntegratorSettings settings;
    settings.load(root.getSubtree("wi"), root);
    // outOfRangeKeys names keys relative to the integrator's subtree, so the three characters
    // "wi." are cut off: "wi.cc.mingap" is expected as "cc.mingap".
    const std::vector<std::string> expected =
        c.refused ? std::vector<std::string>{std::string(c.key).substr(3)} : std::vector<std::string>{};
    EXPECT_EQ(settings.outOfRangeKeys(), expected) << c.key << " = " << c.value;
  }
  // Records filled by code may hold values no settings text gives.
  const double nan = std::nan(""), inf = HUGE_VAL;
  // The fields are set without a load, so the check itself has to catch infinities. The expected
  // list begins with xyfilter although it is assigned last: the order belongs to the check and not
  // to the assignments.
  WheelIntegratorSettings direct;
  direct.cc.t0 = inf;
  direct.corr.shift_cost_sigma = -inf;
  direct.xyfilter.xy_data_downscale_rate = nan;
  EXPECT_EQ(direct.outOfRangeKeys(),
            (std::vector<std::string>{"xyfilter.xy_data_downscale_rate", "cc.t0", "corr.shift_cost_sigma"}));
  // Starts again from the defaults; otherwise the infinite shift_cost_sigma would still be
  // reported below.
  direct = WheelIntegratorSettings();
  // A NaN compares false with everything, so a bare "less than 0" test would let it pass. The
  // check must refuse it explicitly or be written as a condition that valid values fulfil.
  direct.cc.t0 = nan;
  direct.xyfilter.xy_data_downscale_rate = inf;
  EXPECT_EQ(direct.outOfRangeKeys(), (std::vector<std::string>{"xyfilter.xy_data_downscale_rate", "cc.t0"}));
  // Several refusals are all named, in reading order.
  mxprops::PTree tree;
  const auto root = tree.root("test");
  // The keys are set in the reverse of their reading order, so the expected list can't come from
  // the order of insertion.
  root.set("wi.corr.buffer_length", "0");
  root.set("wi.cc.mingap", "-3");
  root.set("wi.image.frame_width_margin", "-16");
  WheelIntegratorSettings settings;
  settings.load(root.getSubtree("wi"), root);
  EXPECT_EQ(settings.outOfRangeKeys(),
            (std::vector<std::string>{"image.frame_width_margin", "cc.mingap", "corr.buffer_length"}));
}

// Each record reads keys relative to the node it is given. Here composite and corr hang directly
// below the root, with no "wi" above them, and load the same way.
TEST(WheelIntegratorSettings, RecordsLoadOnTheirOwn) {
  mxprops::PTree tree;
  const auto root = tree.root("test");
  root.set("composite.use-corr-tracks", "true");
  root.set("composite.method", "corr");
  root.set("corr.reduce_scale", "9");
  CompositeWiParams composite;
  composite.load(root.getSubtree("composite"));
  EXPECT_TRUE(composite.use_corr_tracks);
  // This key was not set, so the field keeps its default of true while its neighbour changes.
  EXPECT_TRUE(composite.run_corr_in_parallel);
  EXPECT_EQ(composite.method, WI_METHOD_CORR);
  CorrWiParams corr;
  corr.load(root.getSubtree("corr"));
  EXPECT_EQ(corr.reduce_scale, 9);
}

}  // namespace
