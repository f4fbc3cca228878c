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
//
// A bad command line is named on standard error, exit status 2 (kProgram has the whole help).
#include "lc-sim/lane-controller-sim.h"

#include "efc/client.h"
#include "mxlog/mxlog.h"
#include "trostart/command-line.h"

#include <pugixml.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool parseInt(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

const tro::command_line::Program kProgram{
    "lc-sim",
    "usage: lc-sim --port P [--no-setlights] [--clock-offset-s N] [--log FILE]\n"
    "       lc-sim send HOST:PORT QUERY\n"
    "       lc-sim --help | -h | --version\n"
    "\n"
    "Stands in for the toll lane's controller over loopback: serves the lane controller's side of\n"
    "the request protocol on 127.0.0.1:P and prints \"ready\" once listening, until SIGTERM or\n"
    "SIGINT. \"send\" sends one query as the lane controller sends its requests (5000 ms time-out)\n"
    "and prints the client result on the first line, then the reply document.\n"
    "\n"
    "Options:\n"
    "  --port P             the port to serve on 127.0.0.1 (1 to 65535; required)\n"
    "  --no-setlights       leave the SetLights operation out\n"
    "  --clock-offset-s N   seconds added to the clock GetStatus answers (may be negative)\n"
    "  --log FILE           one JSON line per request received, appended to FILE\n"
    "  -h, --help           this help\n"
    "  --version            the program's version\n"
    "\n"
    "Exit status:\n"
    "  0    ended by SIGTERM or SIGINT (the log complete); send: the client result was 0\n"
    "  1    the server could not start (\"failed N\" on standard output), the log file cannot be\n"
    "       opened; send: the query failed\n"
    "  2    a bad command line (an unknown option, a missing or malformed value, no --port), named\n"
    "       on standard error\n"
    "\n"
    "Files:\n"
    "  --log FILE only; no settings and no other log.\n"};

int send(const std::string& address, const std::string& query) {
  const std::size_t colon = address.rfind(':');
  long long port = 0;
  if (colon == std::string::npos || !parseInt(address.substr(colon + 1), port) || port < 1 || port > 65535)
    return tro::command_line::refuse(kProgram, "send " + address + ": not HOST:PORT with a port from 1 to 65535");
  // The client's own log lines would mix with the reply; the command line is answered before.
  mxlog::setConsoleLogEnabled(false);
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
  if (argc == 4 && std::strcmp(argv[1], "send") == 0) return send(argv[2], argv[3]);

  long long port = 0;
  long long clockOffsetS = 0;
  bool offerSetLights = true;
  std::string logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const std::optional<int> status = tro::command_line::answerQuestion(kProgram, arg)) return *status;
    const bool takesValue = arg == "--port" || arg == "--clock-offset-s" || arg == "--log";
    if (takesValue && i + 1 >= argc) return tro::command_line::refuse(kProgram, arg + " needs a value");
    if (arg == "--port") {
      const std::string value = argv[++i];
      if (!parseInt(value, port) || port < 1 || port > 65535)
        return tro::command_line::refuse(kProgram, "--port " + value + ": not a port from 1 to 65535");
    } else if (arg == "--clock-offset-s") {
      const std::string value = argv[++i];
      if (!parseInt(value, clockOffsetS))
        return tro::command_line::refuse(kProgram, "--clock-offset-s " + value + ": not a whole number");
    } else if (arg == "--log") {
      logPath = argv[++i];
    } else if (arg == "--no-setlights") {
      offerSetLights = false;
    } else {
      return tro::command_line::refuse(kProgram, "unknown argument " + arg);
    }
  }
  if (port == 0) return tro::command_line::refuse(kProgram, "--port is required");
  // The server's log lines would mix with "ready" and the requests' answers.
  mxlog::setConsoleLogEnabled(false);
  // With neither console nor file the logger writes nothing: records below FATAL (the server's
  // line for every request among them) would only cost their making.
  mxlog::setLogPriority(mxlog::FATAL);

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
