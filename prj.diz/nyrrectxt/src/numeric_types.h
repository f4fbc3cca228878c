// The four scalar types of the network and what the layers need to know of each.
//
// - float: the value itself.
// - Fixed16<N>, N = 7 .. 11 (fixed16.h): raw / 2^N.
// - fixed8_32: a signed 32-bit value standing for value * scale.
// - fixed8_32i: an unsigned 8-bit value standing for (value - zeroPoint) * scale; it only ever
//   enters the 8-bit quantised convolution.
// The quantised types carry no scale of their own: one scale (and zero point) per vector travels
// in the shape record (layer_info.h). They are plain values so that arrays of them move as bytes.
#ifndef NYRRECTXT_SRC_NUMERIC_TYPES_H
#define NYRRECTXT_SRC_NUMERIC_TYPES_H

#include <cstdint>
#include <type_traits>

#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/src/fixed16.h"

struct fixed8_32 {
  int32_t value;
};

struct fixed8_32i {
  uint8_t value;
};

namespace Perceptron {

// Per scalar type: its element bytes and the image element type of that size that folding lays
// over its arrays (folding moves elements without reading them as values).
template <class T>
struct NumericTraits;

template <>
struct NumericTraits<float> {
  static constexpr int kBytes = 4;
  static constexpr int kImageType = TYP_REAL32;
};
template <int N>
struct NumericTraits<Fixed16<N, Eigen::OverflowCheckIgnore>> {
  static constexpr int kBytes = 2;
  static constexpr int kImageType = TYP_INT16;
};
template <>
struct NumericTraits<fixed8_32> {
  static constexpr int kBytes = 4;
  static constexpr int kImageType = TYP_REAL32;
};
template <>
struct NumericTraits<fixed8_32i> {
  static constexpr int kBytes = 1;
  static constexpr int kImageType = TYP_UINT8;
};
// The 32-bit integer results of the quantised convolution.
template <>
struct NumericTraits<int32_t> {
  static constexpr int kBytes = 4;
  static constexpr int kImageType = TYP_INT32;
};

template <class T>
inline constexpr bool kIsFixed16 = false;
template <int N>
inline constexpr bool kIsFixed16<Fixed16<N, Eigen::OverflowCheckIgnore>> = true;

template <class T>
concept NetworkScalar = requires { NumericTraits<T>::kBytes; } && std::is_trivially_copyable_v<T> &&
                        sizeof(T) == NumericTraits<T>::kBytes;

// The types every layer kind exists for, and those of the convolution, which also takes the
// 8-bit quantised input.
template <class T>
concept LayerScalar = std::is_same_v<T, float> || kIsFixed16<T> || std::is_same_v<T, fixed8_32>;
template <class T>
concept ConvolutionScalar = LayerScalar<T> || std::is_same_v<T, fixed8_32i>;

// The one list of the scalar types that the layer templates are compiled for. A list macro
// expands M(T, ...) for each of its types T, passing the rest of its arguments on: a header
// declares the instantiations of its template with "extern template", the source that defines
// the template makes them with "template", both from the same list, e.g.
//   NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, extern template class, LayerNeuron)
// - FOR_LAYER_SCALARS: every LayerScalar; FOR_CONVOLUTION_SCALARS: with the 8-bit quantised
//   input; FOR_FLOAT_AND_FIXED16: without fixed8_32 (the response normalisations).
#define NYRRECTXT_FOR_FIXED16(M, ...) \
  M(Fixed16<7>, __VA_ARGS__) M(Fixed16<8>, __VA_ARGS__) M(Fixed16<9>, __VA_ARGS__) M(Fixed16<10>, __VA_ARGS__) \
  M(Fixed16<11>, __VA_ARGS__)
#define NYRRECTXT_FOR_FLOAT_AND_FIXED16(M, ...) M(float, __VA_ARGS__) NYRRECTXT_FOR_FIXED16(M, __VA_ARGS__)
#define NYRRECTXT_FOR_LAYER_SCALARS(M, ...) NYRRECTXT_FOR_FLOAT_AND_FIXED16(M, __VA_ARGS__) M(fixed8_32, __VA_ARGS__)
#define NYRRECTXT_FOR_CONVOLUTION_SCALARS(M, ...) \
  NYRRECTXT_FOR_LAYER_SCALARS(M, __VA_ARGS__) M(fixed8_32i, __VA_ARGS__)
// `kind Template<T>;`: one explicit instantiation (definition or declaration) of a class template.
#define NYRRECTXT_INSTANCE(T, kind, Template) kind Template<T>;

// The lists hold the types their concepts name.
#define NYRRECTXT_SATISFIES(T, Concept) static_assert(Concept<T>);
NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_SATISFIES, LayerScalar)
NYRRECTXT_FOR_CONVOLUTION_SCALARS(NYRRECTXT_SATISFIES, ConvolutionScalar)
NYRRECTXT_FOR_CONVOLUTION_SCALARS(NYRRECTXT_SATISFIES, NetworkScalar)
#undef NYRRECTXT_SATISFIES
static_assert(NetworkScalar<float> && NetworkScalar<fixed8_32> && NetworkScalar<fixed8_32i>);
static_assert(NetworkScalar<Fixed16<7>> && NetworkScalar<Fixed16<11>> && NetworkScalar<int32_t>);
static_assert(std::is_standard_layout_v<Fixed16<9>> && std::is_trivial_v<Fixed16<9>>);

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_NUMERIC_TYPES_H
