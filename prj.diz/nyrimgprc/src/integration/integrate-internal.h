// IntegrateImage on either path and the pair rule, for the tests that hold the vector steps
// against the element rule and the rule against its table.
#ifndef NYRIMGPRC_SRC_INTEGRATE_INTERNAL_H
#define NYRIMGPRC_SRC_INTEGRATE_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::integrate {

// Integer rows whose register blocks run side by side. Four chains of running sums hide the
// latency of each row's carry from block to block; the byte-pair blocks of eight rows (a carry
// each, four registers of the row above and the constants) no longer fit the 16 registers.
inline constexpr int kGroupRows = 4;

// Whether a destination of element type dst (0 .. 11) takes sums of a source of type src.
bool IsPairAccepted(int dst, int src);

// IntegrateImage on the steps with vector blocks (kVector), or element by element throughout.
// IntegrateImage is IntegrateImageOnPath<true>.
template <bool kVector>
int IntegrateImageOnPath(DizImg* dst, const DizImg* src, int mode);

}  // namespace nyrimgprc::integrate

#endif  // NYRIMGPRC_SRC_INTEGRATE_INTERNAL_H
