/*
 * Pairs passes with the vehicles they belong to, by frame and by time, and picks the stream whose
 * lags fit a file. alignPasses and pairArrivalsWithDecided fill a table of best pairings and walk
 * it back from the end; pairs never cross, so both lists must be in order of time.
 * vehiclesOfArrivals joins the results: arrivals take the vehicle of their decided pass, and
 * unpaired ones are aligned by frame. In the pairings -1 means no partner.
 */
#include "lane-report/pass-matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace lane_demo {

namespace {

// A pairing's worth: more pairs first, then less distance between passes and their exits.
struct Worth {
  int pairs = 0;
  long distance = 0;
  // The smaller Worth is the worse one, so std::max picks the better: two pairs 30 frames apart in
  // all beat one pair at distance 0.
  bool operator<(const Worth& other) const {
    return pairs != other.pairs ? pairs < other.pairs : distance > other.distance;
  }
};

}  // namespace

std::vector<int> alignPasses(const std::vector<int>& passFrames, const std::vector<int>& exitFrames,
                             const std::vector<bool>& eligible, const MatchWindow& window) {
  const std::size_t np = passFrames.size(), nv = exitFrames.size();
  // best[i][j]: the best pairing of the first i passes with the first j vehicles.
  std::vector<std::vector<Worth>> best(np + 1, std::vector<Worth>(nv + 1));
  auto pairs = [&](std::size_t i, std::size_t j) {
    return j < eligible.size() && eligible[j] && window.holds(passFrames[i], exitFrames[j]);
  };
  for (std::size_t i = 1; i <= np; ++i)
    for (std::size_t j = 1; j <= nv; ++j) {
      // Leaving out this pass or this vehicle is the starting point; pairing them must do better
      // to replace it.
      Worth w = std::max(best[i - 1][j], best[i][j - 1]);
      if (pairs(i - 1, j - 1)) {
        Worth paired = best[i - 1][j - 1];
        ++paired.pairs;
        paired.distance += std::labs(static_cast<long>(passFrames[i - 1]) - exitFrames[j - 1]);
        w = std::max(w, paired);
      }
      best[i][j] = w;
    }
  std::vector<int> vehicleOf(np, -1);
  for (std::size_t i = np, j = nv; i > 0 && j > 0;) {
    if (pairs(i - 1, j - 1)) {
      Worth paired = best[i - 1][j - 1];
      ++paired.pairs;
      paired.distance += std::labs(static_cast<long>(passFrames[i - 1]) - exitFrames[j - 1]);
      // Neither is less, so this pairing reaches the optimum. It is tried before stepping back, so
      // a single pass at frame 100 between exits at 90 and 110 takes 110 if both are eligible and
      // in the window.
      if (!(paired < best[i][j]) && !(best[i][j] < paired)) {
        vehicleOf[i - 1] = static_cast<int>(j - 1);
        --i;
        --j;
        continue;
      }
    }
    // Not paired here: step back over whichever side the best came from.
    if (!(best[i - 1][j] < best[i][j])) --i;
    else --j;
  }
  return vehicleOf;
}

MatchWindow matchWindowAt(double fps) {
  // One second and three seconds in whole frames: 40 and 120 at 40 fps.
  return {static_cast<int>(std::lround(1.0 * fps)), static_cast<int>(std::lround(3.0 * fps))};
}

std::vector<int> matchLoggedPasses(const std::vector<int>& exitFrames, const std::vector<int>& loggedFrames,
                                   const MatchWindow& window) {
  const std::vector<int> vehicleOf =
      alignPasses(loggedFrames, exitFrames, std::vector<bool>(exitFrames.size(), true), window);
  std::vector<int> loggedOf(exitFrames.size(), -1);
  // Turns the result round, from the exit of each logged pass to the logged pass of each exit.
  for (std::size_t k = 0; k < vehicleOf.size(); ++k)
    if (vehicleOf[k] >= 0) loggedOf[static_cast<std::size_t>(vehicleOf[k])] = static_cast<int>(k);
  return loggedOf;
}

namespace {

// A pairing of arrivals with decisions: more pairs first, then more pairs that agree, then less
// delay in all.
struct Pairing {
  int pairs = 0, agreeing = 0;
  std::int64_t delayNs = 0;
  bool operator<(const Pairing& other) const {
    if (pairs != other.pairs) return pairs < other.pairs;
    if (agreeing != other.agreeing) return agreeing < other.agreeing;
    return delayNs > other.delayNs;
  }
  bool operator==(const Pairing& other) const {
    return pairs == other.pairs && agreeing == other.agreeing && delayNs == other.delayNs;
  }
};

}  // namespace

std::vector<int> pairArrivalsWithDecided(const std::vector<PassRecord>& arrivals, const std::vector<PassRecord>& decided,
                                         const DelayTolerance& tolerance) {
  const std::size_t na = arrivals.size(), nd = decided.size();
  auto pairs = [&](std::size_t a, std::size_t d) {
    const std::int64_t delay = arrivals[a].ns - decided[d].ns;
    // A decided pass without a known time cannot be paired. An arrival up to earlyNs before its
    // decision is still accepted.
    return decided[d].timeKnown && delay >= -tolerance.earlyNs && delay <= tolerance.lateNs;
  };
  auto paired = [&](const Pairing& before, std::size_t a, std::size_t d) {
    Pairing p = before;
    ++p.pairs;
    // A differing class or wheel count does not forbid the pair; agreement only decides between
    // pairings with equally many pairs.
    p.agreeing += arrivals[a].vehicleClass == decided[d].vehicleClass && arrivals[a].wheels == decided[d].wheels;
    // An early arrival counts as no delay, so it cannot offset the delay of another pair.
    p.delayNs += std::max<std::int64_t>(0, arrivals[a].ns - decided[d].ns);
    return p;
  };
  std::vector<std::vector<Pairing>> best(na + 1, std::vector<Pairing>(nd + 1));
  for (std::size_t i = 1; i <= na; ++i)
    for (std::size_t j = 1; j <= nd; ++j) {
      Pairing w = std::max(best[i - 1][j], best[i][j - 1]);
      if (pairs(i - 1, j - 1)) w = std::max(w, paired(best[i - 1][j - 1], i - 1, j - 1));
      best[i][j] = w;
    }
  std::vector<int> decidedOf(na, -1);
  for (std::size_t i = na, j = nd; i > 0 && j > 0;) {
    // The same function filled the table, so an exact match shows that this pair can end a best
    // pairing.
    if (pairs(i - 1, j - 1) && paired(best[i - 1][j - 1], i - 1, j - 1) == best[i][j]) {
      decidedOf[i - 1] = static_cast<int>(j - 1);
      --i;
      --j;
    } else if (best[i - 1][j] == best[i][j]) {
      --i;
    } else {
      --j;
    }
  }
  return decidedOf;
}

std::vector<int> vehiclesOfArrivals(const std::vector<int>& decidedOf, const std::vector<int>& vehicleOfDecided,
                                    const std::vector<int>& arrivalFrames, const std::vector<int>& exitFrames,
                                    const std::vector<bool>& eligible, const MatchWindow& window) {
  std::vector<int> vehicleOf(decidedOf.size(), -1);
  std::vector<bool> free = eligible;
  free.resize(exitFrames.size(), false);
  // A vehicle the core decided a pass for is that pass's, reported or not.
  for (const int vehicle : vehicleOfDecided)
    if (vehicle >= 0 && static_cast<std::size_t>(vehicle) < free.size()) free[static_cast<std::size_t>(vehicle)] = false;
  std::vector<std::size_t> unlogged;
  std::vector<int> unloggedFrames;
  for (std::size_t p = 0; p < decidedOf.size(); ++p) {
    const int d = decidedOf[p];
    if (d >= 0) {
      // An arrival whose decided pass has no vehicle stays at -1 and does not go to the fallback
      // by frame.
      if (static_cast<std::size_t>(d) < vehicleOfDecided.size()) vehicleOf[p] = vehicleOfDecided[static_cast<std::size_t>(d)];
    } else if (p < arrivalFrames.size()) {
      unlogged.push_back(p);
      unloggedFrames.push_back(arrivalFrames[p]);
    }
  }
  const std::vector<int> fallback = alignPasses(unloggedFrames, exitFrames, free, window);
  for (std::size_t k = 0; k < unlogged.size(); ++k) vehicleOf[unlogged[k]] = fallback[k];
  return vehicleOf;
}

int streamOfFile(int counted, const std::vector<std::vector<std::optional<std::int64_t>>>& lagsNs, std::int64_t slackNs,
                 std::int64_t maxLagNs) {
  // The lags in all on a stream, or nothing when one is not plausible there.
  auto total = [&](std::size_t stream) -> std::optional<std::int64_t> {
    std::int64_t sum = 0;
    for (const std::optional<std::int64_t>& lag : lagsNs[stream]) {
      // One implausible lag rules out the whole stream. With slack 5 and limit 100, lags of -3 and
      // 20 total 20, while a lag of -6 or 101 gives nothing.
      if (!lag || *lag < -slackNs || *lag > maxLagNs) return std::nullopt;
      sum += std::max<std::int64_t>(0, *lag);
    }
    return sum;
  };
  if (counted >= 0 && static_cast<std::size_t>(counted) < lagsNs.size() && total(static_cast<std::size_t>(counted)))
    return counted;
  // The counted stream was kept above if plausible, even when another has less lag, and it also
  // stands when none is plausible. On equal totals the lower stream wins.
  int best = counted;
  std::optional<std::int64_t> least;
  for (std::size_t stream = 0; stream < lagsNs.size(); ++stream)
    if (const std::optional<std::int64_t> sum = total(stream); sum && (!least || *sum < *least)) {
      least = sum;
      best = static_cast<int>(stream);
    }
  return best;
}

int lastFrameBy(const std::map<int, std::int64_t>& times, std::int64_t ns) {
  int last = -1;
  // The whole map is searched, since the times are not assumed to rise with the frame number.
  for (const auto& [frame, at] : times)
    if (at <= ns) last = std::max(last, frame);
  return last;
}

}  // namespace lane_demo
