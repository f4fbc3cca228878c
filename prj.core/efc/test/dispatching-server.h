// A test server whose requests are the handlers the derived server adds to its dispatcher, the
// way a real derived server extends the base one.
#pragma once

#include <list>
#include <string>

#include "efc/server.h"

namespace efc_test {

template <class Derived>
class DispatchingServer : public efc::Server {
 public:
  using efc::Server::Server;

  bool doProcessRequest(const std::string& operation, const Request& request, std::string& reply) override {
    return efc::Server::doProcessRequest(operation, request, reply) ||
           dispatcher_.dispatch(static_cast<Derived&>(*this), operation, request, reply);
  }
  void extendRequestsList(std::list<std::string>& list) const override {
    efc::Server::extendRequestsList(list);
    list.insert(list.end(), dispatcher_.requests.begin(), dispatcher_.requests.end());
    list.sort();
  }

 protected:
  RequestDispatcher<Derived> dispatcher_;
};

}  // namespace efc_test
