// Result codes of the Ardb configuration database and their fixed texts.
//
// Every Ardb operation that can fail returns a signed 32-bit code: 0 for
// success, 1 for the answer false (or nothing to do), negative values for
// errors. Lookups return 0 when found and a negative code otherwise;
// predicates return 1 or 0; constructors return the new object or null and
// their callers turn null into ARDB_E_NO_MEMORY.
#pragma once

#include <cstdint>

enum ArdbResult : int32_t {
   ARDB_SCHEMA_PATH_NOT_FOUND = 2,  // the positive twin of ARDB_E_NO_SCHEMA_PATH
   ARDB_FALSE = 1,
   ARDB_OK = 0,
   ARDB_E_FAILURE = -1,
   ARDB_E_NO_SCHEMA_PATH = -2,
   ARDB_E_NOT_IMPLEMENTED = -3,
   ARDB_E_ROOT_OPERATION = -4,
   ARDB_E_EXISTS = -5,
   ARDB_E_INVALID_ARGUMENT = -6,
   ARDB_E_NO_MEMORY = -7,
   ARDB_E_ALREADY_SUBSCRIBED = -8,
   ARDB_E_INVALID_POINTER = -9,
   ARDB_E_INVALID_TYPE = -10,
   ARDB_E_TYPE_MISMATCH = -11,
   ARDB_E_SNAPSHOT_MASTER_CHANGED = -12,
   ARDB_E_SCHEMA_MISMATCH = -13,
   ARDB_E_PIPE_BROKEN = -14,
   ARDB_E_NOT_LOCAL_PATH = -15,
   ARDB_E_INVALID_PATH = -16,
   ARDB_E_NESTED_XREF = -17,
   ARDB_E_NULL_XREF = -18,
   ARDB_E_ONE_OF_VIOLATED = -19,
   ARDB_E_STALE_DATA = -20,
   ARDB_E_IN_TRANSACTION = -21,
   ARDB_E_CIRCULAR_XREF = -22,
   ARDB_E_BUFFER_TOO_SMALL = -23,
   ARDB_E_NOT_IN_TRANSACTION = -24,
   ARDB_E_PIPE_WOULD_BLOCK = -26,
   ARDB_E_PIPE_END_OF_MESSAGE = -27,
   ARDB_E_PIPE_BAD_VERSION = -28,
   ARDB_E_PIPE_BAD_TOKEN = -29,
   ARDB_E_DISTRIBUTED_COMMIT = -30,
   ARDB_E_PIPE_WRITE_FAILED = -31,
   ARDB_E_PIPE_READ_FAILED = -32,
   ARDB_E_PIPE_READ_ERROR = -33,
   ARDB_E_NULL_POLL = -34,
   ARDB_E_NULL = -35,
   ARDB_E_NOT_NULL = -36,
   ARDB_E_NO_PERMISSION = -37,
   ARDB_E_INVALID_SUBJECT_SID = -38,
   ARDB_E_INVALID_OBJECT_SID = -39,
   ARDB_E_MISSING_CALLBACK = -40,
   ARDB_E_TIMEOUT = -41,
   ARDB_E_SHARED_MEMORY_NOT_FORMATTED = -42,
   ARDB_E_INVALID_STATE = -43,
   ARDB_E_MESSAGE = -44,
   ARDB_E_PEER_CONNECT_FAILED = -45,
   ARDB_E_PEER_LAUNCH_FAILED = -46,
   ARDB_E_NO_SECURITY_POLICY = -47,
   ARDB_E_CANCELED = -48,
   ARDB_E_WRONG_PROCESS = -49,
   ARDB_E_IN_PROGRESS = -50,
   ARDB_E_NO_PEER = -51,
   ARDB_E_BAD_SUBSCRIPTION = -52,
   ARDB_E_HOST_ONLY_DEVICE = -53,
   ARDB_E_MISSING_KEY = -54,
   ARDB_E_FILE_NOT_FOUND = -55,
   ARDB_E_ASYNC_COMMIT_PENDING = -56,
   ARDB_E_MESSAGE_DISPLAYED = -57,
   ARDB_E_CORRUPT_FILE = -58,
   ARDB_E_VM_IN_USE = -60,
   ARDB_E_ROAMING_SESSION_CONFLICT = -61,
   ARDB_E_ROAMING_CORRUPT_CACHE = -62,
   ARDB_E_ROAMING_CACHE_CONFLICT = -63,
   ARDB_E_VM_PATH_TOO_LONG = -64,
   ARDB_E_PEER_RESOURCE_LIMIT = -65,
};

extern "C" {

// The fixed text of a code; "Unrecognized ARDB error code" for any code
// outside the table. The text is constant and never freed.
const char* Ardb_GetErrorText(int32_t code);

}  // extern "C"
