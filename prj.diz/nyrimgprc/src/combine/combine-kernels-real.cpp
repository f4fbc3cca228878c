// The conditional-combine kernels of the real key types, vector and scalar instances.
#include <cstdint>

#include "nyrimgprc/src/combine/combine-kernel-template.h"

namespace nyrimgprc::combine {

template <bool kVector>
void AddRealKernels(CombineKernelTable& table) {
  ForEachType(TypeList<float, double>{},
              [&](auto tag) { AddKernelsOf<kVector, typename decltype(tag)::type>(table); });
}

template void AddRealKernels<true>(CombineKernelTable&);
template void AddRealKernels<false>(CombineKernelTable&);

}  // namespace nyrimgprc::combine
