/*
 * Checks how passes are paired with vehicles, first by frame numbers in a window around the exit
 * frame, then by decision and arrival times, and last through the decisions with the window as a
 * fallback. Two further tests cover what those pairings start from: which stream a vehicle log
 * file belongs to, and which frame was the last one captured at a given time. Pairings come back
 * as vectors of indices, with -1 where there is no partner.
 */
#include "lane-report/pass-matching.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lane_demo {
namespace {

// A quarter of a second early and three seconds late at 40 fps.
constexpr MatchWindow kWindow{10, 120};

TEST(PassMatching, EachVehicleTakesTheLoggedPassInItsWindowThatPairsBest) {
  struct Case {
    const char* what;
    // Here expected has one entry per exit, an index into logged.
    std::vector<int> exits, logged, expected;
  };
  // An exit at frame 100 has the window 90 to 220, both ends included, so 90 pairs and 221 does
  // not. For the exit at 900 the window starts at 890, and 889 misses it by one frame. With exits
  // 100 and 102, the pass at 103 goes to the second, 1 frame away against 3.
  const std::vector<Case> cases = {
      {"the window's ends belong to it", {100, 500, 900}, {90, 620, 889}, {0, 1, -1}},
      {"beyond the late end", {100}, {221}, {-1}},
      {"close vehicles each get their own pass", {100, 104, 108}, {101, 106, 109}, {0, 1, 2}},
      {"a pass goes to one vehicle, the closest", {100, 102}, {103}, {-1, 0}},
      {"a pass out of every window is left", {100, 800}, {400, 805}, {-1, 1}},
      {"no pass in the log", {100, 200}, {}, {-1, -1}},
      {"a later stream's passes after the first one's", {100, 3000}, {104, 3010}, {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(matchLoggedPasses(c.exits, c.logged, kWindow), c.expected) << c.what;
}

TEST(PassMatching, PassesAndVehiclesPairInOrderMostPairsThenClosest) {
  struct Case {
    const char* what;
    std::vector<int> passes, exits;
    std::vector<bool> eligible;
    // The other way round from the test above: one entry per pass, an index into exits.
    std::vector<int> expected;
  };
  // In the case where orders are kept, 205 could pair with 200 and 150 with 100, but the two pairs
  // would cross. One pair is left to choose, and 205 with 200 wins, being 5 frames apart against
  // 50.
  const std::vector<Case> cases = {
      {"each pass in its vehicle's window", {98, 210, 305}, {100, 200, 300}, {true, true, true}, {0, 1, 2}},
      {"a vehicle without a pass leaves the next one's alone", {128}, {100, 130}, {true, true}, {1}},
      {"early, but within the window", {90}, {100}, {true}, {0}},
      {"too early", {89}, {100}, {true}, {-1}},
      {"three seconds late", {220}, {100}, {true}, {0}},
      {"later than three seconds", {221}, {100}, {true}, {-1}},
      {"a vehicle that may not be paired takes nothing", {101}, {100, 110}, {false, true}, {1}},
      {"nothing eligible", {101}, {100, 110}, {false, false}, {-1}},
      {"orders are kept: a pass cannot go back to an earlier vehicle", {205, 150}, {100, 200}, {true, true}, {1, -1}},
      {"of a vehicle's two passes the closer pairs, the other is extra", {90, 102, 405}, {100, 400}, {true, true}, {-1, 0, 1}},
      {"more pairs beat closeness", {105, 150}, {100, 140}, {true, true}, {0, 1}},
      {"no vehicle", {100}, {}, {}, {-1}},
  };
  for (const Case& c : cases) EXPECT_EQ(alignPasses(c.passes, c.exits, c.eligible, kWindow), c.expected) << c.what;
}

// Seconds on the clock of both records.
PassRecord At(double s, int vehicleClass = 1, int wheels = 2, bool timeKnown = true) {
  // The cast drops any fraction of a nanosecond. A record with timeKnown false still carries its
  // seconds, so the flag alone must keep it from pairing.
  return {static_cast<std::int64_t>(s * 1e9), vehicleClass, wheels, timeKnown};
}

TEST(PassMatching, EachPassInfoPairsWithItsOwnDecisionHoweverLateWithinTheTolerance) {
  // A tenth of a second for the clocks, a minute of delay.
  constexpr DelayTolerance kTolerance{100000000, 60000000000};
  struct Case {
    const char* what;
    std::vector<PassRecord> decided, arrivals;
    // One entry per arrival, an index into decided.
    std::vector<int> expected;
  };
  // An arrival may come from 0.1 s before its decision to 60 s after it: 9.95 pairs with 10, while
  // 9.8 and 70.5 do not. In the burst all three arrivals are nearest to the decision at 14, yet
  // order and the number of pairs give 0, 1, 2. Class and wheels count too: the arrival at 11.3
  // with class 2 and 3 wheels takes decision 1 and leaves decision 0 unpaired.
  const std::vector<Case> cases = {
      {"on time", {At(10), At(20), At(30)}, {At(10.2), At(20.2), At(30.2)}, {0, 1, 2}},
      {"held up 5 s by a dispatcher stopped: still its own pass",
       {At(10), At(20), At(30), At(40)}, {At(10.2), At(20.2), At(35.5), At(40.2)}, {0, 1, 2, 3}},
      {"a burst after an outage keeps the order", {At(10), At(12), At(14)}, {At(20), At(20.1), At(20.2)}, {0, 1, 2}},
      {"not before its decision, beyond the clocks' slack", {At(10)}, {At(9.8)}, {-1}},
      {"within the clocks' slack", {At(10)}, {At(9.95)}, {0}},
      {"beyond the tolerance", {At(10)}, {At(70.5)}, {-1}},
      {"a decision never reported leaves the next pass its own",
       {At(10, 1, 2), At(11, 2, 3), At(12, 1, 2)}, {At(11.3, 2, 3), At(12.2, 1, 2)}, {1, 2}},
      {"a decision of unknown time pairs with nothing", {At(10, 1, 2, false), At(12)}, {At(12.1)}, {1}},
      {"a pass the vehicle log lacks pairs with nothing", {At(10)}, {At(10.1), At(15)}, {0, -1}},
      {"alike otherwise, the shorter delay", {At(10), At(11)}, {At(11.2)}, {1}},
      {"no decision", {}, {At(1)}, {-1}},
  };
  // Arrivals go first here although the struct lists decided first. Both have the same type, so
  // swapping them would still compile.
  for (const Case& c : cases) EXPECT_EQ(pairArrivalsWithDecided(c.arrivals, c.decided, kTolerance), c.expected) << c.what;
}

TEST(PassMatching, APassInfoBelongsToTheVehicleOfItsDecisionOrElseToItsArrivalWindow) {
  struct Case {
    const char* what;
    // decidedOf holds a decision index per arrival and vehicleOfDecided a vehicle index per
    // decision, so the vehicle is found in two steps; -1 ends the chain in either.
    std::vector<int> decidedOf, vehicleOfDecided, arrivalFrames, exitFrames;
    std::vector<bool> eligible;
    std::vector<int> expected;
  };
  // In the first case frame 900 lies far past 320, the end of the window for exit 200, and the
  // decision still leads to vehicle 1. Without a decision, frame 205 fits only the window of exit
  // 200, 190 to 320, and gets -1 when that vehicle is taken or not eligible.
  const std::vector<Case> cases = {
      {"through the decisions, however late it arrived", {0, 1}, {0, 1}, {150, 900}, {100, 200}, {true, true}, {0, 1}},
      {"a decision of no vehicle makes an extra pass", {0, 1}, {0, -1}, {101, 300}, {100, 500}, {true, true}, {0, -1}},
      {"a pass the log lacks takes the window's free vehicle", {-1}, {0}, {205}, {50, 200}, {true, true}, {1}},
      {"not a vehicle another decision took", {-1}, {1}, {205}, {50, 200}, {true, true}, {-1}},
      {"nor one that may not be paired", {-1}, {}, {205}, {50, 200}, {true, false}, {-1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vehiclesOfArrivals(c.decidedOf, c.vehicleOfDecided, c.arrivalFrames, c.exitFrames, c.eligible, kWindow),
              c.expected)
        << c.what;
}

TEST(PassMatching, AVehicleLogFileBelongsToTheStreamWhereItsPassesWereDecidedJustAfterTheirFrames) {
  constexpr std::int64_t kMs = 1000000;
  const std::optional<std::int64_t> none;
  struct Case {
    const char* what;
    int counted;
    std::vector<std::vector<std::optional<std::int64_t>>> lags;  // per stream, per pass
    int expected;
  };
  // The counted stream is kept whenever it fits, even if another has smaller lags: in the first
  // case stream 1 with 30 and 26 ms stays ahead of stream 2 with 5 and 1 ms. The least lag decides
  // only after the counted one has failed, and a single missing frame is enough to rule a stream
  // out.
  const std::vector<Case> cases = {
      {"the counted stream fits", 1, {{-50000 * kMs, -49000 * kMs}, {30 * kMs, 26 * kMs}, {5 * kMs, 1 * kMs}}, 1},
      // The file of the core killed before its period ended was never written: the restarted
      // core's file is counted first, its passes were decided on the second stream.
      {"a file missing before it", 0, {{49000 * kMs, 50000 * kMs}, {25 * kMs, 30 * kMs}}, 1},
      {"a frame the stream never had", 0, {{none, 20 * kMs}, {25 * kMs, 30 * kMs}}, 1},
      {"decided before its frame was captured, beyond the clocks' slack", 0, {{-150 * kMs}, {40 * kMs}}, 1},
      {"within the clocks' slack", 0, {{-50 * kMs}, {40 * kMs}}, 0},
      {"of several that fit, the least lag", 3, {{5000 * kMs}, {900 * kMs}, {30 * kMs}, {none}}, 2},
      {"none fits: the counted one", 1, {{9000 * kMs}, {none}}, 1},
      {"no pass with a decision time: the counted one", 1, {{}, {}}, 1},
  };
  // A lag fits from 100 ms before the frame's capture to 2000 ms after it, so -50 ms passes while
  // -150 and 9000 ms do not.
  for (const Case& c : cases)
    EXPECT_EQ(streamOfFile(c.counted, c.lags, 100 * kMs, 2000 * kMs), c.expected) << c.what;
}

TEST(PassMatching, TheArrivalFrameIsTheLastOneCapturedByThen) {
  // Frame 3 is left out to show that the result is a frame number and not a position: 4999 gives
  // 2, and 9000 gives 4. A time equal to a capture counts as captured, and one before the first
  // frame gives -1.
  const std::map<int, std::int64_t> times = {{0, 1000}, {1, 2000}, {2, 3000}, {4, 5000}};
  struct Case {
    std::int64_t ns;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{999, -1}, {1000, 0}, {2500, 1}, {4999, 2}, {9000, 4}})
    EXPECT_EQ(lastFrameBy(times, c.ns), c.expected) << c.ns;
}

}  // namespace
}  // namespace lane_demo
