// What the lane dispatcher reads and sets on a recognition core, as one ordered table: each row
// sets a variable (or only reads it), with the resCode the core answers and the text read back
// afterwards. The sets are made in a session of the core account ("ruvo", default password), as
// the dispatcher makes them. A core started in standby with camera serial number SIM-pre-left and
// version 7.1-sim must pass it row by row; the last row ends the core.
#pragma once

namespace lanehub_test {

struct CoreContractRow {
  const char* variable;
  const char* value;     // null: the row only reads
  int resCode;           // of the set
  const char* readBack;  // a regular expression for the whole text; null: the core is gone
};

inline constexpr CoreContractRow kCoreContract[] = {
    // The switches: words in any letter case are taken and stored as given, anything else refused.
    {"enabled", nullptr, 0, "true"},
    {"enabled", "false", 0, "false"},
    {"enabled", "true", 0, "true"},
    {"enabled", "TRUE", 0, "TRUE"},
    {"enabled", "yes", -4, "TRUE"},
    {"enabled", "true", 0, "true"},
    {"recognitionEnabled", nullptr, 0, "false"},
    {"recognitionEnabled", "true", 0, "true"},
    {"recognitionEnabled", "FALSE", 0, "false"},
    {"recognitionEnabled", "1", -4, "false"},
    // The state the poll reads; the dispatcher cannot write it.
    {"coreReady", nullptr, 0, "true"},
    {"coreReady", "false", -5, "true"},
    {"passInProgress", nullptr, 0, "false"},
    {"passInProgress", "true", -5, "false"},
    {"mainMonitor", "x", -5, R"(<\?xml version="1\.0"\?>\n<entity name="main_monitor" [\s\S]*</entity>\n)"},
    {"cameraSerialNumber", "x", -5, "SIM-pre-left"},
    {"time_t", "0", -5, "[1-9][0-9]*"},
    {"version", "1.0", -5, "7\\.1-sim"},
    // The lane controller's loop state, forwarded: every text is stored.
    {"inductionLoop", "1", 0, "1"},
    {"inductionLoop", "0", 0, "0"},
    {"inductionLoop", "1abc", 0, "1abc"},
    // Termination cannot be undone; "true" ends the core.
    {"terminate", nullptr, 0, "false"},
    {"terminate", "false", 0, "false"},
    {"terminate", "no", -4, "false"},
    {"terminate", "true", 0, nullptr},
};

}  // namespace lanehub_test
