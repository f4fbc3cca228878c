// tro::passdetector::HorEdgesDetector: the horizontal-edge vote. A detector watches a small zone of
// the corrected frame placed relative to the shield and says whether horizontal edges the empty
// scene does not have are present there (a vehicle's sill and bumper lines).
//
// pushFrame's flags, as the assembly fills them: pass (trinity object), loopHasObject, shieldCovered,
// corHasObject and pdrState (the selector's result of the previous frame). Frame thread only.
#pragma once

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/image.h"

#include <memory>
#include <string>

namespace tro::passdetector {

class HorEdgesDetector;
using PHorEdgesDetector = std::shared_ptr<HorEdgesDetector>;

class HorEdgesDetector : public tbf::AbstractSubsystem {
 public:
  ~HorEdgesDetector() override = default;

  // "link" or "aligned", exactly, not yet initialised; anything else logs an ERROR and gives null.
  static PHorEdgesDetector create(const std::string& type);

  int init(const tbf::PSubsystemServices& ss) override = 0;
  virtual int pushFrame(const DizImg* frame, int frameNo, bool pass, bool loopHasObject, bool shieldCovered,
                        bool corHasObject, int pdrState) = 0;
  virtual void reset() = 0;
  // After init: makes ahead what the first frame would otherwise set up, where the settings alone
  // decide it. 0 or a negative status. A kind whose set-up needs a frame keeps it for that frame.
  virtual int prepare() { return 0; }
  virtual bool isLinkVisible() const = 0;
  // The zone in frame pixels.
  virtual ruvo::TRect<int> getControlZone() const = 0;
  // Diagnostic copies; the kinds without them give empty pointers.
  virtual tbf::PImage getLinkZoneFrame() const { return {}; }
  virtual tbf::PImage getCleanEdges() const { return {}; }
  virtual tbf::PImage getLinkZoneBackground() const { return {}; }
};

}  // namespace tro::passdetector
