// Shared by the convolution and locally connected tests: a geometry, its layer message, random
// weight tables in the model's order, and plain references that read the planar input by
// (channel, row, column) with the padding as zeros, written without the layers' patch matrices.
#ifndef NYRRECTXT_TEST_CONVOLUTION_SUPPORT_H
#define NYRRECTXT_TEST_CONVOLUTION_SUPPORT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model_builder.h"
#include "opencv_dense.h"
#include "nyrrectxt/layer_info.h"

namespace nn_test {

struct ConvGeometry {
  int channels = 1, filters = 1, groups = 1;
  int width = 3, height = 3;  // DimSize
  int fw = 3, fh = 3, sx = 1, sy = 1, px = 0, py = 0;
  int bx = 1, by = 1, ux = 1, uy = 1;  // locally connected only

  int k() const { return fw * fh * channels / groups; }
  int K() const { return fw * fh * channels; }
  int O() const { return filters * groups; }
  int Blocks() const { return bx * by; }
  int R() const { return O() * ux * uy; }
  static int Positions(int in, int pad, int f, int s) { return (in + 2 * pad - f + s) / s; }
  int CoreW(int in_width) const { return Positions(in_width, px, fw, sx); }
  int CoreH(int in_height) const { return Positions(in_height, py, fh, sy); }
};

// S (left out when empty) is k rows by `columns` columns, row after row, as the model stores it; column c holds the
// weights of one output in planar order (its group's channels, each fh x fw positions).
inline LayerMessage ConvMessage(const ConvGeometry& g, LayerProto::Type type, int columns, const std::vector<float>& s,
                                const std::vector<float>& bias) {
  LayerMessage m("conv", type);
  m.Channels(g.channels).Filters(g.filters).Groups(g.groups).Padding(g.px, g.py).Stride(g.sx, g.sy);
  m.Dim(g.width, g.height).Filter(g.fw, g.fh).Bias(bias);
  if (!s.empty()) m.FloatWeights(g.k(), columns, s);
  if (type == LayerProto::Local) m.Block(g.bx, g.by).Up(g.ux, g.uy);
  return m;
}

// Weight of S column `column` for channel c (of the whole input) at filter position (fx, fy), or
// 0 when c lies outside the group of `output`.
inline float SourceWeight(const ConvGeometry& g, const std::vector<float>& s, int columns, int column, int output,
                          int c, int fx, int fy) {
  const int per_group = g.channels / g.groups;
  const int group = output / g.filters;
  const int local = c - group * per_group;
  if (local < 0 || local >= per_group) return 0.0f;
  const int row = local * g.fh * g.fw + fy * g.fw + fx;
  return s[static_cast<size_t>(row) * columns + column];
}

// The planar input element, 0 in the padding.
template <class V>
V At(const std::vector<V>& planar, int width, int height, int c, int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return V{0};
  return planar[(static_cast<size_t>(c) * height + y) * width + x];
}

inline std::vector<float> RandomValues(std::mt19937& rng, size_t count, float low, float high) {
  std::uniform_real_distribution<float> d(low, high);
  std::vector<float> v(count);
  for (float& x : v) x = d(rng);
  return v;
}

// A record for an input of width x height with `channels` maps.
inline DizRecogLayerInfo::AdditionalInfo InputRecord(int width, int height, int channels) {
  DizRecogLayerInfo::AdditionalInfo info{};
  info.inputWidth = width;
  info.inputHeight = height;
  info.inputChannels = channels;
  return info;
}

// OpenCV's dnn convolution layer called directly, single-threaded, planar NCHW.
inline std::vector<float> OpenCvConvolution(const ConvGeometry& g, const std::vector<float>& s, const std::vector<float>& bias,
                                     const std::vector<float>& input, int width, int height) {
  cv::setNumThreads(1);
  cv::dnn::LayerParams params;
  params.name = "conv";
  params.type = "Convolution";
  SetOpenCvWindow(params, g.fw, g.fh, g.sx, g.sy, g.px, g.py);
  params.set("num_output", g.O());
  params.set("group", g.groups);
  params.set("bias_term", true);
  const int per_group = g.channels / g.groups;
  const int shape[] = {g.O(), per_group, g.fh, g.fw};
  cv::Mat w(4, shape, CV_32F);
  for (int o = 0; o < g.O(); ++o)
    for (int c = 0; c < per_group; ++c)
      for (int fy = 0; fy < g.fh; ++fy)
        for (int fx = 0; fx < g.fw; ++fx) {
          const int channel = (o / g.filters) * per_group + c;
          const int index[] = {o, c, fy, fx};
          w.at<float>(index) = SourceWeight(g, s, g.O(), o, o, channel, fx, fy);
        }
  params.blobs.push_back(w);
  params.blobs.push_back(cv::Mat(1, g.O(), CV_32F, const_cast<float*>(bias.data())).clone());
  cv::Ptr<cv::dnn::Layer> layer = cv::dnn::LayerFactory::createLayerInstance("Convolution", params);
  const int in_shape[] = {1, g.channels, height, width};
  std::vector<cv::Mat> inputs = {cv::Mat(4, in_shape, CV_32F, const_cast<float*>(input.data())).clone()};
  std::vector<cv::dnn::MatShape> in_shapes = {cv::dnn::shape(inputs[0])}, out_shapes, internal_shapes;
  layer->getMemoryShapes(in_shapes, 1, out_shapes, internal_shapes);
  std::vector<cv::Mat> outputs, internals;
  for (const auto& sh : out_shapes) outputs.emplace_back(sh, CV_32F);
  for (const auto& sh : internal_shapes) internals.emplace_back(sh, CV_32F);
  layer->finalize(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs));
  layer->forward(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs), cv::OutputArrayOfArrays(internals));
  const float* data = outputs[0].ptr<float>();
  return std::vector<float>(data, data + outputs[0].total());
}

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_CONVOLUTION_SUPPORT_H
