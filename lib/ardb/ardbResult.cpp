/*
 * Turns a result code into its fixed text by indexing one constant table, laid out in descending
 * order of code. Codes outside the table and codes whose slot is null share one fallback text, so
 * the caller gets a printable string for any value.
 */
#include "lib/ardb/ardbResult.h"

#include <cstddef>

namespace {

// Indexed by 2 - code, so the table runs from code 2 down to code -65.
// Codes -25 and -59 have no text of their own.
constexpr const char* kTexts[] = {
    "Schema path not found",  // 2
    "False",                  // 1
    "OK",                     // 0
    "ARDB failure",
    "Schema path not found",
    "Not implemented",
    "Illegal operation occurred at the root node",
    "File or directory already exists",
    "Invalid argument",
    "Not enough memory",
    "Already subscribed",
    "Invalid pointer",
    "Invalid type",  // -10
    "Type mismatch",
    "The master of a snapshot has changed",
    "Schema mismatch",
    "Pipe connection has been broken",
    "Not a local path",
    "Invalid path",
    "Nested cross reference",
    "Null cross reference",
    "A one-of constraint has been violated",
    "Stale data",  // -20
    "Transaction is already in progress",
    "Circular cross reference",
    "The supplied buffer is too small",
    "Not in transaction",
    nullptr,  // -25
    "Pipe: Would block",
    "Pipe: End of message",
    "Pipe: Bad version",
    "Pipe: Bad token",
    "Cannot commit across distributed paths",  // -30
    "Pipe: Write failed",
    "Pipe: Read failed",
    "Pipe: Read error",
    "ARDB: Null poll",
    "ARDB: Null",
    "ARDB: Not null",
    "No permission to perform this operation",
    "Invalid subject SID",
    "Invalid object SID",
    "A needed callback function was not provided",  // -40
    "The operation has timed out",
    "The provided shared memory was not formatted",
    "Operation inconsistent with current state",
    "Message",
    "Failed to connect to peer process",
    "Failed to launch peer process",
    "No security sub-policy for the given path",
    "Operation canceled",
    "Method called from the wrong process",
    "The requested operation is already in progress",  // -50
    "Cannot find a valid peer process to connect to",
    "Bad subscription path or no longer subscribed",
    "The virtual device can only be used on the host",
    "A needed key was not supplied",
    "File not found",
    "An asynchronous commit has yet to complete",
    "Message has already been displayed",
    "ZANTOR file is corrupt",
    nullptr,                                     // -59
    "The virtual machine appears to be in use",  // -60
    "The roaming virtual machine has a session conflict.",
    "The roaming virtual machine has a corrupt cache.",
    "The roaming virtual machine has a cache conflict.",
    "The virtual machine path is too long.",
    "Peer launch failed due to host resource limits.",  // -65
};

// 68 is codes 2, 1 and 0 plus the 65 negative ones. A line dropped or added would shift the text
// of every code after it, and this stops the build; two swapped lines would still pass.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 68, "codes 2 down to -65");

}  // namespace

const char* Ardb_GetErrorText(int32_t code) {
   // Code -23 gives index 25, "The supplied buffer is too small". The subtraction is done in 64
   // bits because 2 minus the lowest 32-bit value doesn't fit in 32.
   int64_t index = 2 - static_cast<int64_t>(code);
   // Code 3 gives index -1 and code -66 gives 68, both outside the table. The sign is tested
   // first, since a negative index cast to size_t would turn into a huge one.
   if (index >= 0 && static_cast<size_t>(index) < sizeof(kTexts) / sizeof(kTexts[0]) &&
       kTexts[index] != nullptr) {
      return kTexts[index];
   }
   // Also reached for -25 and -59, whose null slots only keep the later codes in place.
   return "Unrecognized ARDB error code";
}
