// Segment collection and the length filter with the corner cut.
#include <cstdint>
#include <cstring>

#include "edgewheeldetector/edgewheeldetector.h"

namespace tro::edgewheel {

namespace {

// The neighbour offsets in the walk's order: the row above left to right, then left, right, then
// the row below.
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

class ByteImage {
 public:
  explicit ByteImage(DizImg* image) : image_(image) {}
  std::uint8_t* at(int x, int y) const { return image_->data + static_cast<std::ptrdiff_t>(y) * image_->stride + x; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < image_->width && y < image_->height; }
  // The set neighbours of (x, y) in walk order, at most three of them (enough to tell "more than
  // two"); answers their count.
  int setNeighbours(int x, int y, pt* out) const {
    int count = 0;
    for (int i = 0; i < 8 && count < 3; ++i) {
      const int nx = x + kDx[i], ny = y + kDy[i];
      if (inside(nx, ny) && *at(nx, ny) != 0) out[count++] = {nx, ny};
    }
    return count;
  }

 private:
  DizImg* image_;
};

// Walks from `start`, adding each pixel at the back or the front, until a pixel with no set
// neighbour (added) or with several (not added).
template <bool kFront>
void walk(const ByteImage& image, pt current, Segment& segment) {
  pt next[3];
  for (;;) {
    *image.at(current.x, current.y) = 0;
    const int count = image.setNeighbours(current.x, current.y, next);
    if (count > 1) return;
    if constexpr (kFront)
      segment.push_front(current);
    else
      segment.push_back(current);
    if (count == 0) return;
    current = next[0];
  }
}

// The first x in [x, end) whose byte in `row` is set, or `end`. An edge image is mostly clear:
// eight clear bytes are passed over with one load.
int nextSet(const std::uint8_t* row, int x, int end) {
  for (; x + 8 <= end; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    if (word != 0) break;
  }
  while (x < end && row[x] == 0) ++x;
  return x;
}

}  // namespace

void collectSegments(DizImg* image, Segments& segments) {
  segments.clear();
  if (image == nullptr || image->data == nullptr || image->width < 3 || image->height < 3) return;
  const ByteImage bytes(image);
  pt neighbours[3];
  const int end = image->width - 1;
  for (int y = 1; y <= image->height - 2; ++y) {
    // A walk clears pixels ahead of the scan too; the scan reads each byte when it reaches it.
    const std::uint8_t* row = bytes.at(0, y);
    for (int x = nextSet(row, 1, end); x < end; x = nextSet(row, x + 1, end)) {
      *bytes.at(x, y) = 0;
      const int k = bytes.setNeighbours(x, y, neighbours);
      if (k > 2) continue;
      Segment segment{pt{x, y}};
      if (k >= 1) walk<false>(bytes, neighbours[0], segment);
      if (k == 2) walk<true>(bytes, neighbours[1], segment);
      segments.push_back(std::move(segment));
    }
  }
}

void filterAndCut(DizImg* image, const Segments& segments, int minLen, int maxLen, int wing, double coef) {
  const ByteImage bytes(image);
  const auto squared = [](const pt& p, const pt& q) {
    const std::int64_t dx = std::int64_t{p.x} - q.x, dy = std::int64_t{p.y} - q.y;
    return dx * dx + dy * dy;
  };
  for (const Segment& s : segments) {
    const std::int64_t n = static_cast<std::int64_t>(s.size());
    if (n < minLen || n > maxLen) continue;
    for (const pt& p : s) *bytes.at(p.x, p.y) = 255;
    if (wing < 1) continue;  // init refuses such a wing; the walk below would leave the chain
    for (std::int64_t c = wing; c < n - wing; ++c) {
      const pt& a = s[static_cast<std::size_t>(c - wing)];
      const pt& m = s[static_cast<std::size_t>(c)];
      const pt& b = s[static_cast<std::size_t>(c + wing)];
      // A pixel met twice in one chain makes both distances 0: the quotient is then NaN and
      // clears nothing.
      const double rho = static_cast<double>(squared(b, a)) / static_cast<double>(squared(b, m) + squared(m, a)) * 0.5;
      if (coef > rho) *bytes.at(m.x, m.y) = 0;
    }
  }
}

}  // namespace tro::edgewheel
