// tro::IFrameDropSimulator and its kinds: a test hook that simulates lost frames by deciding for
// every frame number whether the pipeline processes the frame. Stateless once made (an interval
// list changes only in loadFromFile); frameAllowed has no side effects.
//
//   NoFrameDropSimulator          every frame
//   EveryKThFrameDropSimulator    drops frames k - 1, 2k - 1, ... (n + 1 a multiple of k)
//   ExceptKThFrameDropSimulator   keeps only frames k - 1, 2k - 1, ...
//   InvervalFrameDropSimulator    drops n with begin <= n < end for some (begin, end)
//
// A k of 0 or less keeps every frame; remainders are those of truncating division.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/core/noncopyable.hpp>

namespace tro {

class IFrameDropSimulator : private boost::noncopyable {
 public:
  virtual ~IFrameDropSimulator() = default;
  virtual bool frameAllowed(int frameNo) const = 0;
};

class NoFrameDropSimulator : public IFrameDropSimulator {
 public:
  bool frameAllowed(int frameNo) const override;
};

class EveryKThFrameDropSimulator : public IFrameDropSimulator {
 public:
  explicit EveryKThFrameDropSimulator(std::int32_t period) : k(period) {}
  bool frameAllowed(int frameNo) const override;

  std::int32_t k;
};

class ExceptKThFrameDropSimulator : public IFrameDropSimulator {
 public:
  explicit ExceptKThFrameDropSimulator(std::int32_t period) : k(period) {}
  bool frameAllowed(int frameNo) const override;

  std::int32_t k;
};

class InvervalFrameDropSimulator : public IFrameDropSimulator {
 public:
  bool frameAllowed(int frameNo) const override;

  // Reads the text file at `path`: whitespace-separated integers taken two at a time as
  // (begin, end), until the end of the file or the first text that is not an integer (an odd
  // last number is dropped); the list is replaced and 0 answered. A path that cannot be opened
  // or is no regular file (a directory, a device, a FIFO, which would block the start-up until
  // a writer appears) answers kStatusFileNotOpened and leaves the list as it was.
  int loadFromFile(const std::string& path);

  std::vector<std::pair<std::int32_t, std::int32_t>> intervals;
};

}  // namespace tro
