#include "shield-controller/raw-frame-snapshot.h"

#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/output.h"
#include "subsystem-framework/frame-part.h"

namespace tro {

std::string takeRawFrameSnapshot(const tbf::ISubsystemServices& services, const std::string& description,
                                 const std::string& suffix) {
  const PFrameBuffer buffer = lookupFrameBuffer(services);
  if (!buffer) return "";
  std::string name = "raw-frame";
  if (!suffix.empty()) name += "-" + suffix;
  // No frame yet: nothing to save, and an empty image must not reach the output service.
  const tbf::PFramePart frame = buffer->getRecentFrame();
  if (!frame) return "";
  const POutputService output = lookupOutputService(services);
  if (!output) return "";
  return output->saveImage(frame, name, description);
}

}  // namespace tro
