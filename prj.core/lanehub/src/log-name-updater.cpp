#include "lanehub/log-name-updater.h"

#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio.h"
#include "trostart/trostart.h"

#include <utility>

LogNameUpdater::LogNameUpdater(std::string instanceId_)
    : outputEnabled(tro::shouldEnableOutput()), instanceId(std::move(instanceId_)) {}

void LogNameUpdater::update(const mxprops::PTree::ConstRef& rootSettings) { update(rootSettings, std::time(nullptr)); }

void LogNameUpdater::update(const mxprops::PTree::ConstRef& rootSettings, std::time_t now) {
  if (!outputEnabled) {
    // Something may have switched file logging on since the last pass; output stays off.
    mxlog::setLogFile("");
    return;
  }
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return;
  if (local.tm_mday == currentDay) return;
  currentDay = local.tm_mday;

  char name[256];
  if (std::strftime(name, sizeof name, "dispatcher_%Y-%m-%d.log", &local) == 0) return;
  mxlog::setLogFile(name);
  MXLOG(mxlog::INFO, "lanehub", "instanceId: %s", instanceId.c_str());

  if (std::strftime(name, sizeof name, "dispatcher_%Y-%m-%d_settings.xml", &local) == 0) return;
  // The dump masks secrets itself; a dump that cannot be written is logged by the writer.
  mxprops::saveToXml(name, rootSettings, mxprops::PathAsWrittenWithBase, true);
}
