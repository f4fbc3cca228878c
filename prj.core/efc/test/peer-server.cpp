// A request server in a process of its own, for the tests that kill and restart their peer.
// Usage: efc_test_peer PORT. Prints "ready" once serving (or "failed CODE") and serves until killed.
#include "efc/protocol.h"
#include "efc/server.h"
#include "efc/test/dispatching-server.h"
#include "mxlog/mxlog.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

class PeerServer : public efc_test::DispatchingServer<PeerServer> {
 public:
  PeerServer() : DispatchingServer("peer", "test peer") {
    dispatcher_.addHandler("Echo", &PeerServer::handleEcho);
    dispatcher_.addHandler("Served", &PeerServer::handleServed);
    dispatcher_.addHandler("Throw", &PeerServer::handleThrow);
    dispatcher_.addHandler("Refuse", &PeerServer::handleRefuse);
    dispatcher_.addHandler("zeta", &PeerServer::handleServed);
    dispatcher_.addHandler("Alpha", &PeerServer::handleServed);
    dispatcher_.addHandler("beta", &PeerServer::handleServed);
  }
  ~PeerServer() override { stop(); }

 private:
  // The value's bytes in hex, so that every byte survives the document.
  void handleEcho(const Request& request, std::string& reply) {
    static constexpr char kHex[] = "0123456789abcdef";
    ++echoed_;
    std::string value;
    request.getAndValidate("value", value);
    std::string hex;
    for (const char c : value) {
      hex += kHex[static_cast<unsigned char>(c) >> 4];
      hex += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    createSimpleResponse(reply, "Echo", hex);
  }
  void handleServed(const Request&, std::string& reply) {
    createSimpleResponse(reply, "Served", std::to_string(echoed_.load()));
  }
  void handleThrow(const Request&, std::string&) { throw std::runtime_error("boom"); }
  void handleRefuse(const Request&, std::string&) { throw ServiceException(efc::protocol::kSettingsError, "reason"); }

  std::atomic<int> echoed_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  mxlog::setLogPriority(mxlog::INFO);
  PeerServer server;
  const int rc = server.start(std::atoi(argv[1]));
  if (rc != 0) {
    std::printf("failed %d\n", rc);
    std::fflush(stdout);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
