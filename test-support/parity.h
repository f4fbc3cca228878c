// Scalar against vector paths: both paths of an operation run on the same random sources at
// every standard line length, with several channel counts and in every layout, and must give
// the same bytes, gaps and margins of the destinations included.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyrimgapi/dizimg.h"
#include "test-support/image.h"

namespace tro_test {

using ImageOperation = std::function<int(DizImg* dst, const DizImg* src)>;
// Writes the source pixels; without one, the sources hold RandomValues of their type (random
// bytes for one-bit and half-precision images).
using ImageFiller = std::function<void(TestImage& image, std::mt19937_64& random)>;

struct ParityShape {
  int src_type;
  int dst_type;
  std::vector<int> channels = {1, 3, 4};
};

// Each line length of kLineLengths with 9 to 21 rows, each channel count, the source packed,
// with gaps, bottom-up and inside a margin, each destination in another of these layouts.
void ExpectSamePaths(const ParityShape& shape, const ImageOperation& vector_path, const ImageOperation& scalar_path,
                     uint64_t seed, const ImageFiller& fill = {});

// Two kernel tables indexed alike (the vector and the scalar instance of a family's table):
// ExpectSamePaths for every index, `run(entry, dst, src)` calling one entry and `shape_of(index)`
// giving the element types it takes. An entry empty in one table must be empty in the other.
template <class Table, class Run, class ShapeOf>
void ExpectSameTables(const Table& vector_table, const Table& scalar_table, ShapeOf&& shape_of, Run&& run,
                      uint64_t seed, const ImageFiller& fill = {}) {
  ASSERT_EQ(std::size(vector_table), std::size(scalar_table));
  for (size_t i = 0; i < std::size(vector_table); ++i) {
    const auto& vector_entry = vector_table[i];
    const auto& scalar_entry = scalar_table[i];
    ASSERT_EQ(!vector_entry, !scalar_entry) << "entry " << i;
    if (!vector_entry) continue;
    SCOPED_TRACE("entry " + std::to_string(i));
    ExpectSamePaths(
        shape_of(i), [&](DizImg* dst, const DizImg* src) { return run(vector_entry, dst, src); },
        [&](DizImg* dst, const DizImg* src) { return run(scalar_entry, dst, src); }, seed + i, fill);
  }
}

}  // namespace tro_test
