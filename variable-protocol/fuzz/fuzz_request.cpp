// Request handling, bytes in, response out: every input meets a freshly reset server with one
// variable of each kind and two accounts, so inputs do not depend on each other and no request
// can point notifications at the network. The same bytes go through the scanner that finds the
// end of a request, in two pieces.
#include "variable-protocol/server.h"
#include "variable-protocol/src/request-end.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void fixedGet(const char*, std::size_t size, char* buffer, void*) { std::snprintf(buffer, size, "fuzz"); }
int refuseEmpty(const char*, const char* value, void*) { return value[0] == '\0' ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  encp::encpServerResetForTests();
  encp::encpServerSetMaxRequestSize(4096);
  encp::encpRegisterVar("stored", "v", 0, nullptr, nullptr);
  encp::encpRegisterVar("checked", "c", encp::VAR_NOTIFY_CHANGES_ONLY, refuseEmpty, nullptr);
  encp::encpRegisterVar("sessionOnly", "s", encp::VAR_SESSION_SET, nullptr, nullptr);
  encp::encpRegisterVirtualVar("virt", 16, fixedGet, nullptr, refuseEmpty, nullptr);
  encp::encpServerAddUser("op", "", 2);
  encp::encpServerAddUser("guarded", "pw", 1);
  const std::string response =
      encp::encpServeRequest(std::string(reinterpret_cast<const char*>(data), size), "127.0.0.1");
  if (response.rfind("<?xml version=\"1.0\"?>\n<response ", 0) != 0) std::abort();
  encp::detail::RequestEndScanner scanner;
  const std::size_t half = size / 2;
  const bool ended = scanner.feed(reinterpret_cast<const char*>(data), half) ||
                     scanner.feed(reinterpret_cast<const char*>(data) + half, size - half);
  if (scanner.scanned() > size || ended != scanner.complete()) std::abort();
  return 0;
}
