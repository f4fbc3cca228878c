// tro::IInductionLoopProvider: where the recognition pipeline reads the induction loop's state
// for the frame it processes (the network adapter's ENCP variable, or a recorded loop log).
// Called on the frame thread.
#pragma once

namespace tro {

class IInductionLoopProvider {
 public:
  IInductionLoopProvider() = default;
  IInductionLoopProvider(const IInductionLoopProvider&) = delete;
  IInductionLoopProvider& operator=(const IInductionLoopProvider&) = delete;
  virtual ~IInductionLoopProvider() = default;

  virtual bool getInductionLoopValue(int frameNo) = 0;
};

}  // namespace tro
