// GaussFilterImage and AverFilterImage: the flat entries, their first checks and the dispatch
// by element type to the per-type drivers (filter-gauss*.cpp, filter-box.cpp). The Gauss filter
// is timed by the stopwatch "gsw_GaussFilterImage", every call whatever its result.
#include "nyrimgprc/filter.h"

#include <atomic>

#include "nyrimgprc/src/filters/filter-internal.h"
#include "stopwatch/dizstopwatch.h"

namespace nyrimgprc::filter {
namespace {

DizStopwatch gsw_GaussFilterImage("gsw_GaussFilterImage", __FILE__, __LINE__, "GaussFilterImage");

// Atomic so that one thread may switch it while others read it.
std::atomic<bool> scalar_paths_only{false};

using GaussDriver = int (*)(DizImg*, const DizImg*, double, double, int, const void*);
// kVector stays at its default of true, so the table holds the vector instances, indexed by
// element type code.
constexpr auto kGaussDrivers = MakeTypeTable<GaussDriver>(
    [](auto tag) -> GaussDriver { return &GaussFilterImageTpl<typename decltype(tag)::type>; });

using AverDriver = int (*)(DizImg*, const DizImg*, int, int, int, const void*);
// The narrow-sum instance serves 8-bit images whose wings are both at most 127; for other
// types both entries are the same instance.
struct AverDrivers {
  AverDriver narrow;
  AverDriver wide;
};
constexpr auto kAverDrivers = MakeTypeTable<AverDrivers>([](auto tag) -> AverDrivers {
  using T = typename decltype(tag)::type;
  // For a one-byte T, BoxSum applies Wide twice and gets 32 bits where BoxNarrowSum gets 16; for
  // larger types both apply it once, so the two pointers coincide.
  return {&AverFilterImageTpl<T, BoxNarrowSum<T>>, &AverFilterImageTpl<T, BoxSum<T>>};
});
// The entries turn a null driver into NOT_IMPLEMENTED, which is how these two types are refused.
static_assert(kGaussDrivers[TYP_UINT1] == nullptr && kGaussDrivers[TYP_REAL16] == nullptr);
static_assert(kAverDrivers[TYP_UINT1].wide == nullptr && kAverDrivers[TYP_REAL16].wide == nullptr);

}  // namespace

// Relaxed order keeps the flag itself free of races but orders no other memory around the change.
void SetScalarPathsOnly(bool scalar_only) { scalar_paths_only.store(scalar_only, std::memory_order_relaxed); }
bool ScalarPathsOnly() { return scalar_paths_only.load(std::memory_order_relaxed); }

}  // namespace nyrimgprc::filter

int GaussFilterImage(DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int border,
                     const void* borderValue) {
  using namespace nyrimgprc::filter;
  DizStopwatchControl timing(gsw_GaussFilterImage);
  return nyrimgprc::StatusOfCall([&]() -> int {
    if (dst == nullptr || src == nullptr) return BAD_ARGS;
    const int type = src->element_type;
    // A negative code has to be refused before it can index the driver table. Differing element
    // types are BAD_ARGS here, but NOT_IMPLEMENTED in AverFilterImage.
    if (dst->element_type != type || type < 0) return BAD_ARGS;
    if (type >= TYP_COUNT || !IsBorderOption(border)) return NOT_IMPLEMENTED;
    const GaussDriver driver = kGaussDrivers[type];
    if (driver == nullptr) return NOT_IMPLEMENTED;
    // The sigmas and the border value have not been checked at this point; they reach the driver
    // as given.
    return driver(dst, src, sigmaX, sigmaY, border, borderValue);
  });
}

int AverFilterImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  using namespace nyrimgprc::filter;
  return nyrimgprc::StatusOfCall([&]() -> int {
    // Both images are validated before their fields are read below, and a failure returns the
    // validator's own status.
    if (const int status = AssureDizImageIsValid(dst); status != NO_ERRORS) return status;
    if (const int status = AssureDizImageIsValid(src); status != NO_ERRORS) return status;
    if (wingX < 0 || wingY < 0) return BAD_ARGS;
    const int type = src->element_type;
    if (dst->element_type != type || type >= TYP_COUNT || !IsBorderOption(border)) return NOT_IMPLEMENTED;
    const AverDrivers drivers = kAverDrivers[type];
    if (drivers.wide == nullptr) return NOT_IMPLEMENTED;
    // At wing 127 the window has 2 * 127 + 1 = 255 samples, so an unsigned 8-bit sum reaches at
    // most 255 * 255 = 65025 and a signed one goes no lower than 255 * -128 = -32640; both fit 16
    // bits. One accumulator type serves the whole call, so a single larger wing selects the wide
    // driver.
    const bool narrow = wingX <= kLargestNarrowBoxWing && wingY <= kLargestNarrowBoxWing;
    return (narrow ? drivers.narrow : drivers.wide)(dst, src, wingX, wingY, border, borderValue);
  });
}
