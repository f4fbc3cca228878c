// The ENCP callbacks of tro::EncpAdapter's variables: plain functions with the adapter as their
// context, run on the ENCP listener thread one request at a time.
#pragma once

#include <cstddef>
#include <string>

#include "rerazud-networking/encp-adapter.h"

namespace tro {

// Buffer size of the frame variables: a Base64 JPEG text of up to 999999 characters.
inline constexpr std::size_t kFrameVariableSize = 1000000;

struct EncpAdapter::Callbacks {
  // Who made the request being handled, for the log: "session <tag> of '<user>' from <peer>",
  // "anonymous request from <peer>", or "the program" for its own calls.
  static std::string requester();

  static int setHeartbeat(const char* name, const char* value, void* context);
  static int setEnabled(const char* name, const char* value, void* context);
  static int setTerminate(const char* name, const char* value, void* context);
  static int setClassificationTable(const char* name, const char* value, void* context);
  static int setInductionLoop(const char* name, const char* value, void* context);
  static int setTestAlert(const char* name, const char* value, void* context);
  static int setAuxControl(const char* name, const char* value, void* context);
  static int setRecognitionEnabled(const char* name, const char* value, void* context);
  static int setRecordingEnabled(const char* name, const char* value, void* context);
  static int setTestVehicle(const char* name, const char* value, void* context);
  static int setCoreVar(const char* name, const char* value, void* context);
  static int setVisualizerJpegQuality(const char* name, const char* value, void* context);
  static int setVisualizerProps(const char* name, const char* value, void* context);

  static void getCoreReady(const char* name, std::size_t size, char* buffer, void* context);
  static void getRecognitionEnabled(const char* name, std::size_t size, char* buffer, void* context);
  static void getRecordingEnabled(const char* name, std::size_t size, char* buffer, void* context);
  static void getPassInProgress(const char* name, std::size_t size, char* buffer, void* context);
  static void getFrame(const char* name, std::size_t size, char* buffer, void* context);
  static void getEmpty(const char* name, std::size_t size, char* buffer, void* context);
  static void getCoreVar(const char* name, std::size_t size, char* buffer, void* context);
  static void getMainMonitor(const char* name, std::size_t size, char* buffer, void* context);
  static void getCameraControllerInfo(const char* name, std::size_t size, char* buffer, void* context);
  static void getCameraSerialNumber(const char* name, std::size_t size, char* buffer, void* context);
  static void getVisualizerProps(const char* name, std::size_t size, char* buffer, void* context);
  static void getVisualizerJpegQuality(const char* name, std::size_t size, char* buffer, void* context);
  static void getCoreStatus(const char* name, std::size_t size, char* buffer, void* context);
};

}  // namespace tro
