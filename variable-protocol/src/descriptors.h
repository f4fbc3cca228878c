// Shared by the socket calls and the listener.
#pragma once

namespace encp {

// 0 stands for "no connection" in this library, so a socket that the system numbered 0 (standard
// input closed) is moved above the standard descriptors; -1 stays -1.
int moveAboveStandardDescriptors(int fd);

}  // namespace encp
