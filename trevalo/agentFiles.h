// The check agent and its signature, which every host gets from the tool's
// working folder (workingFiles.h): a link planted at either name would send
// the file it points at, a root-only key say, to every host.
#pragma once

namespace Trevalo {

inline constexpr const char kLocalAgent[] = "./tamsic-sondrel";
inline constexpr const char kLocalSignature[] = "./tamsic-sondrel.sig";

// Checks both files once, before any host is contacted: each must open
// without following a link and be a regular file. Throws a
// Fundix::Exception that names the file otherwise.
void CheckAgentFiles();

}  // namespace Trevalo
