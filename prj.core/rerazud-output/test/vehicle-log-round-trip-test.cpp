// Round trip of seeded random vehicles through the vehicle log file: every field read back equal
// (pass length to six decimals, heights to three, texts after the XML-safe replacement), the
// others unset; every file accepted by xmllint and by Python's ElementTree, whose attributes equal
// a Python re-derivation of the attribute table from the vehicle's fields; the look-ups against a
// linear scan.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "rerazud-output/vehicle-log.h"
#include "test-support/temp-dir.h"

namespace {

using tro::Vehicle;
namespace pt = boost::posix_time;

// Source of test vehicles with a fixed seed, so a failing run repeats with the same data. Every
// helper draws from the one generator, so adding, removing or moving a draw changes all the values
// that come after it. The helpers lean on special values because the attribute conditions turn on
// them.
struct RandomVehicles {
  std::mt19937 rng{9215};

  // Four of the six cases give the limits of int, -1 and 0, the values on which the conditions `>=
  // 0`, `> 0` and "not zero" decide. The rest give -1000 to 999, so both signs stay common.
  int anyInt() {
    switch (rng() % 6) {
      case 0: return INT_MIN;
      case 1: return INT_MAX;
      case 2: return -1;
      case 3: return 0;
      default: return static_cast<int>(rng() % 2000) - 1000;
    }
  }
  // Covers NaN, both infinities, one tiny value and finite values of either sign whose size runs
  // from zero to about 4.3e9, since a 32-bit draw is divided by up to 2 to the power 39.
  double anyReal() {
    switch (rng() % 6) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return (rng() % 2 ? 1 : -1) * std::numeric_limits<double>::infinity();
      // Below the 0.00001 limit, so as a height or a speed it must be left out, while as a pass
      // length it is still written, as 0.000005.
      case 2: return 0.000005;
      default: return std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 40)) * (rng() % 2 ? 1 : -1);
    }
  }
  // Joins none to seven pieces, so the empty text occurs too. No piece starts with a UTF-8
  // continuation byte, so the cut-off sequence can never be completed by its neighbour and stays
  // invalid in every combination.
  std::string anyText() {
    // The pieces are chosen for what XML does with them: markup characters, a ready-made `&amp;`
    // that must not be unescaped twice, and tab, line feed and carriage return, which a parser
    // would normalise in an attribute unless written as references. Others cannot stand in XML at
    // all: a control character, a lone 0xff, a cut-off sequence, an encoded surrogate and U+FFFE.
    static const std::vector<std::string> pieces = {"a", "Z", " ", "<", ">", "&", "\"", "'", "\xc3\xa9", "\xe2\x82\xac",
                                                    "\xf0\x9f\x9a\x97", "\x01", "\t", "\n", "\r", "\x7f", "\xff",
                                                    "\xe2\x82", "\xed\xa0\x80", "\xef\xbf\xbe", "]]>", "&amp;"};
    std::string out;
    for (unsigned n = rng() % 8; n > 0; --n) out += pieces[rng() % pieces.size()];
    return out;
  }
  // Indeterminate is a third outcome of its own: the attribute is then left out, while false is
  // written as 0.
  boost::logic::tribool anyTribool() {
    const unsigned r = rng() % 3;
    return r == 0 ? boost::logic::tribool(boost::logic::indeterminate) : boost::logic::tribool(r == 1);
  }
  std::optional<ruvo::TPoint<int>> anyPoint() {
    if (rng() % 2) return std::nullopt;
    return ruvo::TPoint<int>{anyInt(), anyInt()};
  }
  // A third of the times are unset. The years run from 1400 to 9999, the range a boost date
  // accepts, and the day stops at 28 so that it exists in every month; a 30 February would throw
  // here.
  pt::ptime anyTime() {
    if (rng() % 3 == 0) return pt::ptime();
    const boost::gregorian::date day(static_cast<unsigned short>(1400 + rng() % 8600),
                                     static_cast<unsigned short>(1 + rng() % 12), static_cast<unsigned short>(1 + rng() % 28));
    // Half of the times get no fraction on purpose, because the written text has a fractional part
    // only when the microseconds are not zero.
    return pt::ptime(day, pt::seconds(rng() % 86400) + pt::microseconds(rng() % 2 ? 0 : rng() % 1000000));
  }

  // The frame range comes from the caller, since the vehicles of a log must be ascending and
  // apart, which a single random vehicle cannot ensure. All else is drawn independently, so
  // combinations that make no sense together, such as a pre-out frame far outside the range, must
  // survive the file as well.
  Vehicle make(int in, int out) {
    Vehicle v;
    v.frameIn = in;
    v.frameOut = out;
    v.framePreOut = anyInt();
    v.absFrameIn = anyInt();
    v.absFrameOut = anyInt();
    v.type = anyInt();
    v.wheels = anyInt();
    v.wiWheels = anyInt();
    v.bikeScore = anyInt();
    // Gives -1 to 3: 0 is unset, 1 and 2 are the two directions, and -1 and 3 are written as
    // ERROR.
    v.enterDir = static_cast<int>(rng() % 5) - 1;
    v.exitDir = static_cast<int>(rng() % 5) - 1;
    v.passLength = anyReal();
    v.uuid = anyText();
    v.wiLogicBranch = anyInt();
    v.topBound = anyPoint();
    v.trueTopBound = anyPoint();
    v.faTopBound = anyPoint();
    v.topBoundMarginal = rng() % 2;
    v.faTopBoundMarginal = rng() % 2;
    v.bottomBound = anyPoint();
    v.unchangedTopBound = anyPoint();
    v.unchangedTrueTopBound = anyPoint();
    v.unchangedFaTopBound = anyPoint();
    v.unchangedBottomBound = anyPoint();
    v.faHeightFrameNo = anyInt();
    v.topHeightFrameNo = anyInt();
    v.marginalType = anyInt();
    v.hasInductionLoop = anyTribool();
    v.hasShield = anyTribool();
    v.hasGoodShield = anyTribool();
    v.heightM = anyReal();
    v.faHeightM = anyReal();
    v.yTopClass12BoundaryPx = anyInt();
    v.yFaTopClass12BoundaryPx = anyInt();
    v.shieldCellHeightPx = anyInt();
    v.speedPxPerFrame = anyReal();
    v.speedKMH = anyReal();
    v.enterTime = anyTime();
    v.leaveTime = anyTime();
    v.comment = rng() % 2 ? anyText() : std::string();
    // Up to three labels; equal texts fall together in the set, so a vehicle may end up with fewer
    // than were drawn.
    for (unsigned n = rng() % 4; n > 0; --n) v.labels.insert(anyText());
    return v;
  }
};

// Takes the value through its decimal text, as the file does, so the expectation carries the same
// rounding: 1.23456 with three decimals gives 1.235. The buffer holds even the largest double,
// which has 309 digits before the point. Callers pass finite values.
double rounded(int decimals, double value) {
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::strtod(text, nullptr);
}

// What loading gives back for `v`, from the table's conditions.
Vehicle expectedBack(const Vehicle& v) {
  // Starts from a default vehicle and copies only what a load restores. The absolute frames,
  // wiWheels and both speeds are written to the file but not copied here, so the test demands that
  // they come back unset.
  Vehicle e;
  // Receives the second argument of xmlSafeText, which has no bearing on the comparison.
  bool ignored = false;
  e.frameIn = v.frameIn;
  e.frameOut = v.frameOut;
  e.type = v.type;
  e.wheels = v.wheels;
  // A negative number has no attribute, so the loaded vehicle must keep the default and not, say,
  // INT_MIN.
  if (v.framePreOut >= 0) e.framePreOut = v.framePreOut;
  if (v.bikeScore >= 0) e.bikeScore = v.bikeScore;
  // Anything but 1 or 2 comes back as 0: -1 and 3 are in the file as ERROR, which does not say
  // which number it was.
  auto direction = [](int d) { return d == 1 || d == 2 ? d : 0; };
  e.enterDir = direction(v.enterDir);
  e.exitDir = direction(v.exitDir);
  if (std::isfinite(v.passLength)) e.passLength = rounded(6, v.passLength);
  e.uuid = xmlSafeText(v.uuid, ignored);
  e.wiLogicBranch = v.wiLogicBranch;
  e.topBound = v.topBound;
  e.trueTopBound = v.trueTopBound;
  e.faTopBound = v.faTopBound;
  e.topBoundMarginal = v.topBoundMarginal;
  e.faTopBoundMarginal = v.faTopBoundMarginal;
  e.bottomBound = v.bottomBound;
  e.unchangedTopBound = v.unchangedTopBound;
  e.unchangedTrueTopBound = v.unchangedTrueTopBound;
  e.unchangedFaTopBound = v.unchangedFaTopBound;
  e.unchangedBottomBound = v.unchangedBottomBound;
  if (v.faHeightFrameNo >= 0) e.faHeightFrameNo = v.faHeightFrameNo;
  if (v.topHeightFrameNo >= 0) e.topHeightFrameNo = v.topHeightFrameNo;
  if (v.marginalType >= 0) e.marginalType = v.marginalType;
  e.hasInductionLoop = v.hasInductionLoop;
  e.hasShield = v.hasShield;
  e.hasGoodShield = v.hasGoodShield;
  // The limit is tested on the unrounded value. A height of 0.0002 passes it, is written as 0.000
  // and is therefore expected back as 0, not as unset.
  if (std::isfinite(v.heightM) && v.heightM > 0.00001) e.heightM = rounded(3, v.heightM);
  if (std::isfinite(v.faHeightM) && v.faHeightM > 0.00001) e.faHeightM = rounded(3, v.faHeightM);
  // For the pixel values 0 counts as unset too, unlike the frame numbers above, where 0 is a valid
  // value.
  if (v.yTopClass12BoundaryPx > 0) e.yTopClass12BoundaryPx = v.yTopClass12BoundaryPx;
  if (v.yFaTopClass12BoundaryPx > 0) e.yFaTopClass12BoundaryPx = v.yFaTopClass12BoundaryPx;
  if (v.shieldCellHeightPx > 0) e.shieldCellHeightPx = v.shieldCellHeightPx;
  e.enterTime = v.enterTime;
  e.leaveTime = v.leaveTime;
  e.comment = xmlSafeText(v.comment, ignored);
  // Two labels that differ only in bytes that get replaced become equal here and merge in the set,
  // just as they do on loading.
  for (const auto& label : v.labels) e.labels.insert(xmlSafeText(label, ignored));
  return e;
}

// NaN never equals itself, so two NaNs are accepted explicitly; otherwise a field left at NaN on
// both sides would count as a difference.
bool sameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
// Comparing with an indeterminate operand gives indeterminate, which converts to false, so two
// indeterminate values would look different without this test.
bool sameTribool(boost::logic::tribool a, boost::logic::tribool b) {
  return boost::logic::indeterminate(a) ? boost::logic::indeterminate(b) : !boost::logic::indeterminate(b) && bool(a) == bool(b);
}

// Uses EXPECT throughout, so one run reports every differing field of a vehicle; the caller
// decides whether to go on. A field added to Vehicle is checked only once it is listed here.
void expectSameVehicle(const Vehicle& got, const Vehicle& want) {
#define SAME(field) EXPECT_EQ(got.field, want.field) << #field
  SAME(frameIn); SAME(frameOut); SAME(framePreOut); SAME(absFrameIn); SAME(absFrameOut); SAME(type); SAME(wheels);
  SAME(wiWheels); SAME(bikeScore); SAME(enterDir); SAME(exitDir); SAME(uuid); SAME(wiLogicBranch); SAME(topBound);
  SAME(trueTopBound); SAME(faTopBound); SAME(topBoundMarginal); SAME(faTopBoundMarginal); SAME(bottomBound);
  SAME(unchangedTopBound); SAME(unchangedTrueTopBound); SAME(unchangedFaTopBound); SAME(unchangedBottomBound);
  SAME(faHeightFrameNo); SAME(topHeightFrameNo); SAME(marginalType); SAME(yTopClass12BoundaryPx);
  SAME(yFaTopClass12BoundaryPx); SAME(shieldCellHeightPx); SAME(enterTime); SAME(leaveTime); SAME(comment); SAME(labels);
  // Neither the generator nor expectedBack sets these two, so this holds that loading leaves them
  // at their defaults.
  SAME(tgFirstType); SAME(tgBorderFrame);
#undef SAME
  for (auto [a, b, name] : {std::tuple{got.passLength, want.passLength, "passLength"}, {got.heightM, want.heightM, "heightM"},
                            {got.faHeightM, want.faHeightM, "faHeightM"}, {got.speedKMH, want.speedKMH, "speedKMH"},
                            {got.speedPxPerFrame, want.speedPxPerFrame, "speedPxPerFrame"}})
    EXPECT_TRUE(sameReal(a, b)) << name << ": " << a << " vs " << b;
  EXPECT_TRUE(sameTribool(got.hasInductionLoop, want.hasInductionLoop));
  EXPECT_TRUE(sameTribool(got.hasShield, want.hasShield));
  EXPECT_TRUE(sameTribool(got.hasGoodShield, want.hasGoodShield));
}

// Texts go to Python as hex because they may hold bytes that are not UTF-8, which a JSON string
// cannot carry. The letter é, bytes c3 a9, becomes "c3a9".
std::string hexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Must be unsigned: with a signed char, 0xff would be -1 and the shift would give a negative
  // index into the digits.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// An unset point becomes null, which the script tells apart from a point at 0, 0. The order is x,
// then y; the script reads index 1 for the plain attribute and index 0 for the one ending in -x.
Json::Value pointJson(const std::optional<ruvo::TPoint<int>>& p) {
  if (!p) return Json::Value();
  Json::Value out(Json::arrayValue);
  out.append(p->x);
  out.append(p->y);
  return out;
}

// Hands over the seven numbers instead of a formatted text, so that the script builds the text on
// its own and a formatting error cannot appear on both sides. The last number is the fraction in
// microseconds.
Json::Value timeJson(const pt::ptime& t) {
  if (t.is_not_a_date_time()) return Json::Value();
  Json::Value out(Json::arrayValue);
  const auto d = t.date();
  const auto tod = t.time_of_day();
  for (long part : {long(d.year()), long(d.month()), long(d.day()), long(tod.hours()), long(tod.minutes()),
                    long(tod.seconds()), long(tod.fractional_seconds())})
    out.append(Json::Int64(part));
  return out;
}

// JSON has no NaN or infinity, so they travel as strings, which `real` in the script turns back
// into floats.
Json::Value realJson(double v) { return std::isnan(v) ? Json::Value("nan") : std::isinf(v) ? Json::Value(v > 0 ? "inf" : "-inf") : Json::Value(v); }
Json::Value triJson(boost::logic::tribool t) { return boost::logic::indeterminate(t) ? Json::Value() : Json::Value(bool(t)); }

// The vehicle's fields for the Python re-derivation.
Json::Value fieldsJson(const Vehicle& v) {
  // Passes the raw fields without applying any condition; deciding what is written is left to the
  // script. The keys must match those it looks up.
  Json::Value o(Json::objectValue);
  for (auto [k, x] : {std::pair{"frameIn", v.frameIn}, {"frameOut", v.frameOut}, {"framePreOut", v.framePreOut},
                      {"absFrameIn", v.absFrameIn}, {"absFrameOut", v.absFrameOut}, {"type", v.type}, {"wheels", v.wheels},
                      {"wiWheels", v.wiWheels}, {"bikeScore", v.bikeScore}, {"enterDir", v.enterDir}, {"exitDir", v.exitDir},
                      {"wiLogicBranch", v.wiLogicBranch}, {"faHeightFrameNo", v.faHeightFrameNo},
                      {"topHeightFrameNo", v.topHeightFrameNo}, {"marginalType", v.marginalType},
                      {"yTop12", v.yTopClass12BoundaryPx}, {"yFaTop12", v.yFaTopClass12BoundaryPx},
                      {"cell", v.shieldCellHeightPx}})
    o[k] = x;
  o["topBoundMarginal"] = v.topBoundMarginal;
  o["faTopBoundMarginal"] = v.faTopBoundMarginal;
  o["passLength"] = realJson(v.passLength);
  o["heightM"] = realJson(v.heightM);
  o["faHeightM"] = realJson(v.faHeightM);
  o["speedPpf"] = realJson(v.speedPxPerFrame);
  o["speedKmh"] = realJson(v.speedKMH);
  o["uuid"] = hexOf(v.uuid);
  o["comment"] = hexOf(v.comment);
  // With no labels the key is never created, which is why the script reads it with an empty list
  // as default.
  for (const auto& label : v.labels) o["labels"].append(hexOf(label));
  o["topBound"] = pointJson(v.topBound);
  o["trueTopBound"] = pointJson(v.trueTopBound);
  o["faTopBound"] = pointJson(v.faTopBound);
  o["bottomBound"] = pointJson(v.bottomBound);
  o["uTopBound"] = pointJson(v.unchangedTopBound);
  o["uTrueTopBound"] = pointJson(v.unchangedTrueTopBound);
  o["uFaTopBound"] = pointJson(v.unchangedFaTopBound);
  o["uBottomBound"] = pointJson(v.unchangedBottomBound);
  o["hasInductionLoop"] = triJson(v.hasInductionLoop);
  o["hasShield"] = triJson(v.hasShield);
  o["hasGoodShield"] = triJson(v.hasGoodShield);
  o["enterTime"] = timeJson(v.enterTime);
  o["leaveTime"] = timeJson(v.leaveTime);
  return o;
}

// Second, independent statement of the attribute conditions; a change to what the writer emits has
// to be made here and in expectedBack. For each log it reads the fields from the path plus
// ".json", compares whole attribute dictionaries, so an extra attribute fails as much as a missing
// one, then the comment and the labels in order. It stops at the first mismatch per file, prints
// it, and exits with 1 if any file failed.
constexpr const char* kDerivation = R"PY(
import json, math, sys, xml.etree.ElementTree as ET
def safe(h):
    text = bytes.fromhex(h).decode('utf-8', 'replace')
    ok = lambda c: c in '\t\n\r' or 0x20 <= ord(c) <= 0xD7FF or 0xE000 <= ord(c) <= 0xFFFD or 0x10000 <= ord(c) <= 0x10FFFF
    return ''.join(c if ok(c) else '\ufffd' for c in text)
def real(v):
    return {'nan': math.nan, 'inf': math.inf, '-inf': -math.inf}.get(v, v) if isinstance(v, str) else v
def time(t):
    if t is None: return None
    s = '%04d-%02d-%02dT%02d:%02d:%02d' % tuple(t[:6])
    return s + ('.%06d' % t[6] if t[6] else '')
def dirtext(d): return {1: 'BACKWARD', 2: 'FORWARD'}.get(d, 'ERROR')
def attributes(v):
    a = {}
    a['in'] = str(v['frameIn']); a['out'] = str(v['frameOut'])
    if v['framePreOut'] >= 0: a['pre-out'] = str(v['framePreOut'])
    if v['absFrameIn'] >= 0: a['abs-in'] = str(v['absFrameIn'])
    if v['absFrameOut'] >= 0: a['abs-out'] = str(v['absFrameOut'])
    a['type'] = str(v['type']); a['wheels'] = str(v['wheels'])
    if v['wiWheels'] >= 0: a['wi-wheels'] = str(v['wiWheels'])
    if v['bikeScore'] >= 0: a['bike-score'] = str(v['bikeScore'])
    en, ex = v['enterDir'], v['exitDir']
    if en: a['enter-dir'] = dirtext(en)
    if ex: a['exit-dir'] = dirtext(ex)
    if en and ex and en != ex: a['pass-dir'] = 'REVERSIVE'
    else:
        one = en or ex
        if one in (1, 2): a['pass-dir'] = dirtext(one)
    p = real(v['passLength'])
    if math.isfinite(p): a['pass-length'] = '%f' % p
    if v['uuid']: a['uuid'] = safe(v['uuid'])
    if v['wiLogicBranch']: a['wi-logic-branch'] = str(v['wiLogicBranch'])
    def point(name, key):
        if v[key] is not None: a[name] = str(v[key][1]); a[name + '-x'] = str(v[key][0])
    point('y-min-px', 'topBound'); point('y-min-px-true', 'trueTopBound'); point('y-min-px-fa', 'faTopBound')
    if v['topBoundMarginal']: a['top-bound-marginal'] = '1'
    if v['faTopBoundMarginal']: a['fa-top-bound-marginal'] = '1'
    point('y-max-px', 'bottomBound'); point('u-y-min-px', 'uTopBound'); point('u-y-min-px-true', 'uTrueTopBound')
    point('u-y-min-px-fa', 'uFaTopBound'); point('u-y-max-px', 'uBottomBound')
    if v['faHeightFrameNo'] >= 0: a['fa-height-frame-no'] = str(v['faHeightFrameNo'])
    if v['topHeightFrameNo'] >= 0: a['height-frame-no'] = str(v['topHeightFrameNo'])
    if v['marginalType'] >= 0: a['marginal-type'] = str(v['marginalType'])
    for name, key in (('has-induction-loop', 'hasInductionLoop'), ('has-shield', 'hasShield'), ('has-good-shield', 'hasGoodShield')):
        if v[key] is not None: a[name] = '1' if v[key] else '0'
    for name, key in (('height-m', 'heightM'), ('fa-height-m', 'faHeightM')):
        h = real(v[key])
        if math.isfinite(h) and h > 0.00001: a[name] = '%.3f' % h
    for name, key in (('y-top-class-1-2-boundary-px', 'yTop12'), ('y-fa-top-class-1-2-boundary-px', 'yFaTop12'), ('shield-cell-height-px', 'cell')):
        if v[key] > 0: a[name] = str(v[key])
    for name, key in (('speed-ppf', 'speedPpf'), ('speed-kmh', 'speedKmh')):
        s = real(v[key])
        if abs(s) > 0.00001: a[name] = '%.3f' % s
    for name, key in (('enter-time', 'enterTime'), ('leave-time', 'leaveTime')):
        if v[key] is not None: a[name] = time(v[key])
    return a
failures = 0
for path in sys.argv[1:]:
    fields = json.load(open(path + '.json'))
    elements = ET.parse(path).getroot().findall('vehicle')
    if len(elements) != len(fields): failures += 1; print('count', path); continue
    for e, v in zip(elements, fields):
        if e.attrib != attributes(v):
            failures += 1; print(path, sorted(set(e.attrib.items()) ^ set(attributes(v).items()))); break
        comment = e.find('comment')
        if (comment.text or '' if comment is not None else '') != safe(v['comment']):
            failures += 1; print('comment', path); break
        if [l.text or '' for l in e.findall('label')] != [safe(l) for l in v.get('labels', [])]:
            failures += 1; print('labels', path); break
print('failures', failures)
sys.exit(1 if failures else 0)
)PY";

// Each log is saved, loaded, compared field by field and searched; its raw fields are left beside
// it for the script. The two outside programs run once at the end over all files together, which
// saves starting them per log.
TEST(VehicleLogRoundTrip, SeededVehiclesReadBackEqual) {
  tro_test::TempDir dir;
  RandomVehicles random;
  std::vector<std::string> files;
  int total = 0;
  // Counts vehicles, not logs: each log takes 1 to 300 of them until 10000 are made, and the last
  // one is cut short.
  for (int logIndex = 0; total < 10000; ++logIndex) {
    VehicleLog log;
    // Starts anywhere from -2000000000 to 1999999999, so negative frames occur. Kept in 64 bits so
    // that the sums below cannot overflow before they are compared with INT_MAX.
    long long frame = static_cast<long long>(random.rng() % 4000000000ULL) - 2000000000LL;
    Json::Value fields(Json::arrayValue);
    const int count = 1 + static_cast<int>(random.rng() % 300);
    for (int i = 0; i < count && total < 10000; ++i, ++total) {
      // Keeps the ranges ascending and apart, which matters because the vehicles go into the list
      // directly and not through push. From frame 100 a vehicle may get 102 to 110; the next then
      // starts at 111 at the earliest, so ranges may be adjacent but never share a frame.
      const long long in = frame + random.rng() % 5;
      const long long out = in + 1 + random.rng() % 100;
      if (out > INT_MAX) break;
      frame = out + 1;
      log.vehicles.push_back(random.make(static_cast<int>(in), static_cast<int>(out)));
      fields.append(fieldsJson(log.vehicles.back()));
    }
    const std::string path = dir.file("log" + std::to_string(logIndex) + ".xml");
    ASSERT_TRUE(log.save(path.c_str()));
    VehicleLog back;
    ASSERT_TRUE(back.load(path.c_str()));
    ASSERT_EQ(back.vehicles.size(), log.vehicles.size());
    for (size_t i = 0; i < log.vehicles.size(); ++i) {
      SCOPED_TRACE(i);
      expectSameVehicle(back.vehicles[i], expectedBack(log.vehicles[i]));
      // One faulty rule would otherwise repeat its failure for thousands of vehicles.
      if (HasFailure()) return;
    }
    // The look-ups against a linear scan, at frames around every vehicle.
    for (size_t i = 0; i < back.vehicles.size(); ++i) {
      // The frames just outside and on both ends of each range are where an off-by-one error
      // shows. They are computed in 64 bits so that adding or subtracting 1 cannot overflow.
      for (long long f : {(long long)back.vehicles[i].frameIn - 1, (long long)back.vehicles[i].frameIn,
                          (long long)back.vehicles[i].frameOut, (long long)back.vehicles[i].frameOut + 1}) {
        if (f < INT_MIN || f > INT_MAX) continue;
        const int frame32 = static_cast<int>(f);
        int scan = -1, nextScan = -1, prevScan = -1;
        for (size_t j = 0; j < back.vehicles.size(); ++j) {
          if (back.vehicles[j].frameIn <= frame32 && frame32 <= back.vehicles[j].frameOut) scan = static_cast<int>(j);
          // The first vehicle starting after the frame is the next one; below, the last one
          // starting before it is the previous one. Both rely on the list being ascending.
          if (back.vehicles[j].frameIn > frame32 && nextScan < 0) nextScan = static_cast<int>(j);
          if (back.vehicles[j].frameIn < frame32) prevScan = static_cast<int>(j);
        }
        // Inside a vehicle its neighbours in the list are meant. Without this, frame 20 in the
        // range 10 to 20 would name that same vehicle as the previous one, because it starts
        // before frame 20. For the first vehicle, index 0, the previous one comes out as -1.
        if (scan >= 0) {
          nextScan = scan + 1 < static_cast<int>(back.vehicles.size()) ? scan + 1 : -1;
          prevScan = scan - 1;
        }
        ASSERT_EQ(back.find(frame32), scan) << frame32;
        ASSERT_EQ(back.findNextClosest(frame32), nextScan) << frame32;
        ASSERT_EQ(back.findPrevClosest(frame32), prevScan) << frame32;
      }
    }
    // The stream is a temporary, closed at the end of this statement, so the fields are completely
    // on disk before Python reads them.
    std::ofstream(path + ".json") << Json::FastWriter().write(fields);
    files.push_back(path);
  }
  std::string xmllint = "xmllint --noout", python = "/usr/bin/python3 " + dir.write("derive.py", kDerivation);
  for (const auto& f : files) {
    xmllint += " " + f;
    python += " " + f;
  }
  // xmllint returns non-zero as soon as one of the files is not well formed.
  EXPECT_EQ(std::system(xmllint.c_str()), 0);
  EXPECT_EQ(std::system(python.c_str()), 0);
}

}  // namespace
