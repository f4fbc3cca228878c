// Minor page faults of the process, for tests that show that repeated calls reuse their memory
// instead of mapping fresh pages each time.
#ifndef TEST_SUPPORT_PAGE_FAULTS_H
#define TEST_SUPPORT_PAGE_FAULTS_H

#include <sys/resource.h>

namespace tro_test {

// AddressSanitizer keeps its own allocator and shadow memory, whose faults say nothing about ours.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFaultCountsMeaningful = false;
#else
inline constexpr bool kFaultCountsMeaningful = true;
#endif

inline long MinorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

inline constexpr int kRepeatedCalls = 50;

// Minor faults added by `calls` further calls of f after one warm-up call, the fewest of three
// such rounds. Compare with kRepeatedCalls, not with 0: a temporary mapped afresh costs at least
// one fault per page on every call of every round, while the system (page reclaim on a busy
// machine, other threads of the process) now and then adds faults to one round or another.
template <class F>
long FaultsAfterWarmUp(F&& f, int calls = kRepeatedCalls) {
  f();
  long fewest = -1;
  for (int round = 0; round < 3; ++round) {
    const long before = MinorPageFaults();
    for (int i = 0; i < calls; ++i) f();
    const long added = MinorPageFaults() - before;
    if (fewest < 0 || added < fewest) fewest = added;
  }
  return fewest;
}

}  // namespace tro_test

#endif  // TEST_SUPPORT_PAGE_FAULTS_H
