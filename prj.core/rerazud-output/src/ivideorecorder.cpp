#include "rerazud-output/ivideorecorder.h"

namespace tro {

// Out of line, so that the interface's type information lives in the recorders' library.
IVideoRecorder::~IVideoRecorder() = default;

}  // namespace tro
