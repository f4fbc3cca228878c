// The session in which a core sets its events on the lane dispatcher: the dispatcher takes pass
// events only from a logged-in session of the lane's core account. Opened at the first set, kept
// for the next ones, and opened again once when the dispatcher no longer knows it (it restarted,
// or the session idled out), which it answers before carrying anything out.
//
// Threads: one thread at a time (the adapter's dispatcher task thread). Logger "EncpAdapter";
// the password is never logged.
#pragma once

#include <string>

#include "variable-protocol/client.h"

namespace tro {

class DispatcherSession {
 public:
  DispatcherSession(std::string host, int port, std::string user, std::string password);
  ~DispatcherSession();
  DispatcherSession(const DispatcherSession&) = delete;
  DispatcherSession& operator=(const DispatcherSession&) = delete;

  // A set in the session that waits up to `replyWaitMs` for each part of the answer; a library
  // code as encpClientSetWaiting gives (a failed login gives the login's).
  int set(const char* name, const char* value, int replyWaitMs, int* resCode);

 private:
  const std::string host_;
  const int port_;
  const std::string user_;
  const std::string password_;
  encp::ClientSession* session_ = nullptr;
};

}  // namespace tro
