// encp::KeptSession: a client's session with one ENCP server for sets that the server takes only
// from a logged-in account. Opened at the first set, kept for the next ones, and opened again once
// when the server no longer knows it (it restarted, or the session idled out), which the server
// answers before carrying anything out, so the set is made exactly once.
//
// Threads: any; sets are made one at a time. Logins are logged under the logger given, naming the
// server as `serverName` and the session by its tag (encp::sessionTag); the password is never
// logged.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "variable-protocol/client.h"

namespace encp {

class KeptSession {
 public:
  KeptSession(std::string host, std::uint16_t port, std::string user, std::string password, std::string logger,
              std::string serverName);
  ~KeptSession();
  KeptSession(const KeptSession&) = delete;
  KeptSession& operator=(const KeptSession&) = delete;

  // A set in the session that waits up to `replyWaitMs` for each part of the answer; a library
  // code as encpClientSetWaiting gives (a failed login gives the login's). `resCode` (may be null)
  // gets the answer's code, and keeps the value it had when no answer came.
  int set(const char* name, const char* value, int replyWaitMs, int* resCode);

 private:
  const std::string host_;
  const std::uint16_t port_;
  const std::string user_;
  const std::string password_;
  const std::string logger_;
  const std::string serverName_;
  std::mutex mutex_;
  ClientSession* session_ = nullptr;
};

}  // namespace encp
