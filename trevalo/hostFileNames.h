// The names under which the selected hosts' files go into the output
// directory. A host is named by its database name, which is outside input:
// a name that is no safe file name ("/" or a control character in it, or
// "." or "..") or that another selected host shares would write outside
// the directory, over another host's file, or control characters into a
// listing of the folder. Such a host gets a distinct name of its own: its
// name with "%", "/" and every control character percent-encoded (each of
// its bytes), "-" and its id (encoded the same way), and "-2", "-3" ...
// while that is still taken. Every other host keeps its name.
//
// Every name leaves room for the longest suffix the tool appends (the host
// page's "-sondrel-results.html") within the file system's limit of 255
// bytes a name (NAME_MAX): a longer name is cut at a character boundary and takes the
// id form too, so it stays distinct.
//
// The names depend only on the set of hosts, not on their order, so the
// check runner (hosts in database order) and the report writer (hosts in the
// order their checks ended) name every host alike.
#pragma once

#include <climits>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "trevalo/hostInfo.h"

namespace Trevalo {

using HostFileNameMap = std::map<const HostInfo*, std::string>;

// The longest suffix that follows a host's base name in the output
// directory, and the bytes left for the base name itself.
inline constexpr const char kHostPageSuffix[] = "-sondrel-results.html";
inline constexpr size_t kMaxHostFileNameBytes = NAME_MAX - (sizeof kHostPageSuffix - 1);

// True for a name that may stand as the last part of a path: not "." or
// "..", no "/" and no control character (C0, NUL included, DEL or C1,
// StrCharacter in lib/string/str.h). The empty name is allowed: the files
// then carry their suffix alone.
bool IsSafeFileName(const std::string& name);

// The base name of every host given (a host given twice is named once).
HostFileNameMap MakeHostFileNames(const std::vector<const HostInfo*>& hosts);
HostFileNameMap MakeHostFileNames(const HostList& hosts);

}  // namespace Trevalo
