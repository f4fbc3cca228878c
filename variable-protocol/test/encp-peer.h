// The test peer program in a process of its own: started on a port, says "ready" once it
// listens, killed (and started again) by the test.
#pragma once

#include "test-support/process.h"
#include "variable-protocol/test/encp-test-support.h"

#include <memory>
#include <string>
#include <vector>

namespace encp_test {

// The test peer program, with an optional mode word after the port.
class Peer : public tro_test::ChildProcess {
 public:
  explicit Peer(int port, const char* mode = nullptr) : tro_test::ChildProcess(argv(port, mode)) {}

 private:
  static std::vector<std::string> argv(int port, const char* mode) {
    std::vector<std::string> args{ENCP_TEST_PEER, std::to_string(port)};
    if (mode != nullptr) args.emplace_back(mode);
    return args;
  }
};

// Starts a peer on a free port, trying again when another process took the port meanwhile.
inline std::unique_ptr<Peer> startPeer(int& port, const char* mode = nullptr) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    port = freePort();
    auto peer = std::make_unique<Peer>(port, mode);
    if (peer->readLine() == "ready") return peer;
  }
  return nullptr;
}

}  // namespace encp_test
