// lc-sim: stands in for the toll lane's controller over loopback.
//
//   lc-sim --port P [--no-setlights] [--clock-offset-s N] [--log FILE]
//     Serves the request protocol on 127.0.0.1:P (lane-controller-sim.h) and prints "ready" once
//     listening; --no-setlights leaves SetLights out, N moves GetStatus's clock, FILE receives one
//     JSON line per request. SIGTERM or SIGINT ends it with exit status 0.
//
//   lc-sim send HOST:PORT QUERY
//     Sends one query as the lane controller sends its requests (5000 ms time-out) and prints the
//     client result on the first line, then the reply document. Exit status 0 when the result is 0.
#include "lc-sim/lane-controller-sim.h"

#include "efc/client.h"
#include "mxlog/mxlog.h"

#include <pugixml.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool parseInt(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

int usage() {
  std::fprintf(stderr,
               "usage: lc-sim --port P [--no-setlights] [--clock-offset-s N] [--log FILE]\n"
               "       lc-sim send HOST:PORT QUERY\n");
  return 2;
}

int send(const std::string& address, const std::string& query) {
  const std::size_t colon = address.rfind(':');
  long long port = 0;
  if (colon == std::string::npos || !parseInt(address.substr(colon + 1), port) || port < 1 || port > 65535)
    return usage();
  efc::client::ServerSocket server;
  server.host = address.substr(0, colon);
  server.port = static_cast<int>(port);
  efc::client::Request request;
  request.timeout = 5000;
  request.query << query;
  pugi::xml_document reply;
  int code = 0;
  std::string text;
  const int result = efc::client::perform_query(server, request, reply, code, text);
  std::string document;
  if (reply.document_element()) efc::Server::xmlToString(reply, document);
  std::printf("%d\n%s\n", result, document.c_str());
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  mxlog::setConsoleLogEnabled(false);
  if (argc == 4 && std::strcmp(argv[1], "send") == 0) return send(argv[2], argv[3]);

  long long port = 0;
  long long clockOffsetS = 0;
  bool offerSetLights = true;
  std::string logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      if (!parseInt(argv[++i], port) || port < 1 || port > 65535) return usage();
    } else if (arg == "--clock-offset-s" && hasValue) {
      if (!parseInt(argv[++i], clockOffsetS)) return usage();
    } else if (arg == "--log" && hasValue) {
      logPath = argv[++i];
    } else if (arg == "--no-setlights") {
      offerSetLights = false;
    } else {
      return usage();
    }
  }
  if (port == 0) return usage();

  // Blocked before the server's threads start, so that they inherit the mask and only sigwait
  // takes these signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::FILE* log = nullptr;
  if (!logPath.empty()) {
    log = std::fopen(logPath.c_str(), "a");
    if (log == nullptr) {
      std::fprintf(stderr, "lc-sim: cannot open %s\n", logPath.c_str());
      return 1;
    }
  }
  lc_sim::LaneControllerSim server(offerSetLights, clockOffsetS, log);
  efc::Server::Options options = server.options();
  options.bindAddress = "127.0.0.1";
  server.setOptions(options);
  const int rc = server.start(static_cast<int>(port));
  if (rc != 0) {
    std::printf("failed %d\n", rc);
    std::fflush(stdout);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // SIGTERM or SIGINT is the normal end of a run: the log is complete, exit status 0.
  int signalNumber = 0;
  ::sigwait(&stopSignals, &signalNumber);
  server.stop();
  if (log != nullptr) std::fclose(log);
  return 0;
}
