// encp_allowed_peers: who may report passes to the dispatcher's ENCP server, and the address
// look-ups it is built from. Names are resolved to IPv4 addresses only (the cores and the ENCP
// server speak IPv4); a name that does not resolve adds nothing. Look-ups block on the resolver,
// so these run at start-up, on the main thread.
#pragma once

#include <string>
#include <vector>

#include "lanehub/axis.h"
#include "lanehub/lane.h"
#include "property-tree/mxprops.h"

namespace tro::dispatcher {

// Appends the dotted IPv4 addresses `host` resolves to (a dotted address gives itself).
void add_ipv4_addresses_of(const std::string& host, std::vector<std::string>& peers);

// The dotted addresses of an axis's configured cores, in the axis's core order.
std::vector<std::string> core_addresses(const core_interface::Axis* axis);

// The IPv4 addresses of this machine's interfaces, in the order the system lists them.
std::vector<std::string> local_ipv4_addresses();

// Who may report passes: "127.0.0.1", the hosts of the dispatcher's "encp-allowed-peers" (a comma
// separated list, blanks around a name ignored), this machine's interfaces, then the cores of the
// pre and the post axis. A "*" anywhere in the list lets everyone in: the answer is then empty,
// which the ENCP server takes as no restriction.
std::vector<std::string> encp_allowed_peers(const mxprops::PTree::ConstRef& dispatcher, const core_interface::Lane& lane);

}  // namespace tro::dispatcher
