// The foreground-indicator pass detector: reduces a control zone of the background modeller's
// foreground image to one value and opens a pass at the enter threshold, closes it below the exit
// threshold. A zone without area disables it. Runs on the frame thread; nothing is locked.
#pragma once

#include "geometry/geometry.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"

#include <optional>
#include <string_view>

namespace tro::passdetector {

class FgiPassDetector : public tbf::AbstractSubsystem {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  // 1 ENTER, 2 EXIT, 0 no change; -1 no indicator image or an unusable source rectangle, -4 an
  // image operation failed (the zone maps to no pixel or leaves the image).
  int pushForegroundIndicator(const tbf::PFramePart& fgi);
  // Pending until the next indicator, which closes an open pass (EXIT, not logged).
  void reset();
  bool hasObject() const { return inPass; }

 private:
  bool inPass = false;
  ruvo::TRect<int> controlZone{};
  double enterThreshold = 0.0;
  double exitThreshold = 0.0;
  bool resetPending = false;
};

// Four integers separated by white space, white space allowed around them; empty otherwise.
std::optional<ruvo::TRect<int>> parseControlZone(std::string_view text);

}  // namespace tro::passdetector
