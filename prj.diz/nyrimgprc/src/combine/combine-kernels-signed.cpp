// The conditional-combine kernels of the signed key types, vector and scalar instances.
#include <cstdint>

#include "nyrimgprc/src/combine/combine-kernel-template.h"

namespace nyrimgprc::combine {

template <bool kVector>
void AddSignedKernels(CombineKernelTable& table) {
  ForEachType(TypeList<int8_t, int16_t, int32_t, int64_t>{},
              [&](auto tag) { AddKernelsOf<kVector, typename decltype(tag)::type>(table); });
}

template void AddSignedKernels<true>(CombineKernelTable&);
template void AddSignedKernels<false>(CombineKernelTable&);

}  // namespace nyrimgprc::combine
