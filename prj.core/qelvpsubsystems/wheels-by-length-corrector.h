// WheelsByLengthCorrector and LengthRule: the axle count of a pass corrected by the pass's length.
// A rule pairs a length condition with an axle condition, each a text of one relation character
// and a whole number ("< 5", ">12", " = 2 "); four forms are valid:
//   [< L, < N]  a pass shorter than L has fewer than N axles        lower (L, N)
//   [< L, = N]  ... at most N axles, and every pass at least N       lower (L, N + 1), upper (-1, N - 1)
//   [> L, > N]  a pass longer than L has more than N axles          upper (L, N)
//   [> L, = N]  ... at least N axles, and every pass at most N       upper (L, N - 1), lower (1e10, N + 1)
// The lower rules cap the axle count of short passes, the upper rules raise that of long ones. A
// rule that a stored rule already implies is skipped; one that contradicts the stored rules is
// refused; stored rules that a new one implies are removed. So each map stays strictly increasing
// in its bounds as the lengths increase, and the nearest rule of each map alone decides.
//
// The rules file: a JSON object (comments allowed) whose member "rules" is an array of rules, each
// an array of two strings, the length condition and the axle condition.
//
// Setting (the corrector's configuration subtree): wheel-reduction-direction-instability-threshold,
// real, default 0.3: above it a correction that lowers the axle count is dropped.
//
// Statuses: init 0 or kStatusFailed (already initialised); loadFromJsonFile 0; kStatusBadArgument
// when nothing is at the path (rules kept) or the file is not JSON (no rules left); kStatusFailed
// when the top level is not an object, "rules" is not an array, or a rule is not two strings, does
// not read, is no valid form, has a number beyond 32 bits or is refused (the rules stored before it
// stay). Nothing throws, nothing is logged. One thread loads before the first pass and corrects
// afterwards; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <string>

#include "subsystem-framework/abstract-subsystem.h"

class LengthRule {
 public:
  enum Relation : std::int32_t { kLess = 0, kGreater = 1, kEqual = 2, kNone = 3 };

  // The whole grammar of one condition text (it must match the whole text).
  static const std::regex filter;

  // "<" kLess, ">" kGreater, "=" kEqual, anything else kNone.
  static Relation lengthRuleFromStr(const std::string& text);

  // Reads the length text and the axle text: false when either does not match the grammar as a
  // whole or holds a number beyond 32 bits; otherwise the answer of check().
  bool parseRule(const std::string& lengthText, const std::string& axleText);
  // True for the four valid forms with an axle count of 0 or more.
  bool check() const;

  std::int32_t lengthRelation = kNone;
  double length = 0;
  std::int32_t axleRelation = kNone;
  std::int32_t axleCount = 0;
};

class WheelsByLengthCorrector : public tbf::AbstractSubsystem {
 public:
  using Rules = std::map<double, std::int32_t>;

  WheelsByLengthCorrector() = default;
  ~WheelsByLengthCorrector() override = default;

  int init(const tbf::PSubsystemServices& services) override;
  int loadFromJsonFile(const std::string& path);
  void reset();

  // Stores a valid rule as its form says; false for any other rule or when a part is refused
  // (the second part of a two-part form is added only after the first).
  bool addRule(const LengthRule& rule);
  // (rule length, axle bound): true when stored or implied by the stored rules, false when refused.
  bool addLowerRule(double length, int bound);
  bool addUpperRule(double length, int bound);

  // True when no stored lower rule at L or longer already caps at N or below.
  bool isSignificLowerRule(double length, int bound);
  // False when the nearest shorter upper rule leaves no axle count for lengths between the two.
  bool checkLowerRule(double length, int bound);
  // Removes the lower rules that (L, N) implies; false, nothing removed, when a longer rule caps
  // at N or below.
  bool deleteUnsignificantLowerRules(double length, int bound);
  bool isSignificUpperRule(double length, int bound);
  bool checkUpperRule(double length, int bound);
  bool deleteUnsignificantUpperrules(double length, int bound);

  // Always 0. correctedAxleCount: axleCount capped by the nearest lower rule longer than the
  // truncated |passLength|, raised by the nearest upper rule shorter than it (the raise wins),
  // and left at axleCount when that lowers it while passDirectionInstability is above the
  // threshold. A length that is not finite corrects nothing.
  int correctWheelsCount(int axleCount, double passLength, double passDirectionInstability, int& correctedAxleCount);

  const Rules& lowerRules() const { return lowerRules_; }
  const Rules& upperRules() const { return upperRules_; }
  double reductionThreshold() const { return reductionThreshold_; }

 private:
  int loadRules(const std::string& path);

  Rules lowerRules_;
  Rules upperRules_;
  double reductionThreshold_ = 0;
};
