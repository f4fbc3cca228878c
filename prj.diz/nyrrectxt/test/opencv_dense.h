// OpenCV dnn's dense layers and networks built from our row-major weights: the independent oracle
// of the dense layer and network tests, and the reference their benchmarks time.
#ifndef NYRRECTXT_TEST_OPENCV_DENSE_H
#define NYRRECTXT_TEST_OPENCV_DENSE_H

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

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

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_OPENCV_DENSE_H
