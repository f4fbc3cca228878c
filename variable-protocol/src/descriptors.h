// Shared by the socket calls and the listener.
#pragma once

#include <cstdint>

namespace encp {

// 0 stands for "no connection" in this library, so a socket that the system numbered 0 (standard
// input closed) is moved above the standard descriptors; -1 stays -1.
int moveAboveStandardDescriptors(int fd);

// tcpOpenConnection with a connect time-out of the caller's.
int tcpOpenConnectionWithin(const char* address, std::uint16_t port, int timeoutMs);

}  // namespace encp
