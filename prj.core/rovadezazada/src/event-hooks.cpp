// The pipeline as a listener of its own events: each event goes, with the number of the frame
// being processed, into the metadata of the source that delivered that frame, so that it travels
// with the frames the source delivers afterwards.
#include "rovadezazada/json-forms.h"
#include "rovadezazada/rovadezazada.h"

namespace tro {

namespace {

void writeMetadata(IVideoSource* source, const char* key, const Json::Value& value) {
  if (source) source->setMetadata(key, value);
}

}  // namespace

void Rovadezazada::processEnter() { writeMetadata(videoSource, "last_enter", Json::Value(frameNo)); }

void Rovadezazada::processExit() { writeMetadata(videoSource, "last_exit", Json::Value(frameNo)); }

void Rovadezazada::processVehicleEnter(const std::string& uuid) {
  Json::Value value(Json::objectValue);
  value["f"] = frameNo;
  value["uuid"] = uuid;
  writeMetadata(videoSource, "last_v_enter", value);
}

void Rovadezazada::processVehicleExit(const DizVehicle& vehicle) {
  Json::Value value = asJsonValue(vehicle);
  value["f"] = frameNo;
  writeMetadata(videoSource, "last_v_exit", value);
}

// A result of the exit work carries its exit frame and that frame's source: the frame thread may
// be frames further on meanwhile.
void Rovadezazada::processVehicleResult(const std::vector<Vehicle>& vehicles) {
  const PassExit* exit = exitBeingEmitted();
  for (const Vehicle& vehicle : vehicles) {
    Json::Value value = asJsonValue(vehicle);
    value["f"] = exit ? exit->frameNo : frameNo;
    writeMetadata(exit ? exit->source : videoSource, "last_v_result", value);
  }
}

}  // namespace tro
