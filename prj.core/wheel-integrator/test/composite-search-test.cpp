// The composite track search as one decision table: the three searches are scripted through the
// test seam (answers, speeds, flags and tracks per case) and every case checks the count, the
// logic branch, which searches ran, the published values, the narrative keys and the log lines.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "property-tree/mxprops.h"
#include "test-support/log-capture.h"
#include "wheel-integrator/composite-search.h"
#include "wheel-integrator/find-tracks-fht.h"

namespace {

using namespace tro::wi;

// Two crossing lines and two parallel ones, as the Hough search leaves them.
WheelTracks Lines(bool crossing) {
  WheelTrackInfo a, b;
  a.isLine = b.isLine = true;
  a.t0 = 10, a.deltaT = 50, a.distance = 100, a.score = 1.5;
  // With t0 plus deltaT over the distance, a runs from 10 to 60. For crossing, b runs from 30 to
  // -20 and meets it; otherwise b runs from 30 to 80 and stays 20 above a.
  b.t0 = 30, b.deltaT = crossing ? -50 : 50, b.distance = 100, b.score = 2.5;
  return WheelTracks({a, b});
}

WheelTracks Points() {
  WheelTracks tracks;
  tracks.uniform = false;
  WheelTrackInfo track;
  // The fields are x, t, wheelNo and score, in that order, as the JSON expected in
  // SavedTracksInBothForms shows.
  track.points = {{3, 4, 0, 0.5}, {5, 6, 0, 0.25}};
  tracks.tracks = {track};
  return tracks;
}

// The tables fill this by position, so a field added or moved in the middle shifts the meaning of
// every row. For example, {{10}, false, 4, -1.0, true, 4, -1.0} is one Hough answer of 10, lines
// not crossing, then 4 wheels at direction -1.0 from both cc and corr.
struct Script {
  std::vector<int> fht;  // answers of the first and the second Hough run
  bool fhtCrossing = false;
  int cc = 0;
  double ccDirection = 1.0;
  bool ccFound = false;
  int corr = 0;
  double corrDirection = 1.0;
  bool corrInappropriate = false, corrTooLarge = false;
};

struct Calls {
  int fht = 0, cc = 0, corr = 0;
};

// The lambdas hold references to the script and the counters, so both must outlive the returned
// searches.
TrackSearches Scripted(const Script& s, Calls& calls) {
  TrackSearches searches;
  searches.fht = [&s, &calls](const DizImg*, const DizImg*, double* speed, bool* directionError, WheelTracks& tracks,
                              const GeneralWiParams&, const FhtWiParams&, const CorrWiParams&, const RelPassInfo&, int,
                              Json::Value& narrative, double* axleDistance, DizImg*) {
    // The run counter picks the answer, and at() throws when the script has none left. An empty
    // list therefore also states that the Hough search must not run in that case.
    const int answer = s.fht.at(static_cast<std::size_t>(calls.fht++));
    *speed = 7.5;
    *directionError = false;
    *axleDistance = 42.0;
    // Goes into the object handed to this search, not the top level of the narrative: the table's
    // exact key check lists "fht" and "re_fht" but no "run".
    narrative["run"] = calls.fht;
    // An answer of zero or less leaves the tracks as they were passed in, which the -4 case of
    // SavedTracksInBothForms relies on. Crossing lines come from the first run only, so a repeated
    // run would give parallel ones.
    if (answer > 0) tracks = Lines(s.fhtCrossing && calls.fht == 1);
    return answer;
  };
  searches.cc = [&s, &calls](const DizImg*, double& direction, WheelTracks& tracks, bool& found, const GeneralWiParams&,
                             const CcWiParams&, std::int32_t) {
    ++calls.cc;
    direction = s.ccDirection;
    found = s.ccFound;
    // Tracks are written even when the script says none were found, so a case can tell the found
    // flag from the mere presence of tracks.
    tracks = Points();
    return s.cc;
  };
  searches.corr = [&s, &calls](const DizImg*, double* direction, WheelTracks& tracks, bool& inappropriate,
                               bool& tooLarge, const GeneralWiParams&, const CorrWiParams&, DizImg*, DizImg*) {
    ++calls.corr;
    *direction = s.corrDirection;
    inappropriate = s.corrInappropriate;
    tooLarge = s.corrTooLarge;
    tracks = Points();
    // Marks these tracks as the correlation's own: the cc tracks and the seeded previous ones have
    // x = 3 at this point.
    tracks.tracks[0].points[0].x = 99;
    return s.corr;
  };
  return searches;
}

struct Outcome {
  int count;
  std::string branch;
  std::string ran;  // "fht,cc,corr" as counts, e.g. "1,0,0"
  // Shows whose speed was published: the scripted Hough search gives 7.5, the other two their
  // direction. When the re-Hough fails after cc 1, the count is 1 from cc while the speed stays at
  // 7.5.
  double speed;
  bool triedFht, hasTracks;
};

struct DecisionCase {
  const char* name;
  int method;
  int passLength;
  Script script;
  Outcome expected;
  std::vector<std::string> keys;  // narrative keys besides the four always written
  std::string debugLine = "";     // a DEBUG line that must be among those logged
  // With the first flag off, the auto rows expect no correlation run, as in "1,1,0" against
  // "1,1,1" when it is on.
  bool runCorrInParallel = true, useCorrTracks = false;
};

std::string Ran(const Calls& c) {
  return std::to_string(c.fht) + "," + std::to_string(c.cc) + "," + std::to_string(c.corr);
}

TEST(CompositeSearch, DecisionTable) {
  // Pass length steers the auto rows: at 100 the Hough search goes first, at 400 cc goes first and
  // a count of 1 leads to a Hough retry, at 800 there is no retry. At 400 with cc 1, a retry
  // answer of 2 is taken as RFH, while 3 is turned down and the cc count of 1 stands. Method
  // fht-feedback still runs Hough at 5000.
  const std::vector<DecisionCase> cases = {
      {"auto, Hough 3", WI_METHOD_AUTO, 100, {{3}}, {3, "FHT", "1,0,0", 7.5, true, true},
       {"fht", "fht_result", "fht_line_self_intersection"}},
      {"auto, too many wheels", WI_METHOD_AUTO, 100, {{10}, false, 4, -1.0, true, 4, -1.0},
       {4, "CC", "1,1,1", -1.0, true, true},
       {"fht", "fht_result", "fht_line_self_intersection", "too_many_wheels", "cc_result", "cc_direction",
        "cc_found_tracks", "corr_result", "corr_direction", "corr_inappropriate", "corr_too_large"},
       "wheel count changed from 10 to 4"},
      {"auto, lines cross", WI_METHOD_AUTO, 100, {{2}, true, 2, 1.0, true, 2, 1.0}, {2, "CC", "1,1,1", 1.0, true, true},
       {"fht", "fht_result", "fht_line_self_intersection", "cc_result", "cc_direction", "cc_found_tracks",
        "corr_result", "corr_direction", "corr_inappropriate", "corr_too_large"},
       "wheel line self-intersection detected"},
      {"auto, indeterminate Hough", WI_METHOD_AUTO, 100, {{INAPPROPRIATE_METHOD}, false, 3, 1.0, true},
       {3, "CC", "1,1,0", 1.0, true, true},
       {"fht", "fht_result", "fht_line_self_intersection", "cc_result", "cc_direction", "cc_found_tracks"},
       "wheel count changed from 0 to 3", false},
      {"auto, too long, cc 1, re-Hough 2", WI_METHOD_AUTO, 400, {{2}, false, 1, 1.0, true},
       {2, "RFH", "1,1,0", 7.5, true, true},
       {"too_long_pass", "cc_result", "cc_direction", "cc_found_tracks", "re_fht"}, "Re-hough successful", false},
      {"auto, too long, cc 1, re-Hough fails", WI_METHOD_AUTO, 400, {{3}, false, 1, 1.0, true},
       {1, "CC", "1,1,0", 7.5, true, true}, {"too_long_pass", "cc_result", "cc_direction", "cc_found_tracks", "re_fht"},
       "Trying to re-hough wheel lines", false},
      {"auto, far too long, cc 1", WI_METHOD_AUTO, 800, {{}, false, 1, -1.0, true},
       {1, "CC", "0,1,0", -1.0, false, true}, {"too_long_pass", "cc_result", "cc_direction", "cc_found_tracks"}, "",
       false},
      {"auto, cc 0 without tracks", WI_METHOD_AUTO, 400, {{}, false, 0, 1.0, false}, {0, "UNK", "0,1,0", 1.0, false, false},
       {"too_long_pass", "cc_result", "cc_direction", "cc_found_tracks"}, "", false},
      {"auto, cc 0 with tracks", WI_METHOD_AUTO, 400, {{}, false, 0, 1.0, true}, {0, "CC", "0,1,0", 1.0, false, true},
       {"too_long_pass", "cc_result", "cc_direction", "cc_found_tracks"},
       "Zero wheels, but tracks were found, so won't attempt recovery", false},
      {"fht-feedback, too long", WI_METHOD_FHT_FEEDBACK, 5000, {{5}}, {5, "FHT", "1,0,0", 7.5, true, true},
       {"too_long_pass", "fht", "fht_result", "fht_line_self_intersection"}},
      {"conncomp, 0 without tracks keeps CC", WI_METHOD_CONNCOMP, 100, {{}, false, 0, 1.0, false},
       {0, "CC", "0,1,0", 1.0, false, false}, {"cc_result", "cc_direction", "cc_found_tracks"}},
      {"corr", WI_METHOD_CORR, 100, {{}, false, 0, 1.0, false, 3, -1.0}, {3, "CRR", "0,0,1", -1.0, false, true},
       {"corr_result", "corr_direction", "corr_inappropriate", "corr_too_large"}},
      {"corr, direction 0", WI_METHOD_CORR, 100, {{}, false, 0, 1.0, false, 3, 0.0}, {0, "CRR", "0,0,1", 0.0, false, true},
       {"corr_result", "corr_direction", "corr_inappropriate", "corr_too_large"}},
      {"corr, too large", WI_METHOD_CORR, 100, {{}, false, 0, 1.0, false, 3, 0.0, true, true},
       {4, "CRR", "0,0,1", 0.0, false, false}, {"corr_result", "corr_direction", "corr_inappropriate", "corr_too_large"}},
      {"auto-new, Hough usable", WI_METHOD_AUTO_NEW, 100, {{4}, false, 0, 1.0, false, 3, -1.0},
       {4, "FHT", "1,0,1", 7.5, true, true},
       {"fht", "fht_result", "fht_line_self_intersection", "corr_result", "corr_direction", "corr_inappropriate",
        "corr_too_large"}},
      {"auto-new, Hough 0", WI_METHOD_AUTO_NEW, 100, {{0}, false, 0, 1.0, false, 2, -1.0},
       {2, "CRR", "1,0,1", -1.0, true, true},
       {"fht", "fht_result", "fht_line_self_intersection", "corr_result", "corr_direction", "corr_inappropriate",
        "corr_too_large"}},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, since the Hough counter is also the index into the scripted answers.
    Calls calls;
    const TrackSearches searches = Scripted(c.script, calls);
    GeneralWiParams general;
    CompositeWiParams composite;
    composite.method = c.method;
    composite.run_corr_in_parallel = c.runCorrInParallel;
    composite.use_corr_tracks = c.useCorrTracks;
    mxprops::PTree tree;
    const mxprops::PTree::Ref data = tree.root("test").getSubtree("vp.wheel-integrator");
    WheelIntegratorResult result;
    WheelTracks tracks = Points();  // a previous pass's tracks
    // Starts as an array on purpose: the key lookups below need an object, so the search has to
    // replace whatever value the caller left here.
    Json::Value narrative(Json::arrayValue);
    // Must be alive before the search runs, and is made anew for each row so that lines from
    // earlier rows cannot satisfy or spoil the log checks.
    tro_test::ScopedLogCapture log("WheelIntegrator");
    // Null images will do because the scripted searches ignore their image arguments.
    const int count = integrateWheelsComposite(nullptr, nullptr, result, tracks, data, general, composite,
                                               FhtWiParams{}, CcWiParams{}, CorrWiParams{}, RelPassInfo{0, c.passLength},
                                               50, narrative, searches);
    EXPECT_EQ(count, c.expected.count);
    EXPECT_STREQ(logicBranchShortCode(result.logicBranch), c.expected.branch.c_str());
    EXPECT_EQ(Ran(calls), c.expected.ran);
    // Exact comparison is fine here: 7.5, 1, -1 and 0 have exact double values and are passed on
    // without arithmetic.
    EXPECT_EQ(result.speedPxPerFrame, c.expected.speed);
    EXPECT_EQ(data.get<int>("wheel-count"), c.expected.count);
    EXPECT_EQ(data.get<int>("logic-branch"), result.logicBranch);
    EXPECT_EQ(data.get<bool>("tried-fht"), c.expected.triedFht);
    EXPECT_EQ(data.get<bool>("last-pass-has-tracks"), c.expected.hasTracks);
    EXPECT_EQ(narrative["wheel_count"].asInt(), c.expected.count);
    EXPECT_EQ(narrative["logic_branch"].asString(), c.expected.branch);
    EXPECT_EQ(narrative["tried_fht"].asBool(), c.expected.triedFht);
    EXPECT_EQ(narrative["has_tracks"].asBool(), c.expected.hasTracks);
    // Asks isMember first because operator[] on a non-const Json::Value adds a missing key as
    // null, which would upset the member list compared below. False is expected even in rows where
    // the script sets ccFound.
    if (narrative.isMember("cc_found_tracks")) {
      EXPECT_FALSE(narrative["cc_found_tracks"].asBool());
    }
    std::vector<std::string> keys = c.keys;
    // These keys are expected in every row. The last one depends on the form of the tracks the
    // search returned, so it is chosen after the call.
    for (const char* always : {"fht_inappropriate", "wheel_count", "logic_branch", "tried_fht", "has_tracks",
                               tracks.uniform ? "uniform_tracks" : "nonuniform_tracks"})
      keys.push_back(always);
    // The mismatch key is tolerated here, not required; CcAndCorrMismatchWarning checks when it is
    // set.
    if (narrative.isMember("cc_corr_results_mismatch")) keys.push_back("cc_corr_results_mismatch");
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> members = narrative.getMemberNames();
    std::sort(members.begin(), members.end());
    // Both lists are sorted, so order does not matter, but a missing key or an extra one fails the
    // row.
    EXPECT_EQ(members, keys);
    if (!c.debugLine.empty()) {
      // Only membership is tested, so a row may log other DEBUG lines as well.
      const std::vector<std::string> debug = log.messages(mxlog::DEBUG);
      EXPECT_NE(std::find(debug.begin(), debug.end(), c.debugLine), debug.end()) << c.debugLine;
    }
    const std::vector<std::string> warnings = log.messages(mxlog::WARNING);
    const bool unsupported = c.expected.branch == "UNK";
    // Counted rather than searched for, so the warning must appear exactly once in the UNK row and
    // not at all in the others.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Falled into the unsupported WheelFill branch; will do nothing"),
              unsupported ? 1 : 0);
  }
}

TEST(CompositeSearch, CcAndCorrMismatchWarning) {
  // The counts agree at 2 and only the directions differ, so the warning must come from comparing
  // speeds too. The empty Hough list fits the pass length of 400, where cc goes first and its
  // count of 2 needs no retry.
  Script script{{}, false, 2, 1.0, true, 2, -1.0};
  // A value without a short decimal form pins the number format of the log line: six significant
  // digits, 0.333333.
  script.ccDirection = 1.0 / 3.0;
  Calls calls;
  CompositeWiParams composite;
  composite.method = WI_METHOD_CONNCOMP;  // the comparison belongs to auto only
  composite.method = WI_METHOD_AUTO;
  mxprops::PTree tree;
  WheelIntegratorResult result;
  WheelTracks tracks;
  Json::Value narrative;
  tro_test::ScopedLogCapture log("WheelIntegrator");
  EXPECT_EQ(integrateWheelsComposite(nullptr, nullptr, result, tracks, tree.root("t"), GeneralWiParams{}, composite,
                                     FhtWiParams{}, CcWiParams{}, CorrWiParams{}, RelPassInfo{0, 400}, 50, narrative,
                                     Scripted(script, calls)),
            2);
  // Comparing the whole list also proves that no other warning was logged.
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{
                "Cc and corr results mismatch: cc result = 2, speed = 0.333333, corr result = 2, speed = -1"});
  EXPECT_TRUE(narrative["cc_corr_results_mismatch"].asBool());
  // On a mismatch the cc result still wins.
  EXPECT_STREQ(logicBranchShortCode(result.logicBranch), "CC");
}

TEST(CompositeSearch, AutoNewTakesTheCorrelationTracksWhenAsked) {
  for (bool use : {false, true}) {
    // Hough and correlation both answer 4, so the count cannot show which one was used; the speed
    // and the tracks can.
    Script script{{4}, false, 0, 1.0, false, 4, -1.0};
    Calls calls;
    CompositeWiParams composite;
    composite.method = WI_METHOD_AUTO_NEW;
    composite.use_corr_tracks = use;
    mxprops::PTree tree;
    WheelIntegratorResult result;
    WheelTracks tracks;
    Json::Value narrative;
    EXPECT_EQ(integrateWheelsComposite(nullptr, nullptr, result, tracks, tree.root("t"), GeneralWiParams{}, composite,
                                       FhtWiParams{}, CcWiParams{}, CorrWiParams{}, RelPassInfo{0, 100}, 50, narrative,
                                       Scripted(script, calls)),
              4);
    // The speed stays the Hough one in both rounds: use_corr_tracks swaps the tracks alone.
    EXPECT_EQ(result.speedPxPerFrame, 7.5);
    EXPECT_EQ(tracks.uniform, !use);
    if (use) {
      EXPECT_EQ(tracks.tracks.at(0).points.at(0).x, 99);
    }
  }
}

TEST(CompositeSearch, SavedTracksInBothForms) {
  struct Case {
    int method;
    Script script;
    std::string saved;
  };
  // The expected text is exact. Object keys come out in alphabetical order whatever the order of
  // writing, and the scores are binary fractions, so they print short.
  const std::vector<Case> cases = {
      {WI_METHOD_FHT_FEEDBACK, {{2}},
       R"({"uniform_tracks":[{"deltaT":50,"distance":100,"score":1.5,"t0":10},{"deltaT":50,"distance":100,"score":2.5,"t0":30}]})"},
      {WI_METHOD_CONNCOMP, {{}, false, 1, 1.0, true},
       R"({"nonuniform_tracks":[[{"score":0.5,"t":4,"wheelNo":0,"x":3},{"score":0.25,"t":6,"wheelNo":0,"x":5}]]})"},
      // A Hough search that ends early leaves no tracks: the previous pass's do not survive.
      {WI_METHOD_FHT_FEEDBACK, {{-4}}, R"({"uniform_tracks":[]})"},
  };
  for (const Case& c : cases) {
    Calls calls;
    CompositeWiParams composite;
    composite.method = c.method;
    mxprops::PTree tree;
    WheelIntegratorResult result;
    // Seeded with point tracks, so the early-ending Hough case can show that they are dropped: it
    // expects an empty uniform list, not these points.
    WheelTracks tracks = Points();
    Json::Value narrative;
    integrateWheelsComposite(nullptr, nullptr, result, tracks, tree.root("t"), GeneralWiParams{}, composite,
                             FhtWiParams{}, CcWiParams{}, CorrWiParams{}, RelPassInfo{0, 100}, 50, narrative,
                             Scripted(c.script, calls));
    Json::Value saved(Json::objectValue);
    // Copies just the track keys, so other narrative entries do not affect the text comparison.
    for (const char* key : {"uniform_tracks", "nonuniform_tracks"})
      if (narrative.isMember(key)) saved[key] = narrative[key];
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put everything on one line without spaces, as the
    // expected strings are written.
    writer["indentation"] = "";
    EXPECT_EQ(Json::writeString(writer, saved), c.saved);
    composite.save_tracks = false;
    // Cleared so that track keys saved by the first run cannot be mistaken for output of the
    // second.
    narrative = Json::Value();
    // The counters are reset inside the argument list; otherwise the second Hough run would ask
    // for answer 1 of a one-answer script, and at() would throw.
    integrateWheelsComposite(nullptr, nullptr, result, tracks, tree.root("t"), GeneralWiParams{}, composite,
                             FhtWiParams{}, CcWiParams{}, CorrWiParams{}, RelPassInfo{0, 100}, 50, narrative,
                             Scripted(c.script, calls = Calls{}));
    EXPECT_FALSE(narrative.isMember("uniform_tracks") || narrative.isMember("nonuniform_tracks"));
  }
}

}  // namespace
