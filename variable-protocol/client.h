// ENCP client: synchronous calls that each open one connection to a server, send one request
// and read the whole reply, with or without a session, and the notification listener that hands
// pushed notifications to the callbacks of the sessions (or to the anonymous callback).
// Every call returns a library code of encpErrorCode; where a call takes `resCode` (may be null)
// the response's resCode is stored there once a response was read completely, and the call
// gives -7 when it is not 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace encp {

// A reply larger than this is refused as unreadable (-3).
inline constexpr std::size_t kMaxReplyBytes = 16u * 1024u * 1024u;
// The whole reply must arrive within this time, besides the time-out between chunks (-4).
inline constexpr int kReplyTotalTimeoutMs = 30000;

// Pass events: a dispatcher answers every event set within kEventAnswerBoundMs of receiving it
// whole (when it cannot forward the event in that time it answers a failure), and a core waits
// kEventReplyWaitMs for that answer, so a core never takes a forwarded event for a failed one.
inline constexpr int kEventAnswerBoundMs = 4000;
inline constexpr int kEventReplyWaitMs = kEventAnswerBoundMs + 2000;

using EncpNotifyCallback = void (*)(const char* varName, const char* value, void* userData);

struct ClientSession;

int encpClientGetAnonymous(const char* host, std::uint16_t port, const char* name, char* buffer, std::uint32_t size,
                           int* resCode);
int encpGetVarListAnonymous(const char* host, std::uint16_t port, char* buffer, std::uint32_t size, int* resCode);
int encpClientSetAnonymous(const char* host, std::uint16_t port, const char* name, const char* value, int* resCode);
// A set that waits up to `replyWaitMs` (instead of 1000 ms) for each part of the answer.
int encpClientSetAnonymousWaiting(const char* host, std::uint16_t port, const char* name, const char* value,
                                  int replyWaitMs, int* resCode);
int encpSubscribeAnonymous(const char* host, std::uint16_t port, const char* name, int* resCode);
int encpUnsubscribeAnonymous(const char* host, std::uint16_t port, const char* name, int* resCode);
int encpUnsubscribeAllAnonymous(const char* host, std::uint16_t port, int* resCode);
int encpGetVarSizeAnonymous(const char* host, std::uint16_t port, const char* name, std::uint32_t* size, int* resCode);

int encpClientGet(ClientSession* session, const char* name, char* buffer, std::uint32_t size, int* resCode);
int encpGetVarList(ClientSession* session, char* buffer, std::uint32_t size, int* resCode);
int encpClientSet(ClientSession* session, const char* name, const char* value, int* resCode);
int encpClientSetWaiting(ClientSession* session, const char* name, const char* value, int replyWaitMs, int* resCode);
int encpSubscribe(ClientSession* session, const char* name, int* resCode);
int encpUnsubscribe(ClientSession* session, const char* name, int* resCode);
int encpUnsubscribeAll(ClientSession* session, int* resCode);
int encpGetVarSize(ClientSession* session, const char* name, std::uint32_t* size, int* resCode);

// The handle holds null while no session is open.
int encpOpenSession(ClientSession** sessionHandle, const char* host, std::uint16_t port, const char* user,
                    const char* password, int* resCode);
// Closes the session locally whatever the logout gave, and clears the handle.
int encpCloseSession(ClientSession** sessionHandle, int* resCode);
// The id the server gave the session ("" for null).
const char* encpSessionId(const ClientSession* session);
int encpSetNotifyCallback(ClientSession* session, EncpNotifyCallback callback, void* userData);
void encpSetAnonymousNotifyCallback(EncpNotifyCallback callback, void* argument);

// Callbacks run on the listener thread, one notification at a time.
int encpStartNotificationListener(std::uint16_t port);
int encpStopNotificationListener();

}  // namespace encp
