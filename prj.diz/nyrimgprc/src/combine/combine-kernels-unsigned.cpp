// The conditional-combine kernels of the unsigned key types, vector and scalar instances.
#include <cstdint>

#include "nyrimgprc/src/combine/combine-kernel-template.h"

namespace nyrimgprc::combine {

template <bool kVector>
void AddUnsignedKernels(CombineKernelTable& table) {
  ForEachType(TypeList<uint8_t, uint16_t, uint32_t, uint64_t>{},
              [&](auto tag) { AddKernelsOf<kVector, typename decltype(tag)::type>(table); });
}

template void AddUnsignedKernels<true>(CombineKernelTable&);
template void AddUnsignedKernels<false>(CombineKernelTable&);

}  // namespace nyrimgprc::combine
