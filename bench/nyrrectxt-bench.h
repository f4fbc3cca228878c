// What the neural network benchmarks share: an OpenCV dnn layer called directly beside ours, and
// the camera-like Real32 frame the feature and recogniser benchmarks read.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <stdexcept>
#include <vector>

#include "bench-support.h"
#include "nyrimgapi/dizimg.h"
#include "test-support/opencv.h"

namespace nyrrectxt_bench {

// An OpenCV layer called directly (no net around it), with its input and output blobs.
struct OpenCvLayer {
  cv::Ptr<cv::dnn::Layer> layer;
  std::vector<cv::Mat> inputs, outputs, internals;
  void operator()() {
    layer->forward(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs),
                   cv::OutputArrayOfArrays(internals));
  }
};

inline OpenCvLayer MakeOpenCv(cv::dnn::LayerParams params, const cv::Mat& input) {
  cv::setNumThreads(1);
  OpenCvLayer l;
  l.layer = cv::dnn::LayerFactory::createLayerInstance(params.type, params);
  if (!l.layer) throw std::runtime_error("no OpenCV layer " + params.type);
  l.inputs = {input.clone()};
  std::vector<cv::dnn::MatShape> in_shapes = {cv::dnn::shape(input)}, out_shapes, internal_shapes;
  l.layer->getMemoryShapes(in_shapes, 1, out_shapes, internal_shapes);
  for (const auto& s : out_shapes) l.outputs.emplace_back(s, CV_32F);
  for (const auto& s : internal_shapes) l.internals.emplace_back(s, CV_32F);
  l.layer->finalize(cv::InputArrayOfArrays(l.inputs), cv::OutputArrayOfArrays(l.outputs));
  return l;
}

// A camera-like frame scaled to [0, 1], and our header over its pixels.
struct Frame {
  cv::Mat pixels;
  DizImg header;
};

inline Frame RealFrame(int width, int height) {
  Frame frame;
  tro_test::CameraLikeFrame(width, height).convertTo(frame.pixels, CV_32F, 1.0 / 255.0);
  frame.header = tro_bench::Wrap(frame.pixels);
  return frame;
}

}  // namespace nyrrectxt_bench
