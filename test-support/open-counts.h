// The threads and open descriptors of this process, for tests that show that a server leaves
// none behind once it is stopped.
#pragma once

#include <dirent.h>

namespace tro_test {

// The entries of a /proc directory without the dot entries; -1 when it cannot be read. A count
// of /proc/self/fd includes the descriptor that reads it.
inline int countEntries(const char* directory) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

inline int threadCount() { return countEntries("/proc/self/task"); }
inline int openDescriptors() { return countEntries("/proc/self/fd"); }

}  // namespace tro_test
