// Where the visualizer's loop reads its keys from: OpenCV's window in the program, a script in
// tests. waitKey waits at most the given milliseconds and answers the key's code or -1.
#pragma once

#include <memory>

namespace tro {

class VisKeySource {
 public:
  virtual ~VisKeySource() = default;
  virtual int waitKey(int milliseconds) = 0;
};

// cv::waitKey: also lets the window draw, so it is called on the thread that owns the window.
class OcvKeySource : public VisKeySource {
 public:
  int waitKey(int milliseconds) override;
};

}  // namespace tro
