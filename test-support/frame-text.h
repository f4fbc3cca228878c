// The frame variables of the network adapter ("frame1", "frame2", "frameShield", "rawFrame") as a
// remote viewer reads them: Base64 text of a JPEG, decoded by our Base64 reader and OpenCV's JPEG
// reader. Tests that include this link tro_utils and OpenCV's image codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "utils/base64.h"

namespace tro_test {

// The bytes of a Base64 text; `whole` tells whether the decoder took all of it without an error.
inline std::vector<std::uint8_t> decodeBase64(const std::string& text, bool* whole = nullptr) {
  std::vector<std::uint8_t> bytes(text.size());
  tro::utils::Base64CodecContext context;
  tro::utils::base64_start_decoder(&context);
  std::uint32_t consumed = 0;
  std::uint32_t produced = 0;
  const int decoded = tro::utils::base64_decode(&context, text.data(), static_cast<std::uint32_t>(text.size()),
                                                &consumed, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                &produced);
  const int shutDown = tro::utils::base64_shutdown_decoder(&context);
  if (whole) *whole = decoded >= 0 && shutDown == 0 && consumed == text.size();
  bytes.resize(produced);
  return bytes;
}

// The image a frame variable's text carries, as OpenCV reads it (BGR); empty for an empty text.
inline cv::Mat decodeFrameText(const std::string& text) {
  const std::vector<std::uint8_t> bytes = decodeBase64(text);
  return bytes.empty() ? cv::Mat() : cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

}  // namespace tro_test
