// ENCP server: the process-wide table of stored and virtual variables (with the reserved ones),
// notifications to subscribers, accounts, sessions and the request handling behind the listener.
// Programs register their variables and accounts before encpStartServer; every function returns
// a library code of encpErrorCode (0 success).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace encp {

// Flags of a stored variable.
inline constexpr int VAR_READONLY = 1;
inline constexpr int VAR_NOTIFY_CHANGES_ONLY = 2;
inline constexpr int VAR_NO_SUBSCRIBE = 4;
inline constexpr int VAR_ANON_SUBSCRIBED = 8;  // managed by the library
inline constexpr int VAR_SESSION_SET = 16;     // remote sets only from a logged-in session

// Writes the value as NUL-terminated text into `buffer` of `size` bytes.
using EncpGetCallback = void (*)(const char* name, std::size_t size, char* buffer, void* context);
// 0 accepts the value; anything else refuses it.
using EncpSetCallback = int (*)(const char* name, const char* value, void* context);

int encpRegisterVar(const char* name, const char* value, int flags, EncpSetCallback setCallback, void* context);
int encpRegisterVirtualVar(const char* name, std::size_t size, EncpGetCallback getCallback, void* getContext,
                           EncpSetCallback setCallback, void* setContext);
int encpServerGet(const char* name, std::size_t size, char* buffer);
int encpServerSet(const char* name, const char* value);
int encpServerSubscribeAnonymous(const char* name);
int encpSetNotifyAddress(const char* host, std::uint16_t port);

// A non-empty password must be given exactly at login; an empty one leaves the account open.
int encpServerAddUser(const char* name, const char* password, std::uint32_t maxSessions);
// Settings read at encpStartServer. Bind address: dotted IPv4, empty for every interface.
int encpSetBindAddress(const char* address);
int encpServerSetMaxRequestSize(std::size_t bytes);
// Only these dotted IPv4 peers are served (others get -5); an empty list allows everyone.
int encpServerSetAllowedPeers(const std::vector<std::string>& peers);
// Called on the listener thread with the address of every refused peer (null: nobody is told).
using EncpRefusedPeerCallback = void (*)(const char* peerAddress, void* context);
int encpServerSetRefusedPeerCallback(EncpRefusedPeerCallback callback, void* context);
int encpStartServer(std::uint16_t port);
int encpStopServer();

// Handles one request text from `peerAddress` as the listener does (session table, variables,
// "lastProtocolError") and returns the response bytes. Call only while the server is stopped or
// from the listener thread.
std::string encpServeRequest(const std::string& requestText, const std::string& peerAddress);

// Stops the server and brings back the state of program start: reserved variables only, no
// accounts or sessions, default notify address and settings. For tests and fuzzing.
void encpServerResetForTests();

// Callbacks of the reserved variables, usable by programs too.
int NotifyAddressSetCallback(const char* name, const char* value, void* context);
void CurrentTimeGetCallback(const char* name, std::size_t size, char* buffer, void* context);
void TimeTGetCallback(const char* name, std::size_t size, char* buffer, void* context);
void SessionsGetCallback(const char* name, std::size_t size, char* buffer, void* context);

}  // namespace encp
