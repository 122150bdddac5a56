// Who holds a lock: the machine identity, the execution identity of a
// process and the location checksum of a lock directory.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/file/fileLockInternal.h"
#include "lib/log/log.h"
#include "lib/misc/base64.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

// Null until the first caller publishes a string. That string is handed out without a copy, so
// callers must not free it.
std::atomic<char*> machineID{nullptr};

// Four bytes of host name hash plus eight of hardware ID; 12 bytes encode to 16 base64 characters
// without padding.
const int machineIDBytes = 12;
const size_t commandLimit = 64;

char* ComputeMachineID() {
   uint32_t hostNameHash = 0;
   uint64_t hardwareID = 0;
   Hostinfo_MachineID(&hostNameHash, &hardwareID);
   uint8_t raw[machineIDBytes];
   memcpy(raw, &hostNameHash, sizeof hostNameHash);  // native (little-endian) order
   memcpy(raw + sizeof hostNameHash, &hardwareID, sizeof hardwareID);
   char encoded[32];
   size_t length = 0;
   if (!Base64_Encode(raw, sizeof raw, encoded, sizeof encoded, &length)) {
      return nullptr;
   }
   for (char* p = encoded; *p != '\0'; p++) {
      if (*p == '/') {
         *p = '-';
      }
   }
   return UTIL_SAFE_STRDUP(encoded);
}

// Base64 of an identity written with "-" for "/"; exactly 12 bytes or false.
bool DecodeMachineID(const char* text, uint8_t out[machineIDBytes]) {
   char* copy = UTIL_SAFE_STRDUP(text);
   for (char* p = copy; *p != '\0'; p++) {
      if (*p == '-') {
         *p = '/';
      }
   }
   size_t length = 0;
   bool ok = Base64_Decode(copy, out, machineIDBytes, &length) && length == machineIDBytes;
   free(copy);
   return ok;
}

}  // namespace

// Threads may race here: each computes its own string, but one exchange succeeds and all callers
// get that same pointer.
const char* FileLockGetMachineID(void) {
   char* current = machineID.load(std::memory_order_acquire);
   if (current != nullptr) {
      return current;
   }
   char* mine = ComputeMachineID();
   if (mine == nullptr) {
      mine = UTIL_SAFE_STRDUP("AAAAAAAAAAAAAAAA");
   }
   char* expected = nullptr;
   // A failed exchange loads the winner's pointer into expected, so the loser frees its own copy
   // and returns that one.
   if (!machineID.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
      free(mine);
      return expected;
   }
   return mine;
}

// The arguments are not interchangeable: a uuid form in first can match a newer form in second,
// but the reverse is false. In that mixed case the text of first is not compared; this machine's
// current identity stands in for it.
bool OldMachineIDMatch(const char* first, const char* second) {
   static const char uuidPrefix[] = "uuid=";
   bool firstUuid = strncmp(first, uuidPrefix, 5) == 0;
   bool secondUuid = strncmp(second, uuidPrefix, 5) == 0;
   if (!firstUuid && !secondUuid) {
      return strcmp(first, second) == 0;
   }
   if (!firstUuid) {
      return false;
   }
   if (secondUuid) {
      return strcmp(first + 5, second + 5) == 0;
   }
   // Own identity in the older uuid form: compare hardware ids.
   uint8_t local[machineIDBytes];
   uint8_t other[machineIDBytes];
   if (!DecodeMachineID(FileLockGetMachineID(), local)) {
      Warning("%s: unexpected decode problem #1 (%s)\n", "OldMachineIDMatch",
              FileLockGetMachineID());
      return false;
   }
   if (!DecodeMachineID(second, other)) {
      Warning("%s: unexpected decode problem #2 (%s)\n", "OldMachineIDMatch", second);
      return false;
   }
   // Skips the four bytes of host name hash, so a changed host name does not break the match.
   return memcmp(local + 4, other + 4, 8) == 0;
}

// The caller frees the result. For pid 42, a stat line "42 (my app) S ..." with start time 9000
// gives "42-9000(my_app)".
char* FileLockProcessStamp(pid_t pid) {
   int exists = ProcessExists(pid);
   if (exists != 1 && exists != 2) {
      return nullptr;
   }
   // Built up front so that every later failure can return it; only the success path frees it.
   char* unknown = Str_SafeAsprintf(nullptr, "%d-0", (int)pid);
   char path[64];
   Str_Sprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
   int fd = open(path, O_RDONLY);
   if (fd < 0) {
      return unknown;
   }
   char line[1024];
   ssize_t length = read(fd, line, sizeof line - 1);
   close(fd);
   if (length <= 0) {
      return unknown;
   }
   line[length] = '\0';
   char* newline = strchr(line, '\n');
   if (newline != nullptr) {
      *newline = '\0';
   }
   // A command may itself hold spaces and parentheses, so it runs from the first "(" to the last
   // ")". From here on these locals hide the open and close calls.
   char* open = strchr(line, '(');
   char* close = strrchr(line, ')');
   if (open == nullptr || open == line || open[-1] != ' ' || close == nullptr ||
       close < open || close[1] != ' ') {
      return unknown;
   }
   char command[commandLimit + 1];
   size_t commandLength = (size_t)(close + 1 - open);
   // Both parentheses count towards the limit: a longer command keeps its first 63 characters and
   // gets a closing ")".
   if (commandLength > commandLimit) {
      memcpy(command, open, commandLimit);
      command[commandLimit - 1] = ')';
      commandLength = commandLimit;
   } else {
      memcpy(command, open, commandLength);
   }
   command[commandLength] = '\0';
   for (char* p = command; *p != '\0'; p++) {
      if (*p == ' ') {
         *p = '_';
      }
   }
   // Fields after the command: state is field 3, the start time field 22.
   char* field = close + 2;
   for (int number = 3; number < 22 && field != nullptr; number++) {
      field = strchr(field, ' ');
      if (field != nullptr) {
         field++;
      }
   }
   if (field == nullptr) {
      return unknown;
   }
   size_t startLength = strcspn(field, " ");
   if (startLength == 0) {
      return unknown;
   }
   free(unknown);
   return Str_SafeAsprintf(nullptr, "%d-%.*s%s", (int)pid, (int)startLength, field, command);
}

// The start time tells a reused pid from the recorded process. Text without a usable pid counts as
// valid.
bool FileLockValidExecutionID(const char* executionID) {
   int pid = -1;
   unsigned long recordedStart = 0;
   int parsed = sscanf(executionID, "%d-%lu", &pid, &recordedStart);
   if (parsed < 1 || pid < 0) {
      Warning("FILE: %s parse error on '%s'. Assuming valid.\n", "FileLockValidExecutionID",
              executionID);
      return true;
   }
   if (parsed == 1) {
      recordedStart = 0;
   }
   if (ProcessExists((pid_t)pid) == 0) {
      return false;
   }
   // The process can exit after the check above, which leaves no stamp.
   char* stamp = FileLockProcessStamp((pid_t)pid);
   if (stamp == nullptr) {
      return false;
   }
   int currentPid = -1;
   unsigned long currentStart = 0;
   if (sscanf(stamp, "%d-%lu", &currentPid, &currentStart) < 2) {
      currentStart = 0;
   }
   free(stamp);
   // Zero means unknown and matches anything: recorded 9000 against current 9500 is false, but 0
   // against 9500 is true.
   return recordedStart == 0 || currentStart == 0 || recordedStart == currentStart;
}

char* FileLockLocationChecksum(const char* path) {
   uint32_t hash = 5381;
   for (const char* p = path; *p != '\0'; p++) {
      // The casts sign-extend bytes above 127 whatever the platform's char is, so machines agree
      // on the sum; it wraps at 32 bits. "a" gives 5381 * 33 + 97 = 177670.
      hash = hash * 33 + (uint32_t)(int32_t)(signed char)*p;
   }
   return Str_SafeAsprintf(nullptr, "%u", hash);
}
