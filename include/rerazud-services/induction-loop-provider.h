// tro::IInductionLoopProvider: where the pipeline reads the induction loop's state once per frame
// (the network adapter in live runs, a recorded loop log offline). Called on the frame thread only.
#pragma once

#include <boost/core/noncopyable.hpp>

namespace tro {

class IInductionLoopProvider : private boost::noncopyable {
 public:
  virtual ~IInductionLoopProvider() = default;
  // True when the loop is occupied at the caller's frame `frameNo`.
  virtual bool getInductionLoopValue(int frameNo) = 0;
};

}  // namespace tro
