// The program's single MetaInfo and its accessors.
#include "build-info/tro-meta.h"

namespace tro::meta {
namespace {

// Made on first use so that a static object of another translation unit may ask for the
// version during its own construction; the reference below makes sure it is made during
// static initialisation in any case.
const MetaInfo& info() {
  static const MetaInfo instance;
  return instance;
}

[[maybe_unused]] const MetaInfo& gMetaInfo = info();

}  // namespace

MetaInfo::~MetaInfo() = default;

const std::string& version_string() { return info().versionString; }
int version_major() { return info().versionMajor; }
int version_minor() { return info().versionMinor; }
int version_patch() { return info().versionPatch; }
int revision() { return info().revision; }
const std::string& revision_timestamp_str() { return info().revisionTimestamp; }
const std::string& branch() { return info().branch; }
bool working_copy_modified() { return info().workingCopyModified; }
const std::string& root_dir() { return info().rootDir; }
const std::string& architecture_id() { return info().architectureId; }

}  // namespace tro::meta
