/*
 * Gives the word that reports and log lines show for an importance; an unlisted value reads as
 * critical.
 */
#include "monitoring/importance.h"

namespace monitoring {

const char* importance_name(Importance importance) {
  switch (importance) {
    case IMPORTANCE_NONE: return "none";
    case IMPORTANCE_WARNING: return "warning";
    case IMPORTANCE_MALFUNCTION: return "malfunction";
    default: return "critical";
  }
}

}  // namespace monitoring
