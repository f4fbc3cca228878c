// One request of the lane's request protocol through libcurl.
//
// Each thread keeps one libcurl handle with the options all requests share and sets the rest for
// every request, so nothing carries over from one request to the next (no connection, no resolved
// name, no credentials). A reply is read into memory up to 16 MiB; a NUL byte ends the reply text,
// and anything that still arrives after it stops the transfer (a trailing NUL, as C peers send, is
// accepted). The libcurl result and the reply document map onto the client result codes; nothing
// is thrown or logged.
#include "efc/client.h"

#include "efc/protocol.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <locale>
#include <memory>
#include <mutex>

namespace efc::client {

namespace detail {

void appendEncoded(std::ostringstream& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr const char* kKept = "-._~:@/?!$'()*,;";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (alnum || (byte != 0 && std::strchr(kKept, c) != nullptr)) {
      out << c;
    } else {
      out << '%' << kHex[byte >> 4] << kHex[byte & 0xF];
    }
  }
}

}  // namespace detail

namespace {

constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;

struct ReplyBuffer {
  std::string text;
  bool ended = false;  // a NUL was seen: the reply text is complete
};

std::size_t writeReply(char* data, std::size_t size, std::size_t count, void* target) {
  auto& buffer = *static_cast<ReplyBuffer*>(target);
  const std::size_t length = size * count;
  if (length == 0) return 0;
  // Returning less than the block stops the transfer with a write error.
  if (buffer.ended) return 0;
  const void* nul = std::memchr(data, '\0', length);
  const std::size_t kept = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : length;
  if (buffer.text.size() + kept > kMaxReplyBytes) return 0;
  buffer.text.append(data, kept);
  if (nul) {
    buffer.ended = true;
    return kept + 1;
  }
  return length;
}

int mapCurlResult(CURLcode result) {
  switch (result) {
    case CURLE_OK: return api::kOk;
    case CURLE_COULDNT_RESOLVE_HOST: return api::kCouldNotResolve;
    case CURLE_COULDNT_CONNECT: return api::kCouldNotConnect;
    case CURLE_HTTP_RETURNED_ERROR: return api::kHttpError;
    case CURLE_WRITE_ERROR:
    case CURLE_GOT_NOTHING: return api::kResponseParseError;
    case CURLE_OPERATION_TIMEDOUT: return api::kTimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return api::kNetworkIoError;
    default: return api::kInternalError;
  }
}

bool initCurlOnce() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::string lowerCase(const std::string& text) {
  const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
  std::string lowered = text;
  facet.tolower(lowered.data(), lowered.data() + lowered.size());
  return lowered;
}

// The options every request shares, set once on a thread's handle. The connection is new for
// every request and closed after it, and names are resolved afresh each time, as with a new
// handle.
bool setCommonOptions(CURL* curl) {
  bool ok = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
  // Signals cannot carry time-outs in a threaded program.
  ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeReply) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L) == CURLE_OK;
  return ok;
}

// This thread's handle with the common options; null when libcurl cannot give one.
CURL* threadHandle() {
  // One easy handle per thread, kept between requests: a fresh handle costs libcurl a new
  // internal multi handle and its wake-up socket pair every time, and setting every option again
  // its own share. A handle whose options could not all be set is not kept.
  thread_local std::unique_ptr<CURL, CurlDeleter> handle;
  if (handle) return handle.get();
  std::unique_ptr<CURL, CurlDeleter> made(curl_easy_init());
  if (!made || !setCommonOptions(made.get())) return nullptr;
  handle = std::move(made);
  return handle.get();
}

// Runs the transfer into `body`; a client result code. Only the URL, the time-out, the reply
// target and the credentials differ between requests, and each is set for every request, so
// nothing of one request's (credentials included) is left for the next.
int transfer(const ServerSocket& server, const Request& request, ReplyBuffer& body) {
  if (!initCurlOnce()) return api::kInternalError;
  CURL* curl = threadHandle();
  if (curl == nullptr) return api::kInternalError;
  const std::string url =
      "http://" + server.host + ":" + std::to_string(server.port) + "/?" + request.query.str();
  const bool withLogin = !server.login.empty();
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout)) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_USERNAME, withLogin ? server.login.c_str() : nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_PASSWORD, withLogin ? server.password.c_str() : nullptr) == CURLE_OK;
  if (!ok) return api::kInternalError;
  return mapCurlResult(curl_easy_perform(curl));
}

}  // namespace

ServerCapabilities::ServerCapabilities(std::string name_, std::string description_, std::string version_,
                                       std::string build_, const std::list<std::string>& requests_)
    : name(std::move(name_)),
      description(std::move(description_)),
      version(std::move(version_)),
      build(std::move(build_)),
      requests(requests_) {
  for (const auto& request : requests) supported.insert(lowerCase(request));
}

bool ServerCapabilities::request_is_supported(const std::string& operation) const {
  return supported.count(lowerCase(operation)) != 0;
}

int perform_query(const ServerSocket& server, const Request& request, pugi::xml_document& reply, int& code,
                  std::string& text) {
  try {
    ReplyBuffer body;
    const int result = transfer(server, request, body);
    if (result != api::kOk) return result;
    if (!reply.load_buffer(body.text.data(), body.text.size())) {
      // pugixml keeps what it read before the error; callers must not see half a document.
      reply.reset();
      return api::kResponseParseError;
    }
    code = 0;
    text.clear();
    const pugi::xml_node root = reply.document_element();
    if (std::strcmp(root.name(), "ServiceExceptionReport") == 0) {
      const pugi::xml_node exception = root.child("ServiceException");
      const pugi::xml_attribute codeAttribute = exception.attribute("code");
      if (!codeAttribute) return api::kResponseParseError;
      code = codeAttribute.as_int();
      text = exception.text().get();
      return api::kServiceException;
    }
    const pugi::xml_node status = root.child("Status");
    const pugi::xml_attribute codeAttribute = status.attribute("code");
    if (!codeAttribute) return api::kOk;
    code = codeAttribute.as_int();
    text = status.text().get();
    return code != 0 ? api::kResponseCodeError : api::kOk;
  } catch (const std::bad_alloc&) {
    return api::kInternalError;
  }
}

int perform_query(const ServerSocket& server, const Request& request) {
  pugi::xml_document reply;
  int code = 0;
  std::string text;
  return perform_query(server, request, reply, code, text);
}

int get_server_capabilities(const ServerSocket& server, ServerCapabilities& capabilities, int* code,
                            std::string* text) {
  try {
    Request request;
    request.addParam("version", 1);
    request.addParam("op", "GetCapabilities");
    pugi::xml_document reply;
    int replyCode = 0;
    std::string replyText;
    const int result = perform_query(server, request, reply, replyCode, replyText);
    if (code) *code = replyCode;
    if (text) *text = replyText;
    if (result != api::kOk) return result;
    const pugi::xml_node root = reply.document_element();
    const pugi::xml_node service = root.child("Service");
    if (!service) return api::kResponseParseError;
    const pugi::xml_node list = root.child("SupportedRequestList");
    if (!list) return api::kResponseParseError;
    std::list<std::string> requests;
    for (const pugi::xml_node entry : list.children("Request")) requests.emplace_back(entry.text().get());
    requests.sort();
    capabilities = ServerCapabilities(service.child("Name").text().get(), service.child("Description").text().get(),
                                      service.child("Version").text().get(), service.child("Build").text().get(),
                                      requests);
    return api::kOk;
  } catch (const std::bad_alloc&) {
    return api::kInternalError;
  }
}

}  // namespace efc::client
