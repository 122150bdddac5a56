// The result of a property diff: where two values of the object model differ.
#pragma once

#include <deque>
#include <string>

namespace Morvik {

// Three lists of property paths. A diff only appends at the back; the caller
// makes the set, may pass it to several diffs and reads it afterwards. Paths
// are not de-duplicated.
struct DiffSet {
   std::deque<std::string> added;    // array elements present only in the new value
   std::deque<std::string> deleted;  // array elements present only in the old value
   std::deque<std::string> changed;  // every other value that differs
};

}  // namespace Morvik
