// Who may report passes (see encp-allowed-peers.h).
#include "lanehub/encp-allowed-peers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <boost/algorithm/string.hpp>

namespace tro::dispatcher {

// Takes a name or a dotted address and adds each IPv4 address it resolves to; a host that does not
// resolve adds nothing. The hints name no socket type, so one address can appear several times in
// the list.
void add_ipv4_addresses_of(const std::string& host, std::vector<std::string>& peers) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) peers.emplace_back(text);
  }
  freeaddrinfo(found);
}

std::vector<std::string> core_addresses(const core_interface::Axis* axis) {
  std::vector<std::string> addresses;
  for (const core_interface::Core* core : axis->get_cores()) add_ipv4_addresses_of(core->get_address().host, addresses);
  return addresses;
}

std::vector<std::string> local_ipv4_addresses() {
  std::vector<std::string> addresses;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return addresses;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
      addresses.emplace_back(text);
  }
  freeifaddrs(interfaces);
  return addresses;
}

// The list always starts with the loopback address, so an empty result can only mean that "*" was
// configured. Names are resolved during this call, and a later change of address is not seen until
// it is called again.
std::vector<std::string> encp_allowed_peers(const mxprops::PTree::ConstRef& dispatcher, const core_interface::Lane& lane) {
  std::vector<std::string> peers{"127.0.0.1"};
  std::vector<std::string> extra;
  // Splitting an empty setting gives one empty entry, which the test below drops; the same goes
  // for a stray comma, as in "a,,b".
  boost::split(extra, dispatcher.get<std::string>("encp-allowed-peers", ""), boost::is_any_of(","));
  for (std::string& host : extra) {
    boost::trim(host);
    if (host == "*") return {};
    if (!host.empty()) add_ipv4_addresses_of(host, peers);
  }
  for (const std::string& address : local_ipv4_addresses()) peers.push_back(address);
  for (const core_interface::Axis* axis : {lane.get_pre_axis(), lane.get_post_axis()})
    for (const std::string& address : core_addresses(axis)) peers.push_back(address);
  return peers;
}

}  // namespace tro::dispatcher
