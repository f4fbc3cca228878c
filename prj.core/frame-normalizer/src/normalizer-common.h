// What the normaliser's sources share.
#pragma once

namespace fn_detail {

// The logger name of every record the normaliser writes.
inline constexpr char kLogger[] = "FrameNormalizer";

}  // namespace fn_detail
