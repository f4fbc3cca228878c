// A server in a process of its own for the two-process tests: registers a variable and an
// account (and, for the client tests, a read-only, a ten-byte and a 1,000,000-byte variable, an
// account with a password and "announce"), serves on the port given as the only argument and says
// "ready" once it listens. With "road" after the port it also decodes the vehicle event sets and
// prints one line per set: variable, uuid, reader status, merged count.
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A remote set stores only; the program's own set is what notifies subscribers, so "announce"
// makes the program set "stored" to the value it is given.
int announce(const char*, const char* value, void*) { return encp::encpServerSet("stored", value) == 0 ? 0 : 1; }
void announced(const char*, std::size_t size, char* buffer, void*) { encp::encpServerGet("stored", size, buffer); }

// The road's receiving end: every vehicle event set is decoded and reported on one line.
int decodeEvent(const char* name, const char* value, void*) {
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged;
  const int status = encp::qelEncpDeserializeVehicle(&vehicle, &merged, value);
  std::printf("%s %s %d %zu\n", name, vehicle.uuid.c_str(), status, merged.size());
  std::fflush(stdout);
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  if (argc == 3 && std::string(argv[2]) == "road") {
    for (const char* name : {"preEnterEvent", "postExitEvent", "newVehiclePost"})
      encp::encpRegisterVar(name, "", 0, decodeEvent, nullptr);
  }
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
