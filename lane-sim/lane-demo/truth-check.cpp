// truth-check: one rerazud's vehicle log against lane-movie's truth of the movie it ran over, as
// the lane's report pairs them (vehicles and passes in order, each pass within its window of a
// vehicle's exit). For a single camera run offline, where a pass's frame is the movie's frame.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lane-report/output-names.h"
#include "lane-report/pass-matching.h"
#include "lane-report/scene-truth.h"
#include "mxlog/mxlog.h"
#include "trostart/command-line.h"
#include "vehicle-log/vehicle-log.h"

namespace {

namespace fs = std::filesystem;
using lane_demo::LoggedPass;
using lane_demo::TruthVehicle;

const tro::command_line::Program kProgram{
    "truth-check",
    "usage: truth-check --truth FILE --class-table FILE --tree DIR\n"
    "       truth-check --help | -h | --version\n"
    "\n"
    "Compares the passes of one rerazud's vehicle log with the truth of the movie it ran over\n"
    "offline: per vehicle of the truth its class (the class table's for the vehicle) and its axles,\n"
    "and the passes no vehicle explains. Prints one line of the tally, then a line per vehicle that\n"
    "is not right and per extra pass.\n"
    "\n"
    "Options:\n"
    "  --truth FILE        lane-movie's truth document of the movie\n"
    "  --class-table FILE  the class table rerazud classified with (XML)\n"
    "  --tree DIR          rerazud's tree: the vehicle logs below DIR/output_dir\n"
    "  -h, --help          this help\n"
    "  --version           the program's version\n"
    "\n"
    "Exit status:\n"
    "  0    every vehicle right and no extra pass\n"
    "  1    a vehicle wrong or without a pass, an extra pass, or an input that does not read (named\n"
    "       on standard error)\n"
    "  2    a bad command line, named on standard error\n"
    "\n"
    "Files:\n"
    "  Reads the three inputs and DIR/output_dir/**/*_vehicles.xml; writes nothing.\n"};

// Keys are the option names with their dashes. check reads them with at(), so main must have
// filled in all three before it calls check.
struct Options {
  std::map<std::string, std::string> values;  // option -> value
};

std::string vehicleName(const TruthVehicle& v) {
  return "vehicle " + std::to_string(v.id) + " (" + v.kind + ", frames " + std::to_string(v.enterFrame) + " to " +
         std::to_string(v.exitFrame) + ")";
}

// A vehicle counts in right only when its class and its axles both agree with the truth;
// classRight and axlesRight count each on its own. A vehicle with class right and axles wrong thus
// adds to vehicles and classRight and gets a line, but does not add to right.
struct Tally {
  int vehicles = 0, right = 0, classRight = 0, axlesRight = 0, extra = 0;
  std::vector<std::string> lines;
};

// A null pass stands for a vehicle that nothing was matched to: it raises the total and no other
// count, so a missed vehicle lowers the class and axle shares as well.
void judgeVehicle(Tally& tally, const TruthVehicle& v, const LoggedPass* pass) {
  ++tally.vehicles;
  if (pass == nullptr) {
    tally.lines.push_back(vehicleName(v) + ": no pass in the vehicle log");
    return;
  }
  const bool classRight = pass->vehicleClass == v.vehicleClass, axlesRight = pass->wheels == v.axles;
  tally.classRight += classRight ? 1 : 0;
  tally.axlesRight += axlesRight ? 1 : 0;
  if (classRight && axlesRight) {
    ++tally.right;
    return;
  }
  tally.lines.push_back(vehicleName(v) + ": class " + std::to_string(pass->vehicleClass) + " (truth " +
                        std::to_string(v.vehicleClass) + "), axles " + std::to_string(pass->wheels) + " (truth " +
                        std::to_string(v.axles) + "), decided at frame " + std::to_string(pass->out));
}

// Works on indexes: exitFrames runs parallel to expected and passFrames to passes, so the matcher
// sees bare frame numbers and its answers lead back to the records. The pointers reach into truth
// and logged, which must outlive the call; the Tally returned holds only its own strings and
// counts.
Tally judge(const std::vector<TruthVehicle>& truth, const std::vector<LoggedPass>& logged, double fps) {
  const std::vector<const TruthVehicle*> expected = lane_demo::vehiclesInExitOrder(truth);
  std::vector<const LoggedPass*> passes;
  // Phantoms go before the matching, so that one can neither take a vehicle's place nor be counted
  // as an extra pass.
  for (const LoggedPass& p : logged)
    if (!p.phantom) passes.push_back(&p);
  std::vector<int> exitFrames, passFrames;
  for (const TruthVehicle* v : expected) exitFrames.push_back(v->exitFrame);
  for (const LoggedPass* p : passes) passFrames.push_back(p->out);
  // passOf has one entry per expected vehicle: the index of its pass in passes, or a negative
  // number for none.
  const std::vector<int> passOf = lane_demo::matchLoggedPasses(exitFrames, passFrames, lane_demo::matchWindowAt(fps));
  Tally tally;
  std::vector<bool> taken(passes.size(), false);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int k = passOf[i];
    if (k >= 0) taken[static_cast<std::size_t>(k)] = true;
    judgeVehicle(tally, *expected[i], k >= 0 ? passes[static_cast<std::size_t>(k)] : nullptr);
  }
  // What no vehicle took is extra. With three passes and passOf {0, 2}, taken ends as true, false,
  // true, and the pass at index 1 is reported.
  for (std::size_t k = 0; k < passes.size(); ++k) {
    if (taken[k]) continue;
    ++tally.extra;
    tally.lines.push_back("extra pass decided at frame " + std::to_string(passes[k]->out) + ": class " +
                          std::to_string(passes[k]->vehicleClass) + ", axles " + std::to_string(passes[k]->wheels));
  }
  return tally;
}

// The result is the program's exit status. Nine of ten right gives 1, ten of ten with one extra
// pass also gives 1, and no vehicles with no extra pass gives 0.
int report(const Tally& t) {
  std::printf("%d of %d vehicles right: class %d/%d, axles %d/%d", t.right, t.vehicles, t.classRight, t.vehicles,
              t.axlesRight, t.vehicles);
  if (t.extra > 0) std::printf("; %d extra pass%s", t.extra, t.extra == 1 ? "" : "es");
  std::printf("\n");
  for (const std::string& line : t.lines) std::printf("  %s\n", line.c_str());
  return t.right == t.vehicles && t.extra == 0 ? 0 : 1;
}

int check(const Options& o) {
  const fs::path truthPath = o.values.at("--truth");
  const double fps = lane_demo::readJsonDocument(truthPath, "truth")["fps"].asDouble();
  // Written as a negation so that a NaN is refused along with zero and negative rates. An absent
  // "fps" reads as 0 and ends here too, before the rate sets the matching window.
  if (!(fps > 0)) throw lane_demo::InputError("the truth " + truthPath.string() + " names no frame rate (\"fps\")");
  const std::vector<TruthVehicle> truth = lane_demo::readTruth(truthPath, o.values.at("--class-table"));
  const fs::path tree = o.values.at("--tree");
  if (!fs::is_directory(tree / "output_dir")) throw lane_demo::InputError("no output_dir in " + tree.string());
  // The logged passes are a temporary that lives until the whole expression ends, so judge may
  // point into it.
  return report(judge(truth, lane_demo::loggedPasses(lane_demo::outputFiles(tree, "_vehicles.xml")), fps));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Asked of each argument in turn, so a help or version question ends the program even when
    // required options are missing.
    if (const std::optional<int> status = tro::command_line::answerQuestion(kProgram, arg)) return *status;
    if (arg != "--truth" && arg != "--class-table" && arg != "--tree")
      return tro::command_line::refuse(kProgram, "unknown argument " + arg);
    if (i + 1 >= argc) return tro::command_line::refuse(kProgram, arg + " needs a value");
    // Steps over the value, so the loop does not take it for an option. An option given twice
    // keeps its last value.
    o.values[arg] = argv[++i];
  }
  for (const char* needed : {"--truth", "--class-table", "--tree"})
    if (o.values.count(needed) == 0) return tro::command_line::refuse(kProgram, std::string(needed) + " is missing");
  // The class table's reader logs what it loads; this program's own lines name what failed.
  mxlog::setConsoleLogEnabled(false);
  // An input that fails to read shares status 1 with a wrong vehicle; the line on standard error
  // tells them apart.
  try {
    return check(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "truth-check: %s\n", e.what());
    return 1;
  }
}
