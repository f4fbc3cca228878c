// The printable forms of the logic branch.
#include "wheel-integrator/wi-records.h"

#include <array>

namespace tro::wi {

namespace {

// Turns a logic branch number into its name or short code by using it as an index into one
// constant table; both lookups share the range check in branchText and answer "?" for a number
// outside the table.
struct BranchText {
  const char* name;
  const char* shortCode;
};

// Rows must stand in the order of the branch numbers: the static_assert checks only how many there
// are, so two swapped rows would still compile.
constexpr std::array<BranchText, 9> kBranches = {{
    {"WI_BRANCH_UNK", "UNK"},
    {"WI_BRANCH_FHT", "FHT"},
    {"WI_BRANCH_ST", "ST"},
    {"WI_BRANCH_XTWIDTH_ELIMINATION", "XWE"},
    {"WI_BRANCH_CC", "CC"},
    {"WI_BRANCH_F", "F"},
    {"WI_BRANCH_RFH", "RFH"},
    {"WI_BRANCH_NOWHEELS", "NWH"},
    {"WI_BRANCH_CRR", "CRR"},
}};
static_assert(kBranches.size() == WI_BRANCH_CRR + 1, "one text per logic branch");

const BranchText* branchText(std::int32_t branch) {
  if (branch < 0 || branch >= static_cast<std::int32_t>(kBranches.size())) return nullptr;
  return &kBranches[static_cast<std::size_t>(branch)];
}

}  // namespace

const char* logicBranchShortCode(std::int32_t branch) {
  const BranchText* text = branchText(branch);
  return text != nullptr ? text->shortCode : "?";
}

const char* logicBranchName(std::int32_t branch) {
  const BranchText* text = branchText(branch);
  return text != nullptr ? text->name : "?";
}

}  // namespace tro::wi
