// A server in a process of its own for the two-process tests: registers a variable and an
// account, serves on the port given as the only argument and says "ready" once it listens.
#include "variable-protocol/server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  encp::encpRegisterVar("stored", "peer", 0, nullptr, nullptr);
  encp::encpServerAddUser("op", "", 4);
  if (encp::encpStartServer(static_cast<std::uint16_t>(std::atoi(argv[1]))) != 0) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
