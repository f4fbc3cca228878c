// OpenCV dnn's dense layers and networks built from our row-major weights, and its LSTM layer from
// a direction table: the independent oracles of the dense, network and recurrent tests, and the
// reference their benchmarks time.
#ifndef NYRRECTXT_TEST_OPENCV_DENSE_H
#define NYRRECTXT_TEST_OPENCV_DENSE_H

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <string>
#include <vector>

#include "model_builder.h"

namespace nn_test {

// An InnerProduct layer of `outputs` x `inputs` weights, row after row, and `outputs` biases.
inline cv::dnn::LayerParams OpenCvInnerProduct(const std::string& name, const std::vector<float>& w,
                                               const std::vector<float>& b, int outputs, int inputs) {
  cv::dnn::LayerParams params;
  params.name = name;
  params.type = "InnerProduct";
  params.set("num_output", outputs);
  params.set("bias_term", true);
  params.set("axis", 1);
  params.blobs.push_back(cv::Mat(outputs, inputs, CV_32F, const_cast<float*>(w.data())).clone());
  params.blobs.push_back(cv::Mat(1, outputs, CV_32F, const_cast<float*>(b.data())).clone());
  return params;
}

// The window of a convolution or pooling layer: kernel, stride and padding, width before height.
inline void SetOpenCvWindow(cv::dnn::LayerParams& params, int kernel_w, int kernel_h, int stride_w, int stride_h,
                            int pad_w, int pad_h) {
  params.set("kernel_w", kernel_w);
  params.set("kernel_h", kernel_h);
  params.set("stride_w", stride_w);
  params.set("stride_h", stride_h);
  params.set("pad_w", pad_w);
  params.set("pad_h", pad_h);
}

// One layer on one input blob of the given shape, single-threaded on OpenCV's own CPU backend;
// empty when this OpenCV has no such layer.
inline std::vector<float> OpenCvSingleLayer(cv::dnn::LayerParams params, const std::vector<int>& shape,
                                            const std::vector<float>& in) {
  cv::setNumThreads(1);
  try {
    cv::dnn::Net net;
    net.addLayerToPrev(params.name, params.type, params);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F);
    std::copy(in.begin(), in.end(), blob.ptr<float>());
    net.setInput(blob);
    const cv::Mat out = net.forward();
    return {out.ptr<float>(), out.ptr<float>() + out.total()};
  } catch (const cv::Exception&) {
    return {};
  }
}

// The layers one after the other, single-threaded on OpenCV's own CPU backend.
inline cv::dnn::Net OpenCvSequence(std::vector<cv::dnn::LayerParams> layers) {
  cv::setNumThreads(1);
  cv::dnn::Net net;
  for (cv::dnn::LayerParams& layer : layers) net.addLayerToPrev(layer.name, layer.type, layer);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net;
}

// The two-layer classifier fc1 (hidden x inputs), TanH, fc2 (classes x hidden), Softmax.
inline cv::dnn::Net OpenCvClassifier(const std::vector<float>& w1, const std::vector<float>& b1,
                                     const std::vector<float>& w2, const std::vector<float>& b2, int inputs,
                                     int hidden, int classes) {
  cv::dnn::LayerParams tanh;
  tanh.name = "tanh";
  tanh.type = "TanH";
  cv::dnn::LayerParams softmax;
  softmax.name = "softmax";
  softmax.type = "Softmax";
  softmax.set("axis", 1);
  return OpenCvSequence({OpenCvInnerProduct("fc1", w1, b1, hidden, inputs), tanh,
                         OpenCvInnerProduct("fc2", w2, b2, classes, hidden), softmax});
}

// One direction by OpenCV's dnn LSTM layer, called directly (steps x units). OpenCV stacks its gates in the order input, forget, output, cell,
// each as units x inputs rows, and has sigmoid gates, a tanh cell and output, no peephole.
inline std::vector<float> OpenCvLstm(const DirectionTable& d, const std::vector<float>& input) {
  const int ni = d.num_inputs, nu = d.num_units;
  cv::Mat wx(4 * nu, ni, CV_32F), wh(4 * nu, nu, CV_32F), bias(1, 4 * nu, CV_32F);
  const GateTable* order[] = {&d.in_gate, &d.forget_gate, &d.out_gate, &d.cell_gate};
  for (int g = 0; g < 4; ++g) {
    for (int u = 0; u < nu; ++u) {
      for (int j = 0; j < ni; ++j) wx.at<float>(g * nu + u, j) = order[g]->w_in[static_cast<size_t>(j * nu + u)];
      for (int j = 0; j < nu; ++j) wh.at<float>(g * nu + u, j) = order[g]->w_hid[static_cast<size_t>(j * nu + u)];
      bias.at<float>(0, g * nu + u) = order[g]->b[static_cast<size_t>(u)];
    }
  }
  cv::dnn::LayerParams params;
  params.name = "lstm";
  params.type = "LSTM";
  params.set("reverse", d.backwards);
  // Initial hidden and cell states follow the weights.
  const cv::Mat h0 = cv::Mat(1, nu, CV_32F, const_cast<float*>(d.hid_init.data())).clone();
  const cv::Mat c0 = cv::Mat(1, nu, CV_32F, const_cast<float*>(d.cell_init.data())).clone();
  params.blobs = {wh, wx, bias, h0, c0};
  const cv::Ptr<cv::dnn::Layer> layer = cv::dnn::LayerFactory::createLayerInstance(params.type, params);
  const int shape[] = {d.sequence_length, 1, ni};
  std::vector<cv::Mat> inputs = {cv::Mat(3, shape, CV_32F, const_cast<float*>(input.data())).clone()}, outputs,
                       internals;
  std::vector<cv::dnn::MatShape> in_shapes = {cv::dnn::shape(inputs[0])}, out_shapes, internal_shapes;
  layer->getMemoryShapes(in_shapes, 1, out_shapes, internal_shapes);
  for (const auto& s : out_shapes) outputs.emplace_back(s, CV_32F);
  for (const auto& s : internal_shapes) internals.emplace_back(s, CV_32F);
  layer->finalize(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs));
  layer->forward(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs), cv::OutputArrayOfArrays(internals));
  const cv::Mat& out = outputs[0];
  return std::vector<float>(out.ptr<float>(), out.ptr<float>() + out.total());
}


}  // namespace nn_test

#endif  // NYRRECTXT_TEST_OPENCV_DENSE_H
