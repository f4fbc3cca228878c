// A header whose pixels a push allocates and hands over to a frame part. Should the frame part
// not be made, the pixels are released when the push returns; once taken over, the header is
// empty and the release only clears it.
#pragma once

#include "nyrimgapi/dizimg.h"

namespace tro::bgm::detail {

class OwnedHeader {
 public:
  explicit OwnedHeader(DizImg& header) noexcept : header_(header) {}
  OwnedHeader(const OwnedHeader&) = delete;
  OwnedHeader& operator=(const OwnedHeader&) = delete;
  ~OwnedHeader() { FreeDizImage(&header_); }

 private:
  DizImg& header_;
};

}  // namespace tro::bgm::detail
