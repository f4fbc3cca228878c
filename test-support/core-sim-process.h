// The recognition core simulator (core-sim) as a child process, for the tests of core-sim itself
// and of the dispatcher: started on a free loopback port and spoken to with the plain ENCP client,
// so that a test sees the client's result and the core's resCode as they come.
#pragma once

#include "test-support/process.h"
#include "variable-protocol/client.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tro_test {

// `program` is core-sim's path, `extra` more arguments after the port, the axis and the side.
inline std::unique_ptr<ChildProcess> startCoreSim(const std::string& program, int& port,
                                                  const std::vector<std::string>& extra = {},
                                                  const std::string& axis = "pre", const std::string& side = "left") {
  return startOnFreePort(port, [&](int p) {
    std::vector<std::string> argv{program, "--port", std::to_string(p), "--axis", axis, "--side", side};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  });
}

struct EncpReply {
  int result = 0;
  int resCode = 0;
  std::string value;
};

// A get on 127.0.0.1:port; the buffer holds the largest value a core serves (its monitoring report).
inline EncpReply encpGet(int port, const std::string& name) {
  EncpReply r;
  std::vector<char> buffer(300000, '\0');
  r.result = encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), name.c_str(), buffer.data(),
                                          static_cast<std::uint32_t>(buffer.size()), &r.resCode);
  r.value = buffer.data();
  return r;
}

inline EncpReply encpSet(int port, const std::string& name, const std::string& value) {
  EncpReply r;
  r.result = encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), name.c_str(), value.c_str(),
                                          &r.resCode);
  return r;
}

// A set in a session of the core account, as the dispatcher makes the switches and the
// termination: logs in, sets, logs out. A failed login gives its own result and resCode.
inline EncpReply encpSetInSession(int port, const std::string& name, const std::string& value,
                                  const std::string& user = "ruvo", const std::string& password = "wexo") {
  EncpReply r;
  encp::ClientSession* session = nullptr;
  r.result = encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(port), user.c_str(),
                                   password.c_str(), &r.resCode);
  if (r.result != 0) return r;
  r.result = encp::encpClientSet(session, name.c_str(), value.c_str(), &r.resCode);
  encp::encpCloseSession(&session, nullptr);
  return r;
}

}  // namespace tro_test
