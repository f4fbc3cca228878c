// What the frame filters share: the frame check, the match against the result, and the
// allocation of the result from the first frame.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo::detail {

inline int FrameStatus(const DizImg* frame) { return ValidStatus(frame); }

inline int MatchStatus(const DizImg* frame, const Scoped_DizImg& value) {
  return AsStatus(CompareDizImagePrototypes(frame, value.get()));
}

// Allocates the result like the frame unless it already holds pixels.
inline int AllocateLike(Scoped_DizImg& value, const DizImg* frame) {
  if (value.hasPixels()) return NO_ERRORS;
  return CloneDizImagePrototype(value.get(), frame, AO_ALLOCATE);
}

// The weight of a blend as the 1 x 1 TYP_REAL32 image the blend takes.
struct ScalarWeight {
  explicit ScalarWeight(float w) : weight(w) { WrapScalarWithDizImage(&image, &weight, TYP_REAL32); }
  ScalarWeight(const ScalarWeight&) = delete;
  ScalarWeight& operator=(const ScalarWeight&) = delete;
  float weight;
  DizImg image{};
};

}  // namespace ruvo::detail
