// What the meters that split a row profile by least squares share: the checks of a one-row real
// image and the running sums of the profile and of its squares, in single precision.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"

// Answers a failed step's own status, unlogged, from the enclosing function.
#define HM_STEP(call)                                                               \
  do {                                                                              \
    if (const int hm_step_status_ = (call); hm_step_status_ < 0) return hm_step_status_; \
  } while (0)

namespace tro::heightmeter::detail {

bool isValid(const DizImg* image);
// One channel, one row, TYP_REAL32, valid.
bool isRealRow(const DizImg* image);
bool samePrototype(const DizImg* a, const DizImg* b);
inline float* valuesOf(const DizImg* row) { return reinterpret_cast<float*>(row->data); }

// Every value of a real image 0.
int zeroFill(DizImg* image);

// dst = src, then dst[i] += dst[i - 1] from the left. dst a real row of src's prototype (else -1).
int integrateRow(DizImg* dst, const DizImg* src);

// S and Q of a profile: the running sums of its values and of their squares.
class RowSums {
 public:
  int compute(const DizImg* row);
  const float* S() const { return valuesOf(sums); }
  const float* Q() const { return valuesOf(squares); }

 private:
  Scoped_DizImg sums;
  Scoped_DizImg squares;
};

}  // namespace tro::heightmeter::detail
