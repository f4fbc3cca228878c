// StatusOfCall: the one conversion of exceptions into statuses at a flat or thread boundary of
// the frame path (the image operations' entries, the network's flat interface, the detectors).
// Allocation failures of the standard containers become NO_MEMORY (-2), anything else
// INTERNAL_ERROR (-4), so that no exception crosses the boundary; the body's own status passes
// unchanged.
#ifndef NYRIMGPRC_STATUS_OF_CALL_H
#define NYRIMGPRC_STATUS_OF_CALL_H

#include <new>
#include <stdexcept>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

template <class Body>
int StatusOfCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  } catch (const std::length_error&) {
    return NO_MEMORY;
  } catch (...) {
    return INTERNAL_ERROR;
  }
}

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_STATUS_OF_CALL_H
