// The kernels of every element type and code against the reference rules and against their own
// scalar path: random lines (a third edge values) at lengths just below, at and above each
// vector step, as two lines and with one value on either side; then destinations in place and
// within one vector of a source, where the vector kernels must give exactly what an
// element-by-element pass gives.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nyrimgprc/src/arithmetic/merge-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"
#include "test_merge_model.h"

namespace mergetest {
using namespace tro_test;
namespace {

using nyrimgprc::merge::MergeKernelsOf;

// The kernel table with vector steps, or the one without.
template <class T>
const nyrimgprc::merge::MergeKernelSet<T>& KernelsOnPath(bool vector) {
  return vector ? MergeKernelsOf<T, true>() : MergeKernelsOf<T, false>();
}

constexpr ptrdiff_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1001};

template <class T>
class MergeKernelParity : public ::testing::Test {};
TYPED_TEST_SUITE(MergeKernelParity, AllElementTypes);

template <class T>
void ExpectLine(const std::vector<T>& got, const std::vector<T>& a, const std::vector<T>& b, int op,
                const char* path) {
  for (size_t i = 0; i < got.size(); ++i) {
    const T expected = Reference(op, a[i], b[i]);
    if (!SameElement(got[i], expected)) {
      ADD_FAILURE() << path << " op " << op << " n " << got.size() << " at " << i << ": f(" << Show(a[i]) << ", "
                    << Show(b[i]) << ") gave " << Show(got[i]) << ", expected " << Show(expected);
      return;
    }
  }
}

TYPED_TEST(MergeKernelParity, EveryLengthFollowsTheElementRules) {
  using T = TypeParam;
  std::mt19937_64 random(20240611 + sizeof(T));
  for (const bool vector : {true, false}) {
    const auto& kernels = KernelsOnPath<T>(vector);
    const char* path = vector ? "vector" : "scalar";
    for (const int op : kAllOps) {
      if (!HasKernel<T>(op)) continue;
      for (const ptrdiff_t n : kLengths) {
        const auto count = static_cast<size_t>(n);
        const std::vector<T> a = RandomValues<T>(count, random), b = RandomValues<T>(count, random);
        std::vector<T> d(count);
        kernels.line[op](d.data(), a.data(), b.data(), n);
        ExpectLine(d, a, b, op, path);
        for (const T v : {EdgeValues<T>()[random() % EdgeValues<T>().size()], RandomValues<T>(1, random)[0]}) {
          const std::vector<T> vs(count, v);
          kernels.value_second[op](d.data(), a.data(), v, n);
          ExpectLine(d, a, vs, op, path);
          kernels.value_first[op](d.data(), a.data(), v, n);
          // Ordered codes keep v first; the others take the full line's element first.
          if (IsOrdered(op)) ExpectLine(d, vs, a, op, path);
          else ExpectLine(d, a, vs, op, path);
        }
      }
    }
  }
}

// Every single value, including 0, 1, 2 and the largest, on both paths of the multiplying
// TYP_UINT16 division (the exhaustive check over all pairs is in test_merge_div16.cpp).
TEST(MergeKernelParity, Uint16DivisionByEveryEdgeValue) {
  std::mt19937_64 random(7);
  const std::vector<uint16_t> a = RandomValues<uint16_t>(100, random);
  for (const bool vector : {true, false}) {
    for (int v : {0, 1, 2, 3, 4, 5, 7, 255, 256, 257, 32767, 32768, 65534, 65535}) {
      std::vector<uint16_t> d(a.size());
      KernelsOnPath<uint16_t>(vector).value_second[BIOP_DIV](d.data(), a.data(), static_cast<uint16_t>(v),
                                                             static_cast<ptrdiff_t>(a.size()));
      ExpectLine(d, a, std::vector<uint16_t>(a.size(), static_cast<uint16_t>(v)), BIOP_DIV,
                 vector ? "vector" : "scalar");
    }
  }
}

// One buffer holds the destination and the first source, the destination starting `shift`
// elements after (or before) the source; the second source is a separate line or a value.
template <class T>
struct OverlapRun {
  std::vector<T> buffer;
  std::vector<T> second;

  void Run(bool vector, int op, ptrdiff_t shift, ptrdiff_t n, int form) {
    const auto& kernels = KernelsOnPath<T>(vector);
    const ptrdiff_t margin = 40;
    T* a = buffer.data() + margin;
    T* d = a + shift;
    switch (form) {
      case 0: kernels.line[op](d, a, second.data(), n); break;
      case 1: kernels.line[op](d, second.data(), a, n); break;
      case 2: kernels.value_second[op](d, a, second[0], n); break;
      default: kernels.value_first[op](d, a, second[0], n); break;
    }
  }
};

TYPED_TEST(MergeKernelParity, OverlappingDestinationsMatchAnElementPass) {
  using T = TypeParam;
  std::mt19937_64 random(99 + sizeof(T));
  constexpr ptrdiff_t kSlots = 32 / static_cast<ptrdiff_t>(sizeof(T));
  for (const int op : kAllOps) {
    if (!HasKernel<T>(op)) continue;
    for (const ptrdiff_t n : {ptrdiff_t{33}, ptrdiff_t{100}}) {
      for (ptrdiff_t shift = -kSlots - 1; shift <= kSlots + 1; ++shift) {
        for (int form = 0; form < 4; ++form) {
          OverlapRun<T> vector_run{RandomValues<T>(static_cast<size_t>(n + 80), random),
                                   RandomValues<T>(static_cast<size_t>(n), random)};
          OverlapRun<T> scalar_run = vector_run;
          const OverlapRun<T> before = vector_run;
          vector_run.Run(true, op, shift, n, form);
          scalar_run.Run(false, op, shift, n, form);
          for (size_t i = 0; i < vector_run.buffer.size(); ++i) {
            ASSERT_TRUE(SameElement(vector_run.buffer[i], scalar_run.buffer[i]))
                << "op " << op << " n " << n << " shift " << shift << " form " << form << " at " << i;
          }
          if (shift != 0) continue;
          // In place, the result is the rule of the original operands.
          for (ptrdiff_t i = 0; i < n; ++i) {
            const T a = before.buffer[static_cast<size_t>(40 + i)];
            const T b = form < 2 ? before.second[static_cast<size_t>(i)] : before.second[0];
            const T expected = form == 1 ? Reference(op, b, a)
                               : form == 3 && IsOrdered(op) ? Reference(op, b, a)
                                                            : Reference(op, a, b);
            ASSERT_TRUE(SameElement(vector_run.buffer[static_cast<size_t>(40 + i)], expected))
                << "in place, op " << op << " form " << form << " at " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace mergetest
