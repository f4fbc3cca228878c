// The common entry sequence of the recognition program and the lane dispatcher: fill the program's
// one property tree from settings files and the command line, record where the configuration
// directory is, run the settings processor, and build the root subsystem services with a fresh
// object registry. Called once, on the main thread, before any module exists. Messages go to the
// logger "trostart".
//
// The tree belongs to the caller and must outlive every services object built on it. The root
// services have the identifier "", configuration handles on "config" and data handles on "data".
// A failed sequence leaves in the tree whatever was loaded before the failure.
#pragma once

#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "trostart/command-line.h"

#include <list>
#include <optional>
#include <string>

namespace tro {

// Loads one settings file into the "config" part; the status of mxprops::loadFromXml (negative on
// failure). Logs nothing itself.
int loadConfigPTree(mxprops::PTree& tree, const std::string& path);

// The executable's directory joined with "../config", without normalisation: "/opt/lane/bin/rerazud"
// gives "/opt/lane/bin/../config"; a relative path is taken against the working directory; an empty
// one gives "../config".
std::string getConfigDirFromExecutablePath(const std::string& executablePath);

// The command line of a program started from settings (settings files and "-key value" pairs, as
// initSubsystemServicesFromCommandLine takes them), before anything is loaded: --help, -h or
// --version as the only argument is answered, and an argument of a form the settings loader refuses
// ("-key" without its value) is named on one line (command_line::refuse). The exit status to end
// with; nothing when the program is to go on. Logs nothing and reads no file.
std::optional<int> answerSettingsCommandLine(const command_line::Program& program, int argc, const char** argv);

// argv[0] is the program path; every later argument is a property pair or a settings file (see
// mxprops::loadFromCommandLine). Sets "config-dir" from argv[0] after the command line, so a value
// given there is replaced; then runs tro::processSettings with `settingsKind`. Empty on failure.
// The use of the settings is watched from the end of the command line's load on
// (mxprops::watchSettingsUse on "config"), for checkSettingsUse.
tbf::PSubsystemServices initSubsystemServicesFromCommandLine(mxprops::PTree& tree, int settingsKind, int argc,
                                                             const char** argv);

// The same; on failure logs "Unable to init subsystem services, aborting", shuts the logger down
// (writing out every queued record) and ends the process with exit status 1.
tbf::PSubsystemServices initSubsystemServicesFromCommandLineOrDie(mxprops::PTree& tree, int settingsKind, int argc,
                                                                  const char** argv);

// Loads the XML settings files in list order (stopping at the first that fails), begins watching
// the settings' use, sets "config-dir" to `configDir` as given, runs the settings processor and
// builds the root services. Empty on failure.
tbf::PSubsystemServices initSubsystemServicesFromConfigsList(mxprops::PTree& tree, int settingsKind,
                                                             const std::list<std::string>& configFiles,
                                                             const std::string& configDir);

// Names the settings under `config` (the "config" part) that no module could use, keys relative
// to it: each one a typed read could not convert ("Setting K='V' is not <what the read expected>",
// ERROR), and with `warnNeverRead` each one no read consulted ("Setting K is not used: unknown to
// the program, or of a part this configuration leaves off", WARNING: a module reads some keys
// only when another setting switches their part on, so an unread key is not surely unknown). Each
// key is named once a process. `config` must be the watched node. False when a value could not
// be converted.
// Also writes the settings reference's record (writeSettingsReads).
bool checkSettingsUse(const mxprops::PTree::ConstRef& config, bool warnNeverRead);

// The settings reference (scripts/settings-reference): when the environment variable
// TRO_SETTINGS_READS names a file at start-up, every typed read of a setting is recorded from the
// watch's start on (mxprops::recordSettingsReads), and each call here rewrites that file with what
// was read so far: one line a read place, tab-separated, of key (relative to `config`), type, kind
// ("required", "default" or "optional"), the code's default, the range a part checks, module and
// "file:line"; a tab, a line break or a backslash in a text is written as \t, \n or \\. Nothing
// without the variable; a file that cannot be written is logged at ERROR.
void writeSettingsReads(const mxprops::PTree::ConstRef& config);

// Applies "log-file-name" (default "": no log file), "console-log-enabled" (default true) and
// "priority-thresh" (default 999) of the services' own configuration to the logger.
void configureLogger(const tbf::PSubsystemServices& services);

// False only when the environment variable TRO_DISABLE_OUTPUT is exactly "true"; read at each call.
bool shouldEnableOutput();

}  // namespace tro
