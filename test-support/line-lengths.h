// Line lengths just below, at and just above every vector step of a 256-bit register (4, 8, 16
// and 32 slots, and 64 bytes in two registers), 127 (full steps and then the longest tail), and
// an odd large one.
#pragma once

namespace tro_test {

inline constexpr int kLineLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 1001};

}  // namespace tro_test
