// The conditional-combine kernel tables, filled once from the instances of each key group, and
// the kernels' names.
#include "nyrimgprc/src/combine/combine-kernels.h"

#include "nyrimgprc/src/combine/combine-kernel-template.h"

namespace nyrimgprc::combine {
namespace {

template <bool kVector>
CombineKernelTable MakeTable() {
  // The braces null every slot first, so combinations that no group fills stay null, which callers
  // test for before using a kernel.
  CombineKernelTable table{};
  AddUnsignedKernels<kVector>(table);
  AddSignedKernels<kVector>(table);
  AddRealKernels<kVector>(table);
  return table;
}

}  // namespace

template <bool kVector>
const CombineKernelTable& CombineKernels() {
  // Built on the first call, once per kVector value, even when threads race to it.
  static const CombineKernelTable table = MakeTable<kVector>();
  return table;
}

template const CombineKernelTable& CombineKernels<true>();
template const CombineKernelTable& CombineKernels<false>();

std::string CombineKernelName(int op, int key_type) {
  static constexpr const char* kRelations[] = {"", "Eq", "Lt", "Le", "Gt", "Ge", "Ne"};
  static constexpr const char* kTypes[] = {"",      "Uint8", "Uint16", "Uint32", "Uint64", "Int8",
                                           "Int16", "Int32", "Int64",  "",       "Real32", "Real64"};
  if (op < 0 || op >= kOpCount || key_type < 0 || key_type >= TYP_COUNT) return "";
  // Must precede the name lookup: ops 7 and 8 have no kernels, and kRelations ends at index 6.
  if (CombineKernels<true>()[op][key_type] == nullptr) return "";
  // Ops 9 to 14 repeat relations 1 to 6 on absolute values. Op 10 gives AbsLt for Int8 keys but
  // plain Lt for unsigned ones, the same name as op 2.
  const bool absolute = op > 8 && !(key_type >= TYP_UINT8 && key_type <= TYP_UINT64);
  return std::string("CombineKernel_") + (absolute ? "Abs" : "") + kRelations[op > 8 ? op - 8 : op] + "_" +
         kTypes[key_type];
}

}  // namespace nyrimgprc::combine
