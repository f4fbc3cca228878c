// The public loaders and writers of settings. A load goes through a detail::ConceptSettings and
// touches the tree only after the file and its includes were read completely; the writers read the
// tree one record at a time under its lock, so they may run while other threads use the tree.
#include "mxprops_xmlio/xmlio.h"

#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio-impl.h"
#include "rerazud-services/subsystem-status.h"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <utility>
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
    return tro::kStatusFailed;
  }
  write(out);
  out.close();
  if (!out) {
    MXLOG(mxlog::ERROR, kLoggerName, "Unable to write %s file: %s", fileKind, path.c_str());
    return tro::kStatusFailed;
  }
  return 0;
}

void storeDefinition(const std::string& key, const std::string& value, const PathPropData& pathData,
                     void* context) {
  const auto& tree = *static_cast<PTree::Ref*>(context);
  tree.setRecord(key, PTree::Record{value, true, pathData});
}

// What an argument of the command line is, by its form alone (its text and whether one follows).
enum class ArgumentForm { Pair, File, MissingValue, NoName, Symbol };

ArgumentForm argumentForm(int argc, const char* const* argv, int i) {
  const char* argument = argv[i];
  if (argument[0] == '-') {
    if (i + 1 >= argc) return ArgumentForm::MissingValue;
    return argument[1] == '\0' ? ArgumentForm::NoName : ArgumentForm::Pair;
  }
  return argument[0] == ':' ? ArgumentForm::Symbol : ArgumentForm::File;
}

}  // namespace

int loadFromXml(const PTree::Ref& tree, const std::string& path) {
  detail::ConceptSettings settings;
  if (!settings.load(path)) return tro::kStatusFailed;
  PTree::Ref target = tree;
  return settings.enumerate(&storeDefinition, &target);
}

int loadFromCommandLine(const PTree::Ref& tree, int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    switch (argumentForm(argc, argv, i)) {
      case ArgumentForm::MissingValue:
        MXLOG(mxlog::ERROR, kLoggerName, "could not parse command line arguments (at %s)", argument);
        return tro::kStatusFailed;
      case ArgumentForm::NoName:
        MXLOG(mxlog::ERROR, kLoggerName, "could not set property (at %s)", argument);
        return tro::kStatusFailed;
      case ArgumentForm::Symbol:
        MXLOG(mxlog::ERROR, kLoggerName, "symbols are not supported");
        return tro::kStatusFailed;
      case ArgumentForm::Pair: {
        std::string key(argument + 1);
        std::replace(key.begin(), key.end(), '/', '.');
        tree.set(key, argv[++i]);
        break;
      }
      case ArgumentForm::File:
        QEL_LOGGED_GUARDED_CALL(loadFromXml(tree, argv[i]));
        break;
    }
  }
  return 0;
}

std::string commandLineFormError(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    const ArgumentForm form = argumentForm(argc, argv, i);
    // No setting's key begins with "-": "--name" is an option of another program's kind, mistyped.
    if ((form == ArgumentForm::Pair || form == ArgumentForm::MissingValue) && argument[1] == '-')
      return "unknown option " + argument;
    switch (form) {
      case ArgumentForm::MissingValue:
        return argument + " needs a value";
      case ArgumentForm::NoName:
        return "\"-\" needs a setting's name";
      case ArgumentForm::Symbol:
        return "no symbols (" + argument + ")";
      case ArgumentForm::Pair:
        ++i;
        break;
      case ArgumentForm::File:
        break;
    }
  }
  return "";
}

int saveToXml(const std::string& path, const PTree::ConstRef& tree, PathPropertyTreatment treatment,
              bool includeUnset) {
  pugi::xml_document document;
  pugi::xml_node properties = document.append_child("settings").append_child("properties");
  for (const DumpEntry& entry : collectForDump(tree, includeUnset)) {
    const PTree::Record& record = entry.record;
    const bool asWritten = record.isSet && record.pathData.isPath && treatment != PathResolved;
    // Attribute name and text, in the order they are written.
    std::vector<std::pair<const char*, std::string_view>> attributes = {{"n", entry.key}};
    if (asWritten && treatment == PathAsWrittenWithBase) attributes.emplace_back("base", record.pathData.baseDir);
    if (record.isSet) attributes.emplace_back("v", asWritten ? entry.shownRawValue : entry.shownValue);
    // Bytes XML cannot hold at all (control bytes, broken UTF-8) would make the whole dump
    // unreadable: such a record is written escaped, and marked so.
    const bool escaped = !std::all_of(attributes.begin(), attributes.end(),
                                      [](const auto& attribute) { return detail::xmlCanHold(attribute.second); });
    pugi::xml_node element = properties.append_child(!record.isSet ? "p-undef" : asWritten ? "path" : "p");
    for (const auto& [name, text] : attributes) {
      element.append_attribute(name).set_value(escaped ? detail::escapeValue(text).c_str() : std::string(text).c_str());
    }
    if (escaped) element.append_attribute("escaped").set_value("true");
  }
  return writeDumpFile(path, "XML", std::ios::binary, [&](std::ostream& out) {
    document.save(out, "  ", pugi::format_indent, pugi::encoding_auto);
  });
}

int saveToCfg(const std::string& path, const PTree::ConstRef& tree, bool includeUnset) {
  const std::vector<DumpEntry> entries = collectForDump(tree, includeUnset);
  return writeDumpFile(path, "text", std::ios::openmode(), [&](std::ostream& out) {
    for (const DumpEntry& entry : entries) {
      const bool keySplitsLine = entry.key.find('\n') != std::string::npos;
      if (!entry.record.isSet) {
        out << "# (unset) " << (keySplitsLine ? detail::escapeValue(entry.key) : entry.key) << '\n' << std::flush;
      } else if (keySplitsLine || entry.shownValue.find('\n') != std::string::npos ||
                 entry.key.find('=') != std::string::npos || entry.key.starts_with('\\')) {
        // A line feed would split the line, an "=" in the key would move the split between key and
        // value, and a leading backslash would mark the line escaped: such a record is written as an
        // escaped line, which begins with a backslash. The escapes never produce a "=".
        std::string key = detail::escapeValue(entry.key);
        for (std::size_t at = 0; (at = key.find('=', at)) != std::string::npos;) key.replace(at, 1, "\\x3d");
        out << '\\' << key << '=' << detail::escapeValue(entry.shownValue) << '\n' << std::flush;
      } else {
        out << entry.key << '=' << entry.shownValue << '\n' << std::flush;
      }
    }
  });
}

}  // namespace mxprops
