#include "rovadezazada/event-sources.h"

#include <typeinfo>

#include "mxlog/mxlog.h"

namespace tro {

namespace {

constexpr const char* kLogger = "rovadezazada";

// The listener's dynamic type as the compiler names it. Some targets mark the names of types
// local to a translation unit with a leading '*', which is no part of the name.
template <class Listener>
const char* DynamicTypeName(const Listener& listener) {
  const char* name = typeid(listener).name();
  return name[0] == '*' ? name + 1 : name;
}

// Walks the list by index: a listener that breaks the rule and changes the list from inside a
// call then misses or repeats a call but never reads freed memory of the list.
template <class Listener, class Call>
void EmitToAll(const std::vector<Listener*>& consumers, const char* emitter, Call call) {
  MXLOG(mxlog::TRACE, kLogger, "%s start", emitter);
  for (std::size_t i = 0; i < consumers.size(); ++i) {
    Listener* listener = consumers[i];
    call(*listener);
    MXLOG(mxlog::TRACE, kLogger, "%s consumer %s finished", emitter, DynamicTypeName(*listener));
  }
}

}  // namespace

void MulticastPassEventSource::emitEnter() {
  EmitToAll(consumers_, "MulticastPassEventSource::emitEnter", [](IPassEventListener& l) { l.processEnter(); });
}

void MulticastPassEventSource::emitExit() {
  EmitToAll(consumers_, "MulticastPassEventSource::emitExit", [](IPassEventListener& l) { l.processExit(); });
}

void MulticastVehicleEventSource::emitVehicleEnter(const std::string& uuid) {
  EmitToAll(consumers_, "MulticastVehicleEventSource::emitVehicleEnter",
            [&uuid](IVehicleEventListener& l) { l.processVehicleEnter(uuid); });
}

void MulticastVehicleEventSource::emitVehicleExit(const DizVehicle& vehicle) {
  EmitToAll(consumers_, "MulticastVehicleEventSource::emitVehicleExit",
            [&vehicle](IVehicleEventListener& l) { l.processVehicleExit(vehicle); });
}

void MulticastVehicleEventSource::emitVehicleResult(const std::vector<Vehicle>& vehicles) {
  EmitToAll(consumers_, "MulticastVehicleEventSource::emitVehicleResult",
            [&vehicles](IVehicleEventListener& l) { l.processVehicleResult(vehicles); });
}

void MulticastVehicleEventSource::emitPhantomVehicle(const Vehicle& vehicle) {
  std::vector<Vehicle> phantom{vehicle};
  phantom.front().type = -1;
  phantom.front().wheels = -1;
  phantom.front().enterDir = kDirectionUnknown;
  phantom.front().exitDir = kDirectionUnknown;
  emitVehicleResult(phantom);
}

}  // namespace tro
