#include "lib/ardb/ardbMount.h"

#include <cstring>

#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbText.h"
#include "lib/log/log.h"

namespace {

constexpr uint32_t kUnmountWaitMs = 10000;
constexpr int64_t kStatusSize = 64;

const char* const kMounts = "type/sub/mountState/val/path/#/";
const char* const kRequests = "type/sub/mountState/req/#";
const char* const kNewRequest = "type/sub/mountState/new";

// The text at element/name, or the empty text when it cannot be read.
void Read(ArdbCtx* context, const char* element, const char* name, char* out) {
   char path[ARDB_PATH_BUFFER_SIZE];
   out[0] = '\0';
   if (ArdbPathJoinTo(element, name, path) != ARDB_OK ||
       Ardb_GetWithLength(context, path, out, ARDB_PATH_BUFFER_SIZE) < 0) {
      out[0] = '\0';
   }
}

// A new element of the array (relative to the current path), made the
// current path; its absolute path in out.
int32_t EnterNewElement(ArdbCtx* context, const char* array, char* out) {
   char relative[ARDB_PATH_BUFFER_SIZE];
   int32_t result = Ardb_NewArrayIndex(context, array, relative);
   if (result < 0) {
      return result;
   }
   result = Ardb_SetCurrentPath(context, relative);
   if (result < 0) {
      return result;
   }
   return Ardb_GetCurrentPath(context, out);
}

// Points the connection's "new" reference at the request and waits until
// the connection writes its status. Returns 1 when the time ran out, the
// wait's error, or 0 with the status text.
int32_t AwaitStatus(ArdbCtx* context, const char* connection, const char* request, uint32_t waitMs,
                    char* status) {
   int32_t result = Ardb_SetCurrentPath(context, connection);
   if (result >= 0) {
      result = Ardb_Set(context, kNewRequest, request);
   }
   if (result >= 0) {
      result = Ardb_SetCurrentPath(context, request);
   }
   if (result >= 0) {
      result = Ardb_WaitForValue(context, "status", "", 0, waitMs);
   }
   if (result == ARDB_OK) {
      result = Ardb_GetWithLength(context, "status", status, kStatusSize);
      if (result > 0) {
         result = ARDB_OK;
      }
   }
   return result;
}

// The connection's answer into *result: the code of an "error" status, 0
// for "done". False for any other status, which the schema does not admit.
bool StatusCode(ArdbCtx* context, const char* status, int32_t* result) {
   if (strcmp(status, "error") == 0) {
      int32_t code;
      *result = Ardb_GetInt(context, "status/error", &code);
      if (*result >= 0) {
         *result = code;
      }
      return true;
   }
   *result = ARDB_OK;
   return strcmp(status, "done") == 0;
}

// Hands the request to the connection and waits for its answer, into
// *result: the connection's code, or ARDB_E_TIMEOUT. False for a status the
// schema does not admit.
bool Outcome(ArdbCtx* context, const char* connection, const char* request, uint32_t waitMs,
             int32_t* result) {
   char status[kStatusSize];
   *result = AwaitStatus(context, connection, request, waitMs, status);
   if (*result == ARDB_FALSE) {
      *result = ARDB_E_TIMEOUT;
   } else if (*result == ARDB_OK) {
      return StatusCode(context, status, result);
   }
   return true;
}

}  // namespace

int32_t Ardb_Mount(ArdbCtx* context, const char* connectionPath, const char* remotePath,
                   const char* localPath, uint32_t waitMs) {
   char saved[ARDB_PATH_BUFFER_SIZE];
   if (Ardb_GetCurrentPath(context, saved) != ARDB_OK) {
      Warning("%s: Could not get current path.\n", "Ardb_Mount");
      return ARDB_E_FAILURE;
   }
   if (Ardb_SetCurrentPath(context, connectionPath) < 0) {
      return ARDB_E_FAILURE;
   }
   char connection[ARDB_PATH_BUFFER_SIZE];
   Ardb_GetCurrentPath(context, connection);

   // One mount per local path and per remote path.
   char element[ARDB_PATH_BUFFER_SIZE];
   char local[ARDB_PATH_BUFFER_SIZE];
   char remote[ARDB_PATH_BUFFER_SIZE];
   for (int32_t more = Ardb_GetNextSibling(context, kMounts, element); more == ARDB_OK;
        more = Ardb_GetNextSibling(context, element, element)) {
      Read(context, element, "local", local);
      Read(context, element, "remote", remote);
      if (ArdbStrEqualOrEmpty(local, localPath)) {
         Warning("The local path %s is busy. Remote path %s is already mounted there.\n", localPath,
                 remote);
      } else if (ArdbStrEqualOrEmpty(remote, remotePath)) {
         Warning("Remote path %s is already mounted at %s. Multiple mounts not supported.\n",
                 remotePath, local);
      } else {
         continue;
      }
      Ardb_SetCurrentPath(context, saved);
      return ARDB_E_FAILURE;
   }

   char request[ARDB_PATH_BUFFER_SIZE] = "";
   char mount[ARDB_PATH_BUFFER_SIZE];
   int32_t result = EnterNewElement(context, kRequests, request);
   if (result >= 0) {
      result = EnterNewElement(context, "val/path/#", mount);
   }
   if (result >= 0) {
      result = Ardb_Set(context, "local", localPath);
   }
   if (result >= 0) {
      result = Ardb_Set(context, "remote", remotePath);
   }
   if (result >= 0 && !Outcome(context, connection, request, waitMs, &result)) {
      ARDB_NOT_IMPLEMENTED();
   }
   if (request[0] != '\0') {
      Ardb_Unset(context, request);
   }
   Ardb_SetCurrentPath(context, saved);
   return result;
}

int32_t Ardb_Unmount(ArdbCtx* context, const char* connectionPath, const char* localPath,
                     uint8_t doUnset) {
   char saved[ARDB_PATH_BUFFER_SIZE];
   if (Ardb_GetCurrentPath(context, saved) != ARDB_OK) {
      Warning("%s: Could not get current path.\n", "Ardb_Unmount");
      return ARDB_E_FAILURE;
   }
   char local[ARDB_PATH_BUFFER_SIZE];
   if (localPath != nullptr && ArdbPathJoinTo(saved, localPath, local) != ARDB_OK) {
      return ARDB_E_FAILURE;
   }
   if (Ardb_SetCurrentPath(context, connectionPath) < 0) {
      return ARDB_E_FAILURE;
   }
   char connection[ARDB_PATH_BUFFER_SIZE];
   Ardb_GetCurrentPath(context, connection);

   char request[ARDB_PATH_BUFFER_SIZE] = "";
   int32_t result = EnterNewElement(context, kRequests, request);
   // The request's elements read through to the current mounts; each one
   // to end is marked absent.
   char element[ARDB_PATH_BUFFER_SIZE];
   char absolute[ARDB_PATH_BUFFER_SIZE];
   char mounted[ARDB_PATH_BUFFER_SIZE];
   for (int32_t more = result >= 0 ? Ardb_GetNextSibling(context, "val/path/#/", element) : 1;
        result >= 0 && more == ARDB_OK; more = Ardb_GetNextSibling(context, absolute, element)) {
      if (ArdbPathJoinTo(request, element, absolute) != ARDB_OK) {
         result = ARDB_E_INVALID_PATH;
         break;
      }
      Read(context, absolute, "local", mounted);
      if (localPath != nullptr && !ArdbPathEqual(mounted, local)) {
         continue;
      }
      result = Ardb_SetCurrentPath(context, absolute);
      if (result >= 0) {
         result = Ardb_SetBool(context, "present", 0);
      }
      if (result >= 0) {
         result = Ardb_SetBool(context, "doUnset", doUnset);
      }
      if (result >= 0) {
         result = Ardb_SetCurrentPath(context, request);
      }
   }
   if (result >= 0 && !Outcome(context, connection, request, kUnmountWaitMs, &result)) {
      ARDB_NOT_IMPLEMENTED();
   }
   if (doUnset && request[0] != '\0') {
      Ardb_Unset(context, request);
   }
   Ardb_SetCurrentPath(context, saved);
   return result;
}
