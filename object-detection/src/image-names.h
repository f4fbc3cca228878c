// The name grammar of the pool: operation keywords in their matching order, N after them, and
// the split of a chain into parent and last operation.
#ifndef OBJECT_DETECTION_SRC_IMAGE_NAMES_H
#define OBJECT_DETECTION_SRC_IMAGE_NAMES_H

#include <string>

#include "nyrimgapi/dizimg.h"

namespace vesko::detail {

enum class OperationKind { kNone, kGray, kSaturation, kChannel, kGradient, kCanny, kRawCanny, kFilter, kNoSalt, kHog };

// One link of a name: its keyword and N (0 where the keyword takes none), clamped to int.
struct Operation {
  OperationKind kind = OperationKind::kNone;
  int n = 0;
};

// The first keyword of the table that the link starts with; N read as strtol reads base 10.
Operation ParseOperation(const std::string& link);

// The links of a chain: the count of '|' plus one.
int CountLinks(const std::string& name);

// name split at its last '|': parent before it (empty without '|'), operation after it.
struct NameSplit {
  std::string parent;
  std::string operation;
};
NameSplit SplitAtLastLink(const std::string& name);

// Channels and element type of the image an operation makes.
inline int ChannelsOf(const Operation& op) { return op.kind == OperationKind::kHog ? 8 : 1; }

}  // namespace vesko::detail

#endif  // OBJECT_DETECTION_SRC_IMAGE_NAMES_H
