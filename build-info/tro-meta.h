// Build information: which build of the system is running.
//
// The values are constants of the build, held by one MetaInfo that exists from static
// initialisation to process exit, so the returned references stay valid for the whole run and
// any thread may read them without locking. The version string is a text of its own: it carries
// a release-candidate suffix that the three numbers do not.
#pragma once

#include <string>

namespace tro::meta {

struct MetaInfo {
  MetaInfo();   // fills every field with the build's values
  ~MetaInfo();

  std::string versionString;
  int versionMajor;
  int versionMinor;
  int versionPatch;
  int revision;
  std::string revisionTimestamp;  // 14 digits: year, month, day, hour, minute, second
  std::string branch;
  bool workingCopyModified;
  std::string rootDir;  // the source tree on the build machine
  std::string architectureId;
};

const std::string& version_string();
int version_major();
int version_minor();
int version_patch();
int revision();
const std::string& revision_timestamp_str();
const std::string& branch();
bool working_copy_modified();
const std::string& root_dir();
const std::string& architecture_id();

}  // namespace tro::meta
