/*
 * Maps one control character to a return code. Digits and direction letters also store an override
 * in a member, while the exit character and unrecognised input leave both overrides as they were.
 */
#include "rovadezazada/aux-control-decoder.h"

#include "mxlog/mxlog.h"

namespace tro {

namespace {

constexpr const char* kLogger = "AuxControlDecoder";

}  // namespace

int AuxControlDecoder::decodeControlChar(char c) {
  if (c >= '0' && c <= '9') {
    // '9' stores kVtypeOverrideNone, so only 0 to 8 can be forced: '5' stores 5.
    const std::int32_t vtype = c == '9' ? kVtypeOverrideNone : c - '0';
    vtypeOverride.store(vtype);
    MXLOG(mxlog::DEBUG, kLogger, "Override vtype to %d by external signal", vtype);
    return kAuxControlOverride;
  }
  switch (c) {
    case 'f':
      directionOverride.store(kDirectionOverrideForward);
      MXLOG(mxlog::DEBUG, kLogger, "Override direction to FORWARD by external signal");
      return kAuxControlOverride;
    case 'b':
      directionOverride.store(kDirectionOverrideBackward);
      MXLOG(mxlog::DEBUG, kLogger, "Override direction to BACKWARD by external signal");
      return kAuxControlOverride;
    case '<':
      MXLOG(mxlog::DEBUG, kLogger, "Enforce exit by external signal");
      return kAuxControlForceExit;
    default:
      return kAuxControlNone;
  }
}

}  // namespace tro
