// What the request protocol's tests share: free loopback ports, raw sockets, child processes
// (python stubs and the peer server program), plain libcurl requests and a derived server with
// handlers that show what reached them.
#pragma once

#include "efc/protocol.h"
#include "efc/server.h"
#include "efc/test/dispatching-server.h"
#include "mxlog/mxlog.h"
#include "test-support/loopback.h"
#include "test-support/open-counts.h"
#include "test-support/process.h"

#include <json/value.h>
#include <json/writer.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace efc_test {

// Every request is logged at TRACE; the tests' output keeps only INFO and above.
inline const bool kQuietLog = (mxlog::setLogPriority(mxlog::INFO), true);

using tro_test::connectTo;
using tro_test::freePort;
using tro_test::listeningSocket;
using tro_test::portOf;
using tro_test::readToEnd;
using tro_test::sendAll;

// Sends `bytes` on a fresh connection and returns everything received until the server closes.
inline std::string rawExchange(int port, const std::string& bytes, bool* closed = nullptr, int timeoutMs = 5000) {
  return tro_test::exchange(port, bytes, false, timeoutMs, closed);
}

struct HttpResult {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
};

// A plain libcurl request, independent of the library's client: the server tests send exactly
// the query they mean.
inline HttpResult curlRequest(const std::string& url, const std::string& method = "GET",
                              const std::string& postBody = std::string(), long timeoutMs = 5000) {
  HttpResult out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  out.result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

inline std::string url(int port, const std::string& query) { return "http://127.0.0.1:" + std::to_string(port) + "/?" + query; }

inline std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

using tro_test::ChildProcess;

// A python3 http.server stub: the script is written to a temporary file, run, and prints its port.
class PythonStub {
 public:
  explicit PythonStub(const std::string& script) {
    char pattern[] = "/tmp/efc-stub-XXXXXX.py";
    const int fd = ::mkstemps(pattern, 3);
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    ::close(fd);
    path_ = pattern;
    std::ofstream(path_) << script;
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", path_});
    port_ = std::stoi(process_->readLine());
  }
  ~PythonStub() {
    process_.reset();
    std::filesystem::remove(path_);
  }
  int port() const { return port_; }

 private:
  std::string path_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

using tro_test::openDescriptors;
using tro_test::threadCount;

// Polls `condition` every millisecond until it holds or `timeoutMs` passes.
template <class F>
bool waitFor(F condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The documents the server writes, byte for byte: the XML declaration, a service exception
// report, and a status reply.
inline const std::string kDecl = R"(<?xml version="1.0"?>)";

inline std::string serviceReport(int code, const std::string& text) {
  return kDecl + R"(<ServiceExceptionReport version="1"><ServiceException code=")" + std::to_string(code) + "\">" +
         text + "</ServiceException>" + (code == 1 ? "<SupportedVersions>1</SupportedVersions>" : "") +
         "</ServiceExceptionReport>";
}

inline std::string status(const std::string& operation, int code, const std::string& text) {
  return kDecl + "<" + operation + R"( version="1"><Status code=")" + std::to_string(code) + "\">" + text +
         "</Status></" + operation + ">";
}

// A derived server with handlers that report what reached them.
class ProbeServer : public efc_test::DispatchingServer<ProbeServer> {
 public:
  ProbeServer() : DispatchingServer("probe", "test server") {
    dispatcher_.addHandler("Echo", &ProbeServer::handleEcho);
    dispatcher_.addHandler("Flag", &ProbeServer::handleFlag);
    dispatcher_.addHandler("Number", &ProbeServer::handleNumber);
    dispatcher_.addHandler("FailLate", &ProbeServer::handleFailLate);
    dispatcher_.addHandler("Refuse", &ProbeServer::handleRefuse);
    dispatcher_.addHandler("Throw", &ProbeServer::handleThrow);
    dispatcher_.addHandler("StopSelf", &ProbeServer::handleStopSelf);
    dispatcher_.addHandler("Guarded", &ProbeServer::handleGuarded);
    dispatcher_.addHandler("Empty", &ProbeServer::handleEmpty);
    dispatcher_.addHandler("Describe", &ProbeServer::handleDescribe);
  }
  ~ProbeServer() override { stop(); }


  std::atomic<int> served{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> guardedDelayUs{0};

 private:
  // "value" present or not, and its bytes in hex (so any byte survives the XML).
  void handleEcho(const Request& request, std::string& reply) {
    ++served;
    pugi::xml_document doc;
    pugi::xml_node root = createStandardHeader(doc, "Echo", 0, "");
    std::string value;
    pugi::xml_node node = root.append_child("Value");
    node.append_attribute("present") = request.getParam("value", value);
    node.text().set(hex(value).c_str());
    xmlToString(doc, reply);
  }
  void handleFlag(const Request& request, std::string& reply) {
    bool flag = false;
    request.getAndValidate("flag", flag);
    createSimpleResponse(reply, "Flag", flag ? "true" : "false");
  }
  void handleNumber(const Request& request, std::string& reply) {
    int number = 0;
    request.getAndValidate("n", number);
    createSimpleResponse(reply, "Number", std::to_string(number));
  }
  void handleFailLate(const Request&, std::string& reply) {
    reply = "<partial";
    throw OperationException("FailLate", efc::protocol::kInternalError, "late");
  }
  void handleRefuse(const Request&, std::string& reply) {
    reply = "<partial";
    throw ServiceException(efc::protocol::kSettingsError, "");
  }
  void handleThrow(const Request&, std::string&) { throw std::runtime_error("boom"); }
  // The lifecycle calls from inside a handler: stop, start and setOptions, in this order.
  void handleStopSelf(const Request&, std::string& reply) {
    const int stopped = stop();
    const int started = start(1);
    const int options = setOptions(Options{});
    createSimpleResponse(reply, "StopSelf",
                         std::to_string(stopped) + " " + std::to_string(started) + " " + std::to_string(options));
  }
  void handleGuarded(const Request&, std::string& reply) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (guardedDelayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(guardedDelayUs.load()));
    ++served;
    inside.fetch_sub(1);
    createSimpleResponse(reply, "Guarded", "");
  }
  void handleEmpty(const Request&, std::string&) {}
  // The request as the server saw it, as JSON text in the status.
  void handleDescribe(const Request& request, std::string& reply) {
    Json::Value description;
    request.saveToJson(description);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    createSimpleResponse(reply, "Describe", Json::writeString(builder, description));
  }

};

// A ProbeServer running on a free loopback port.
struct RunningProbe {
  explicit RunningProbe(const efc::Server::Options* options = nullptr) {
    if (options) server.setOptions(*options);
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const int candidate = freePort();
      if (server.start(candidate) == 0) port = candidate;
    }
    if (port == 0) throw std::runtime_error("no free port for the probe server");
  }
  ProbeServer server;
  int port = 0;
};

}  // namespace efc_test
