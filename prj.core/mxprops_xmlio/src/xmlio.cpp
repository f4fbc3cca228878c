// The public loaders and writers of settings. A load goes through a detail::ConceptSettings and
// touches the tree only after the file and its includes were read completely; the writers read the
// tree one record at a time under its lock, so they may run while other threads use the tree.
#include "mxprops_xmlio/xmlio.h"

#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio-impl.h"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <vector>

namespace mxprops {
namespace {

using detail::kLoggerName;

struct DumpEntry {
  std::string key;  // relative to the dumped node
  PTree::Record record;
  std::string shownValue;  // the value as it may be written: secrets masked
  std::string shownRawValue;
};

std::vector<DumpEntry> collectForDump(const PTree::ConstRef& tree, bool includeUnset) {
  std::vector<std::string> keys;
  tree.listKeysRecursive(keys, includeUnset);
  std::sort(keys.begin(), keys.end());
  std::vector<DumpEntry> entries;
  entries.reserve(keys.size());
  for (std::string& key : keys) {
    PTree::Record record;
    {
      const auto lock = tree.lock();
      record = tree.getRecord(key);
    }
    const std::string fullKey = PTree::joinPaths(tree.getPrefix(), key);
    std::string shown(detail::shownValue(fullKey, record.value));
    std::string shownRaw(detail::shownValue(fullKey, record.pathData.rawValue));
    entries.push_back({std::move(key), std::move(record), std::move(shown), std::move(shownRaw)});
  }
  return entries;
}

// Opens `path` for writing, lets `write` fill it and reports a failure to open or to write.
template <class Write>
int writeDumpFile(const std::string& path, const char* fileKind, std::ios::openmode mode, Write&& write) {
  std::ofstream out(path, mode | std::ios::out | std::ios::trunc);
  if (!out) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to open %s file for writing: %s", fileKind, path.c_str());
    return -4;
  }
  write(out);
  out.close();
  if (!out) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to write %s file: %s", fileKind, path.c_str());
    return -4;
  }
  return 0;
}

void storeDefinition(const std::string& key, const std::string& value, const PathPropData& pathData,
                     void* context) {
  const auto& tree = *static_cast<PTree::Ref*>(context);
  tree.setRecord(key, PTree::Record{value, true, pathData});
}

}  // namespace

int loadFromXml(const PTree::Ref& tree, const std::string& path) {
  detail::ConceptSettings settings;
  if (!settings.load(path)) return -4;
  PTree::Ref target = tree;
  return settings.enumerate(&storeDefinition, &target);
}

int loadFromCommandLine(const PTree::Ref& tree, int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '-') {
      if (i + 1 >= argc) {
        MXLOG(mxlog::ERROR, kLoggerName, "could not parse command line arguments (at %s)", argument);
        return -4;
      }
      std::string key(argument + 1);
      if (key.empty()) {
        MXLOG(mxlog::ERROR, kLoggerName, "could not set property (at %s)", argument);
        return -4;
      }
      std::replace(key.begin(), key.end(), '/', '.');
      tree.set(key, argv[++i]);
    } else if (argument[0] == ':') {
      MXLOG(mxlog::ERROR, kLoggerName, "symbols are not supported");
      return -4;
    } else {
      QEL_LOGGED_GUARDED_CALL(loadFromXml(tree, argv[i]));
    }
  }
  return 0;
}

int saveToXml(const std::string& path, const PTree::ConstRef& tree, PathPropertyTreatment treatment,
              bool includeUnset) {
  pugi::xml_document document;
  pugi::xml_node properties = document.append_child("settings").append_child("properties");
  for (const DumpEntry& entry : collectForDump(tree, includeUnset)) {
    const PTree::Record& record = entry.record;
    if (!record.isSet) {
      properties.append_child("p-undef").append_attribute("n").set_value(entry.key.c_str());
      continue;
    }
    const bool asWritten = record.pathData.isPath && treatment != PathResolved;
    pugi::xml_node element = properties.append_child(asWritten ? "path" : "p");
    element.append_attribute("n").set_value(entry.key.c_str());
    if (asWritten && treatment == PathAsWrittenWithBase) {
      element.append_attribute("base").set_value(record.pathData.baseDir.c_str());
    }
    element.append_attribute("v").set_value(asWritten ? entry.shownRawValue.c_str() : entry.shownValue.c_str());
  }
  return writeDumpFile(path, "XML", std::ios::binary, [&](std::ostream& out) {
    document.save(out, "  ", pugi::format_indent, pugi::encoding_auto);
  });
}

int saveToCfg(const std::string& path, const PTree::ConstRef& tree, bool includeUnset) {
  const std::vector<DumpEntry> entries = collectForDump(tree, includeUnset);
  return writeDumpFile(path, "text", std::ios::openmode(), [&](std::ostream& out) {
    for (const DumpEntry& entry : entries) {
      if (entry.record.isSet) {
        out << entry.key << '=' << entry.shownValue << '\n' << std::flush;
      } else {
        out << "# (unset) " << entry.key << '\n' << std::flush;
      }
    }
  });
}

}  // namespace mxprops
