// What the pooling tests share: the seven layer types behind one runtime table, vectors held as
// the bytes of their stored element, layer messages from a geometry record, and a plain loop of
// the pooling rules that works window by window from the geometry (no tables) as the oracle.
#ifndef NYRRECTXT_TEST_TEST_POOLING_SUPPORT_H
#define NYRRECTXT_TEST_TEST_POOLING_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

#include "model_builder.h"
#include "opencv_dense.h"
#include "nyrrectxt/src/layer_pooling.h"

namespace pool_test {

using Info = DizRecogLayerInfo::AdditionalInfo;
using Perceptron::PoolingLayerBase;

// The stored element of a type's vectors: float, a Fixed16 raw value, a fixed8_32 unit.
enum class Storage { kFloat, kFixed16, kUnits };

struct PoolType {
  const char* name;
  Storage storage;
  size_t bytes;
  std::unique_ptr<PoolingLayerBase> (*make)();
};

template <class T>
PoolType TypeOf(const char* name, Storage storage) {
  return {name, storage, sizeof(T),
          [] { return std::unique_ptr<PoolingLayerBase>(new Perceptron::LayerPooling<T>); }};
}

inline const std::vector<PoolType>& PoolTypes() {
  static const std::vector<PoolType> types = {
      TypeOf<float>("float", Storage::kFloat),
      TypeOf<Fixed16<7>>("Fixed16<7>", Storage::kFixed16),
      TypeOf<Fixed16<8>>("Fixed16<8>", Storage::kFixed16),
      TypeOf<Fixed16<9>>("Fixed16<9>", Storage::kFixed16),
      TypeOf<Fixed16<10>>("Fixed16<10>", Storage::kFixed16),
      TypeOf<Fixed16<11>>("Fixed16<11>", Storage::kFixed16),
      TypeOf<fixed8_32>("fixed8_32", Storage::kUnits)};
  return types;
}

// A vector of the storage's elements as bytes; values are floats or raw integers.
using Bytes = std::vector<uint8_t>;

inline Bytes Pack(Storage s, const std::vector<double>& values) {
  Bytes out;
  for (double v : values) {
    uint8_t b[4];
    size_t n = 4;
    if (s == Storage::kFloat) {
      const float f = static_cast<float>(v);
      std::memcpy(b, &f, 4);
    } else if (s == Storage::kFixed16) {
      const auto r = static_cast<int16_t>(v);
      std::memcpy(b, &r, 2);
      n = 2;
    } else {
      const auto u = static_cast<int32_t>(v);
      std::memcpy(b, &u, 4);
    }
    out.insert(out.end(), b, b + n);
  }
  return out;
}

inline size_t ElementBytes(Storage s) { return s == Storage::kFixed16 ? 2 : 4; }

struct PoolGeometry {
  int kind;          // 1 average, 2 maximum, 3 minimum
  int padding_mode;  // 0 full, 1 start, -1 field absent
  int in_w, in_h, channels;
  int pad_w, pad_h, win_w, win_h, stride_w, stride_h;
};

inline nn_test::LayerMessage PoolingMessage(const PoolGeometry& g) {
  using nn_test::LayerProto;
  const LayerProto::PoolingType types[] = {LayerProto::AVG, LayerProto::MAX, LayerProto::MIN};
  nn_test::LayerMessage m("pool", LayerProto::Pooling);
  m.Channels(g.channels)
      .Padding(g.pad_w, g.pad_h)
      .Stride(g.stride_w, g.stride_h)
      .Dim(g.in_w, g.in_h)
      .Window(g.win_w, g.win_h)
      .Pooling(types[g.kind - 1], g.padding_mode == 0 ? LayerProto::PADDING_FULL : LayerProto::PADDING_START);
  if (g.padding_mode < 0) m.mutable_message().clear_poolingpaddingtype();
  return m;
}

// OpenCV's pooling of a 1 x C x H x W blob.
inline std::vector<float> OpenCvPooling(const PoolGeometry& g, const std::vector<float>& in) {
  cv::dnn::LayerParams params;
  params.name = "pool";
  params.type = "Pooling";
  params.set("pool", g.kind == 1 ? "ave" : "max");
  nn_test::SetOpenCvWindow(params, g.win_w, g.win_h, g.stride_w, g.stride_h, g.pad_w, g.pad_h);
  params.set("ceil_mode", false);
  params.set("ave_pool_padded_area", true);
  return nn_test::OpenCvSingleLayer(params, {1, g.channels, g.in_h, g.in_w}, in);
}

inline Info Record(int w, int h, int c) {
  Info info{};
  info.inputWidth = w;
  info.inputHeight = h;
  info.inputChannels = c;
  return info;
}

// Field by field, so that padding bytes of the record play no part.
inline bool SameRecord(const Info& a, const Info& b) {
  const auto fields = [](const Info& i) {
    return std::tie(i.inputWidth, i.inputHeight, i.outputWidth, i.outputHeight, i.paddingX, i.paddingY,
                    i.filterWidth, i.filterHeight, i.strideX, i.strideY, i.upWidth, i.upHeight, i.inputChannels,
                    i.outputChannels, i.applyStart, i.applyEnd, i.poolingPaddingType, i.neuronFunction, i.scale,
                    i.zeroPoint);
  };
  return fields(a) == fields(b);
}

// Windows along one axis by the rule: full mode (in + 2 pad - win) / s + 1, start mode 1 when
// win >= in + pad, else 1 + ceil((in + pad - win) / s).
inline int64_t Positions(int64_t in, int64_t pad, int64_t win, int64_t s, int mode) {
  if (mode == 0) return (in + 2 * pad - win) / s + 1;
  if (win >= in + pad) return 1;
  return 1 + (in + pad - win + s - 1) / s;
}

template <class E>
E Load(const Bytes& v, size_t i) {
  E e;
  std::memcpy(&e, v.data() + i * sizeof(E), sizeof(E));
  return e;
}

template <class E>
void Store(Bytes& v, size_t i, E e) {
  std::memcpy(v.data() + i * sizeof(E), &e, sizeof(E));
}

// One output cell by the rules, visiting every position of the window and skipping those
// outside the map.
template <class E>
E ReferenceCell(const Bytes& in, size_t map_start, const PoolGeometry& g, int64_t in_w, int64_t in_h, int64_t ox,
                int64_t oy) {
  const int64_t sx = ox * g.stride_w - g.pad_w, sy = oy * g.stride_h - g.pad_h;
  int64_t rows = 0, cols = 0;
  for (int64_t r = sy; r < sy + g.win_h; ++r) rows += (r >= 0 && r < in_h) ? 1 : 0;
  for (int64_t c = sx; c < sx + g.win_w; ++c) cols += (c >= 0 && c < in_w) ? 1 : 0;
  if (rows == 0 || cols == 0 || (g.kind == 3 && (rows < 5 || cols < 5))) return E{};
  const int64_t area = int64_t{g.win_w} * g.win_h;
  bool first = true;
  E best{};
  float fsum = 0;
  int32_t ssum = 0;
  uint32_t usum = 0;
  for (int64_t r = sy; r < sy + g.win_h; ++r) {
    for (int64_t c = sx; c < sx + g.win_w; ++c) {
      if (r < 0 || r >= in_h || c < 0 || c >= in_w) continue;
      const E v = Load<E>(in, map_start + static_cast<size_t>(r * in_w + c));
      if (first) {
        best = v;
        if constexpr (std::is_same_v<E, float>) fsum = v;
        if constexpr (std::is_same_v<E, int16_t>) ssum = v;
        if constexpr (std::is_same_v<E, int32_t>) usum = static_cast<uint32_t>(v);
        first = false;
        continue;
      }
      if (g.kind == 2 && v > best) best = v;
      if (g.kind == 3 && v < best) best = v;
      if constexpr (std::is_same_v<E, float>) fsum = fsum + v;
      if constexpr (std::is_same_v<E, int16_t>) ssum = std::max(-32768, std::min(32767, ssum + v));
      if constexpr (std::is_same_v<E, int32_t>) usum += static_cast<uint32_t>(v);
    }
  }
  if (g.kind != 1) return best;
  if constexpr (std::is_same_v<E, float>) return fsum / static_cast<float>(area);
  if constexpr (std::is_same_v<E, int16_t>) return static_cast<int16_t>((ssum + area - 1) / area);
  if constexpr (std::is_same_v<E, int32_t>) return static_cast<int32_t>(static_cast<int32_t>(usum) / area);
}

template <class E>
Bytes ReferenceAs(const Bytes& in, const PoolGeometry& g, int in_w, int in_h, int channels) {
  const int mode = g.padding_mode < 0 ? 1 : g.padding_mode;
  const int64_t ow = std::max<int64_t>(0, Positions(in_w, g.pad_w, g.win_w, g.stride_w, mode));
  const int64_t oh = std::max<int64_t>(0, Positions(in_h, g.pad_h, g.win_h, g.stride_h, mode));
  Bytes out(static_cast<size_t>(ow * oh * channels) * sizeof(E));
  for (int64_t c = 0; c < channels; ++c)
    for (int64_t y = 0; y < oh; ++y)
      for (int64_t x = 0; x < ow; ++x)
        Store(out, static_cast<size_t>((c * oh + y) * ow + x),
              ReferenceCell<E>(in, static_cast<size_t>(c * in_w * in_h), g, in_w, in_h, x, y));
  return out;
}

// The pooled vector of the geometry over an input of in_w x in_h x channels, by the rules.
inline Bytes Reference(Storage s, const Bytes& in, const PoolGeometry& g, int in_w, int in_h, int channels) {
  switch (s) {
    case Storage::kFloat:
      return ReferenceAs<float>(in, g, in_w, in_h, channels);
    case Storage::kFixed16:
      return ReferenceAs<int16_t>(in, g, in_w, in_h, channels);
    default:
      return ReferenceAs<int32_t>(in, g, in_w, in_h, channels);
  }
}

}  // namespace pool_test

#endif  // NYRRECTXT_TEST_TEST_POOLING_SUPPORT_H
