// Moving settings between the property tree and the outside world: XML settings files, text files of
// name=value lines and command-line pairs are read into a subtree; a subtree is written out again as
// an XML settings dump or a name=value text dump. Messages go to the logger "mxprops_xmlio".
//
// Loading a file is all or nothing: the file and everything it includes are read completely into a
// private set of definitions first, and only a load that succeeded is written into the tree (one
// record at a time under the tree's lock, so another thread may see a load half applied). A failing
// file leaves the tree exactly as it was. Includes nest at most 32 levels below the loaded file, and
// a file that includes itself, directly or through others, fails the load. An included file must be
// a regular file (a FIFO or a device fails the load at once); the file given to the load may also
// be a pipe. No file larger than 64 MiB is read.
//
// Dumps never write a secret: the value of a key whose last component contains "password" (in any
// letter case) is written as "********"; nor does the error about a bad text line show it.
//
// Dumps reload to the values they were made from. A record the format cannot hold is written
// escaped ("\\", "\n", "\r", "\t", "\v", "\f", "\xHH"): in the XML dump one whose attributes hold
// bytes XML cannot (control bytes, broken UTF-8) gets the attribute escaped="true" and escaped
// `n`, `base` and `v`; in the text dump one whose value or key holds a line feed, or whose key holds
// "=" or begins with a backslash, is written as a line that begins with a backslash. Other records
// are written exactly as written before; text lines that do not begin with a backslash and
// elements without escaped="true" are read as written, backslashes included.
#pragma once

#include "property-tree/mxprops.h"

#include <string>

namespace mxprops {

// How the XML dump writes records that a settings file gave as a path.
enum PathPropertyTreatment : int {
  PathResolved = 0,           // <p n v="resolved value">
  PathAsWritten = 1,          // <path n v="value as written">
  PathAsWrittenWithBase = 2,  // <path n base="directory it was resolved against" v="value as written">
};

// Loads one settings file into the subtree of `tree`: an XML settings file when the path ends in
// exactly ".xml", otherwise a text file of name=value lines. 0 when the file was read and applied;
// -4 when it could not be read completely, and then nothing was applied.
int loadFromXml(const PTree::Ref& tree, const std::string& path);

// Loads the arguments that follow the program name, first to last. "-name value" sets a property (a
// "/" in the name stands for "."; the value may itself begin with "-"); an argument beginning with
// ":" is refused; any other argument is a settings file loaded at that point, so later arguments
// override it. 0 when every argument was processed (also for argc below 1); -4 at the first one that
// fails, with the arguments before it left applied.
int loadFromCommandLine(const PTree::Ref& tree, int argc, const char* const* argv);

// The first argument of those loadFromCommandLine would take that it refuses for its form alone
// ("-name" as the last argument, "-" without a name, an argument beginning with ":"), or that it
// takes as the key of a pair but no setting can have ("--name", an option of another kind of
// program), described for a message to the user: "-core/encp/enabled needs a value", "unknown
// option --verbose"; empty when every argument has a form a program's settings take. Reads no file
// and logs nothing.
std::string commandLineFormError(int argc, const char* const* argv);

// Writes the keys under `tree`, in byte-wise order, as a settings file with one `properties` block
// (indented by two spaces). Unset records appear as <p-undef n/> when `includeUnset` is true.
// 0 on success; -4, logged, when the file cannot be written completely.
int saveToXml(const std::string& path, const PTree::ConstRef& tree, PathPropertyTreatment treatment,
              bool includeUnset);

// Writes the keys under `tree`, in byte-wise order, as "key=value" lines; unset records as
// "# (unset) key" when `includeUnset` is true. Path records are written with their resolved value.
// 0 on success; -4, logged, when the file cannot be written completely.
int saveToCfg(const std::string& path, const PTree::ConstRef& tree, bool includeUnset);

}  // namespace mxprops
