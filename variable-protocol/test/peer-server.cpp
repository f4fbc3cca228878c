// A server in a process of its own for the two-process tests: registers a variable and an
// account (and, for the client tests, a read-only, a ten-byte and a 1,000,000-byte variable, an
// account with a password and "announce"), serves on the port given as the only argument and says
// "ready" once it listens.
#include "variable-protocol/server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A remote set stores only; the program's own set is what notifies subscribers, so "announce"
// makes the program set "stored" to the value it is given.
int announce(const char*, const char* value, void*) { return encp::encpServerSet("stored", value) == 0 ? 0 : 1; }
void announced(const char*, std::size_t size, char* buffer, void*) { encp::encpServerGet("stored", size, buffer); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  encp::encpRegisterVar("stored", "peer", 0, nullptr, nullptr);
  encp::encpServerAddUser("op", "", 4);
  encp::encpRegisterVar("fixed", "x", encp::VAR_READONLY, nullptr, nullptr);
  encp::encpRegisterVar("ten", "0123456789", 0, nullptr, nullptr);
  const std::string big(1000000, 'b');
  encp::encpRegisterVar("big", big.c_str(), 0, nullptr, nullptr);
  encp::encpServerAddUser("locked", "secret", 4);
  encp::encpRegisterVirtualVar("announce", 64, announced, nullptr, announce, nullptr);
  if (encp::encpStartServer(static_cast<std::uint16_t>(std::atoi(argv[1]))) != 0) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
