// Files the tool reads from its working folder: the check agent and its
// signature, the message catalogue and the style sheets. The folder may be
// one that others can write into (a folder the agent's packagers fill): a
// link planted at a name would hand the tool the file it points at (a
// root-only key, say, which would go to every host or into the report's
// pages), a pipe would block the run and a device would never end. So each
// is opened without following a link at its name, taken only when it is a
// regular file, and read within bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fundix/system/scopedHandle.h"

namespace Trevalo {

struct WorkingFileLimits {
   uint64_t maxBytes;    // the whole file
   size_t maxLineBytes;  // one line, without its terminator
};

// Opens path (in the working folder, as "./name") for reading: false, with
// handle untouched, when nothing is at path. A link, or an entry that is
// not a regular file, throws a Fundix::Exception "Refusing the <what>
// <path>: it is a link, not a regular file." or "...: it is not a regular
// file."; other failures the file exception of their errno.
bool OpenWorkingFile(const std::string& path, const std::string& what,
                     Fundix::System::ScopedHandle& handle);

// Opens path as OpenWorkingFile does and hands its lines (lineBreaks.h), in
// order and without terminators, to take; false when nothing is at path.
// A file longer than its limit throws "Refusing the <what> <path>: it is
// longer than N bytes.", a line longer than its limit "...: a line of it is
// longer than N bytes.", once the lines before have been taken.
bool ReadWorkingFile(const std::string& path, const std::string& what,
                     const WorkingFileLimits& limits,
                     const std::function<void(const std::string&)>& take);

}  // namespace Trevalo
