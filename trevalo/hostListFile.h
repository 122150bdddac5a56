// List mode's output: one line per host, "id, DNS name, IP address, name",
// each text as psql's text output writes it (line feed, carriage return,
// tab and backslash escaped, every other byte as it is).
#pragma once

#include "trevalo/hostInfo.h"

namespace Trevalo {

// Creates the file (mode 0600) or empties an existing one, then writes the
// hosts in list order. An entry at the path that is not a regular file of
// the running user (a link, another user's file) is refused before anything
// is written (outputFiles.h). The file exception leaves on failure; the file
// may then hold the lines written so far.
void WriteHostList(const HostList& hosts, const char* path);

}  // namespace Trevalo
