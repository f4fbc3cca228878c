// Program start-up. Each writer reaches the tree through a handle labelled with its role: the command
// line and "config-dir" through "config-loader", the settings processor through "settings-processor",
// files of loadConfigPTree and of the list variant and the root services through the empty origin.
#include "trostart/trostart.h"

#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio.h"
#include "property-tree/settings-use.h"
#include "subsystem-framework/object-registry.h"
#include "tro-settings-processor/settings-processor.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace tro {
namespace {

// Turns a command line or a list of settings files into the root subsystem services, then reports
// how the settings were used. Both variants load values into the "config" subtree, begin the watch
// on it, set "config-dir", run the settings processor and build the services, in that order. A
// failed step logs an ERROR and returns null, leaving in the tree whatever was loaded before it.
// Once modules have read their settings, checkSettingsUse judges those reads and also rewrites the
// reads file if the environment names one.
constexpr const char* kLoggerName = "trostart";

mxprops::PTree::Ref configPart(mxprops::PTree& tree, const char* origin) {
  return tree.root(origin).getSubtree("config");
}

// A setting's text for a message; a password's is not shown, as in the settings dumps.
std::string shownValue(const mxprops::PTree::ConstRef& config, const std::string& key) {
  // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole key is taken;
  // "core.auth.Password" gives "Password".
  std::string last = key.substr(key.rfind('.') + 1);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values.
  std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return std::tolower(c); });
  if (last.find("password") != std::string::npos) return "********";
  // Held until the returned string has been built from the record.
  const auto guard = config.lock();
  return config.getRecord(key).value;
}

// Its presence at start-up turns recording on; its value is the output path, looked up again at
// each write.
constexpr const char* kSettingsReadsVariable = "TRO_SETTINGS_READS";

// The watch has just begun on `config`: a reference asked for records from here on.
void watchSettings(const mxprops::PTree::ConstRef& config) {
  // Both callers do this before the settings processor runs, so that the processor's reads are
  // watched too.
  mxprops::watchSettingsUse(config);
  // Recording is only ever switched on here; an unset variable leaves it as it was.
  if (std::getenv(kSettingsReadsVariable) != nullptr) mxprops::recordSettingsReads(true);
}

std::string escapedField(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\\') {
      // The backslash is escaped as well, so that a literal backslash followed by "t" stays
      // distinct from an escaped tab.
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

const char* readKindName(mxprops::ReadKind kind) {
  switch (kind) {
    case mxprops::ReadKind::kRequired:
      return "required";
    case mxprops::ReadKind::kDefaulted:
      return "default";
    case mxprops::ReadKind::kOptional:
      return "optional";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn of an unhandled new one.
  return "required";
}

// Must follow loading: it replaces a "config-dir" that the command line or a file supplied.
void setConfigDir(mxprops::PTree& tree, const std::string& configDir) {
  configPart(tree, "config-loader").set("config-dir", configDir);
}

// The last steps shared by both variants: settings processor, then the root services.
tbf::PSubsystemServices processSettingsAndBuildServices(mxprops::PTree& tree, int settingsKind) {
  if (!processSettings(configPart(tree, "settings-processor"), settingsKind)) {
    MXLOG(mxlog::ERROR, kLoggerName, "Failed to preprocess settings");
    return nullptr;
  }
  const mxprops::PTree::Ref root = tree.root("");
  const mxprops::PTree::Ref config = root.getSubtree("config");
  const mxprops::PTree::Ref data = root.getSubtree("data");
  // The root is its own subsystem, so the same handles serve as its own and as the root config and
  // data. Each call makes a new registry.
  return std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                          std::make_shared<tbf::ObjectRegistry>());
}

}  // namespace

// Returns the loader's status, negative on failure; it neither begins the watch nor sets
// "config-dir".
int loadConfigPTree(mxprops::PTree& tree, const std::string& path) {
  return mxprops::loadFromXml(configPart(tree, ""), path);
}

std::string getConfigDirFromExecutablePath(const std::string& executablePath) {
  // Completes a relative path against the current directory; the "../" added below is kept as it
  // is, so "/opt/lane/bin/rerazud" gives "/opt/lane/bin/../config".
  const boost::filesystem::path program = boost::filesystem::system_complete(executablePath);
  return (program.parent_path() / "../config").string();
}

// A value is the exit status to end with; nullopt means that start-up should go on.
std::optional<int> answerSettingsCommandLine(const command_line::Program& program, int argc, const char** argv) {
  if (argc < 1 || argv == nullptr) return std::nullopt;
  // Asked before the form check, so that a lone question is not refused as a malformed setting.
  if (const std::optional<int> status = command_line::answerSoleQuestion(program, argc, argv)) return status;
  const std::string error = mxprops::commandLineFormError(argc - 1, argv + 1);
  if (!error.empty()) return command_line::refuse(program, error);
  return std::nullopt;
}

tbf::PSubsystemServices initSubsystemServicesFromCommandLine(mxprops::PTree& tree, int settingsKind, int argc,
                                                             const char** argv) {
  // A process may be started without even its own path; it then has no arguments to load and its
  // configuration directory is taken as that of an empty program path.
  const bool hasProgramPath = argc >= 1 && argv != nullptr;
  const int status =
      hasProgramPath ? mxprops::loadFromCommandLine(configPart(tree, "config-loader"), argc - 1, argv + 1) : 0;
  // Returning here leaves "config-dir" unset, though arguments before the bad one may already be
  // in the tree.
  if (status < 0) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to parse command line");
    return nullptr;
  }
  watchSettings(configPart(tree, ""));
  setConfigDir(tree, getConfigDirFromExecutablePath(hasProgramPath ? argv[0] : ""));
  return processSettingsAndBuildServices(tree, settingsKind);
}

tbf::PSubsystemServices initSubsystemServicesFromCommandLineOrDie(mxprops::PTree& tree, int settingsKind, int argc,
                                                                  const char** argv) {
  tbf::PSubsystemServices services = initSubsystemServicesFromCommandLine(tree, settingsKind, argc, argv);
  if (!services) {
    MXLOG(mxlog::FATAL, kLoggerName, "Unable to init subsystem services, aborting");
    // Comes before the exit so that the FATAL record is written out.
    mxlog::shutdown();
    std::exit(1);
  }
  return services;
}

tbf::PSubsystemServices initSubsystemServicesFromConfigsList(mxprops::PTree& tree, int settingsKind,
                                                             const std::list<std::string>& configFiles,
                                                             const std::string& configDir) {
  const mxprops::PTree::Ref config = configPart(tree, "");
  for (const std::string& path : configFiles) {
    // Files load in list order, so a later one overrides an earlier one, and the first failure
    // skips the rest.
    if (mxprops::loadFromXml(config, path) < 0) {
      MXLOG(mxlog::ERROR, kLoggerName, "Failed to load settings from %s\n", path.c_str());
      return nullptr;
    }
  }
  watchSettings(configPart(tree, ""));
  setConfigDir(tree, configDir);
  return processSettingsAndBuildServices(tree, settingsKind);
}

// The result depends only on unconvertible values, including those named by earlier calls;
// settings never read do not change it.
bool checkSettingsUse(const mxprops::PTree::ConstRef& config, bool warnNeverRead) {
  // Named once: the check runs at several points of a start-up.
  static std::mutex namedMutex;
  static std::set<std::string> named;
  writeSettingsReads(config);
  const mxprops::UnusedSettings unused = mxprops::unusedSettings(config);
  // Held through the logging, so that concurrent checks cannot name one key twice.
  std::lock_guard<std::mutex> lock(namedMutex);
  for (const auto& [key, expected] : unused.unconvertible) {
    if (!named.insert(key).second) continue;
    MXLOG(mxlog::ERROR, kLoggerName, "Setting %s='%s' is not %s", key.c_str(), shownValue(config, key).c_str(),
          expected.c_str());
  }
  // Keys skipped here are not put into the set, so a later call with true can still name them.
  if (warnNeverRead) {
    for (const std::string& key : unused.neverUsed) {
      if (!named.insert(key).second) continue;
      MXLOG(mxlog::WARNING, kLoggerName,
            "Setting %s is not used: unknown to the program, or of a part this configuration leaves off", key.c_str());
    }
  }
  return unused.unconvertible.empty();
}

void writeSettingsReads(const mxprops::PTree::ConstRef& config) {
  const char* const path = std::getenv(kSettingsReadsVariable);
  if (path == nullptr) return;
  std::string text;
  for (const mxprops::SettingRead& read : mxprops::settingsReads(config)) {
    for (const std::string_view field : {std::string_view(read.key), std::string_view(read.type),
                                         std::string_view(readKindName(read.kind)), std::string_view(read.defaultValue),
                                         std::string_view(read.range), std::string_view(read.module)}) {
      // Every field ends in a tab even when empty, which keeps the columns aligned.
      text.append(escapedField(field)).append(1, '\t');
    }
    text.append(escapedField(read.file)).append(1, ':').append(std::to_string(read.line)).append(1, '\n');
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing first brings out errors of the final flush; a failed open shows in the same test.
  file.close();
  if (!file) MXLOG(mxlog::ERROR, kLoggerName, "Unable to write the settings reads to %s", path);
}

// Reads keys relative to the services' own node, so the caller passes those of the logger's node;
// they must not be null.
void configureLogger(const tbf::PSubsystemServices& services) {
  const mxprops::PTree::ConstRef& config = services->getMyConfig();
  mxlog::setLogFile(config.get("log-file-name", ""));
  mxlog::setConsoleLogEnabled(config.get<bool>("console-log-enabled", true));
  // A larger number lets more through: at 3 WARNING passes and INFO does not, while the default
  // passes even TRACE.
  mxlog::setLogPriority(static_cast<mxlog::Priority>(config.get<int>("priority-thresh", 999)));
}

bool shouldEnableOutput() {
  const char* value = std::getenv("TRO_DISABLE_OUTPUT");
  // Compares contents exactly, so "TRUE", "1" and an empty value leave output enabled.
  return value == nullptr || std::string_view(value) != "true";
}

}  // namespace tro
