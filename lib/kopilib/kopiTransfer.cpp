// One file over a connected Kopi session: put sends a local file under a
// remote path, get asks the peer for a remote file and writes it locally.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/kopilib/kopiInternal.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

// Both bounds are included: 8 and 2048 pass, 7 and 2049 do not.
bool GrainInRange(uint32_t grain) { return grain >= 8 && grain <= 2048; }

// A text with its terminating zero, exactly as long as announced.
int32_t SendText(KopiSession* session, const char* text, const char* failure) {
   // Sending nothing for null matches the length 0 that TextLength announces for it. An empty
   // string is different: it is announced as 1 and sent as its single zero byte.
   if (text == nullptr) {
      return KOPI_SUCCESS;
   }
   int32_t result = KopiNet_Send(session, text, strlen(text) + 1);
   if (result != KOPI_SUCCESS) {
      // The failure text is used as the format, so it must take a string and then an int, in that
      // order.
      KopiLogError(failure, "KopiSendFile", result);
   }
   return result;
}

// Counts the terminating zero, and must agree with what SendText sends: "abc" gives 4, "" gives 1
// and null gives 0. A mismatch would shift everything the peer reads afterwards.
uint32_t TextLength(const char* text) {
   return text != nullptr ? static_cast<uint32_t>(strlen(text) + 1) : 0;
}

// After a transfer broke off neither end knows where the other stands in
// the stream: another transfer would take the old one's leftovers for its
// answer, or write to a peer that may have stopped reading. It fails before
// it sends or reads a byte.
int32_t RefuseBrokenSession(KopiSession* session, const char* self) {
   KopiLogError("%s: A transfer on the session broke off\n", self);
   char text[128];
   Str_Snprintf(text, sizeof text, "%s called after a transfer on the session broke off", self);
   // The stored text names the refused call, so KopiGetLastError can show whether it was a put or
   // a get.
   return KopiSetError(session, KOPI_SESSION_ERROR, text, "");
}

}  // namespace

// Sends the put message, then the remote path, the parent or device path, the storage policy, the
// grain field and the file's data, and waits for KOPI_PUTFILE_DONE. The texts must follow in this
// order, as the message announces only their lengths. It does not look at connected or brokenOff
// itself; Kopi_PutFileEx does that first.
int32_t KopiSendFile(KopiSession* session, const char* localPath, const char* remotePath,
                     const KopiPutOptions* options, const char* keyText,
                     KopiProgressFunc progress, void* progressData) {
   const char* self = "KopiSendFile";
   KopiFileHandle handle = {};
   handle.options.isSource = 1;
   handle.options.flags = options->flags;
   handle.options.storagePolicy = options->storagePolicy;
   if ((options->flags & KOPI_FLAG_GRAIN) != 0) {
      // A grain out of range is not an error: the open is given 0 instead, and the value to send
      // is chosen again further down.
      handle.options.grainSize = GrainInRange(options->grainSize) ? options->grainSize : 0;
   }
   uint32_t type = options->fileType;
   if (type == KOPI_FILE_DELTA_DISK || type == KOPI_FILE_DELTA_DISK_QUENFS) {
      // Returning directly is fine at this point: no put message has been sent, and the handle
      // owns nothing yet.
      if (options->parentPath == nullptr || options->parentPath[0] == '\0') {
         KopiLogError("%s: Dest parent path is not set. err: %d\n", self, KOPI_INVALID_ARGUMENT);
         return KOPI_INVALID_ARGUMENT;
      }
      handle.options.parentPath = UTIL_SAFE_STRDUP(options->parentPath);
   } else if (type == KOPI_FILE_RAW_DEVICE) {
      if (options->rawDeviceName == nullptr || options->rawDeviceName[0] == '\0') {
         KopiLogError("%s: Raw Device Name is not set. err: %d\n", self, KOPI_INVALID_ARGUMENT);
         return KOPI_INVALID_ARGUMENT;
      }
      handle.options.rawDeviceFlag = options->rawDeviceFlag;
      handle.options.rawDevicePath =
          Str_SafeAsprintf(nullptr, "/quenfs/devices/disks/%s", options->rawDeviceName);
   }

   // The open has to come before the message is built, because the message takes the file's size
   // and space used from handle.options. If it fails, the peer has not yet been told of a put.
   int32_t result = KopiFile_Open(session, localPath, keyText, type, &handle);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: Failed to open file. err: %d\n", self, result);
      KopiFile_DestroyHandle(&handle);
      return result;
   }
   // However slowly the peer reads the file or answers it, the put ends at
   // its deadline.
   KopiTransferDeadline deadline(session, KopiTimeout(KOPI_TIMEOUT_PUT));

   KopiMessage message;
   KopiInitMessage(&message, KOPI_PUT_FILE);
   KopiMsg_SetU32(&message, KOPI_PUT_TYPE, type);
   KopiMsg_SetU32(&message, KOPI_PUT_FLAGS, options->flags);
   KopiMsg_SetU32(&message, KOPI_PUT_PATH_LENGTH, TextLength(remotePath));
   KopiMsg_SetU64(&message, KOPI_PUT_SIZE, handle.options.size);
   KopiMsg_SetU64(&message, KOPI_PUT_SPACE_USED, handle.options.spaceUsed);
   KopiMsg_SetU32(&message, KOPI_PUT_PARENT_LENGTH, TextLength(handle.options.parentPath));
   KopiMsg_SetU32(&message, KOPI_PUT_DEVICE_LENGTH, TextLength(handle.options.rawDevicePath));
   KopiMsg_SetU8(&message, KOPI_PUT_DEVICE_FLAG, handle.options.rawDeviceFlag);
   KopiMsg_SetU32(&message, KOPI_PUT_POLICY_LENGTH, TextLength(options->storagePolicy));
   // From here a failure no longer returns. Each later step runs only while result is
   // KOPI_SUCCESS, so the first error is the one returned and the handle is still closed and
   // destroyed at the end.
   result = KopiSendMessage(session, &message);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: SENDING_FILE msg failed. err: %d\n", self, result);
   }
   if (result == KOPI_SUCCESS) {
      result = SendText(session, remotePath, "%s: Error when sending dst path. err: %d\n");
   }
   if (result == KOPI_SUCCESS) {
      // The type branches above set at most one of the two paths. For the other file types
      // SendText gets null and sends nothing.
      result = handle.options.parentPath != nullptr
                   ? SendText(session, handle.options.parentPath,
                              "%s: Error when sending dst parent path. err: %d\n")
                   : SendText(session, handle.options.rawDevicePath,
                              "%s: Error when sending dst RDM devicePath. err: %d\n");
   }
   if (result == KOPI_SUCCESS) {
      result = SendText(session, options->storagePolicy,
                        "%s: Error when sending storage policy. err: %d\n");
   }
   if (result == KOPI_SUCCESS && (options->flags & KOPI_FLAG_GRAIN) != 0) {
      // The caller's grain, else the one the local disk reported (a disk's
      // open replaces the handle's grain with its own, or 0).
      uint32_t grain = GrainInRange(options->grainSize)         ? options->grainSize
                       : GrainInRange(handle.options.grainSize) ? handle.options.grainSize
                                                                : 0;
      // The whole field goes out, padded with zeros, and not just the digits: a grain of 128 is
      // the characters 1, 2, 8 and then zeros. With the flag set it is sent even for grain 0,
      // since the reading side of Kopi_GetFile likewise expects a fixed size whenever the flag is
      // set.
      char field[KOPI_GRAIN_TEXT_SIZE] = {};
      Str_Snprintf(field, sizeof field, "%u", grain);
      KopiLogDebug("%s: Sending seSparse grainSize %d\n", self, static_cast<int>(grain));
      result = KopiNet_Send(session, field, sizeof field);
      if (result != KOPI_SUCCESS) {
         KopiLogError("%s: Error when sending grainSize. err: %d\n", self, result);
      }
   }
   if (result == KOPI_SUCCESS) {
      result = KopiFile_Send(&handle, progress, progressData);
   }
   if (result == KOPI_SUCCESS) {
      KopiLogDebug("%s: Waiting for file put to complete on peer", self);
      KopiMessage done;
      int32_t received = KopiGetMessage(session, &done);
      // Message bytes are read only after a successful receive; otherwise 0 stands for no message.
      // This type is the answer's and hides the file type declared above.
      uint32_t type = received == KOPI_SUCCESS ? KopiMsg_GetU32(&done, KOPI_MSG_TYPE) : 0;
      if (type != KOPI_PUTFILE_DONE) {
         KopiLogError("%s: Did not receive PUTFILE_DONE message: got %d", self,
                      static_cast<int>(type));
         // A timeout keeps its own code, so a caller can tell a slow peer from a wrong answer or a
         // broken connection.
         result = received == KOPI_TIMEOUT ? KOPI_TIMEOUT : KOPI_NETWORK_ERROR;
      }
   }
   KopiFile_Close(&handle);
   KopiFile_DestroyHandle(&handle);
   return result;
}

// Checks the session before KopiSendFile touches the file or the stream. Both refusals are stored
// with KopiSetError, so they can be read back through KopiGetLastError.
int32_t Kopi_PutFileEx(KopiSession* session, const char* localPath, const char* remotePath,
                       const KopiPutOptions* options, KopiProgressFunc progress,
                       void* progressData) {
   if (!session->connected) {
      KopiLogError("%s: Not connected to a server\n", "Kopi_PutFileEx");
      return KopiSetError(session, KOPI_NOT_CONNECTED,
                          "Kopi_PutFileEx called when not connected to server", "");
   }
   if (session->brokenOff) {
      return RefuseBrokenSession(session, "Kopi_PutFileEx");
   }
   return KopiSendFile(session, localPath, remotePath, options, nullptr, progress, progressData);
}

int32_t Kopi_PutFile(KopiSession* session, const char* localPath, const char* remotePath,
                     uint32_t fileType, uint32_t flags, KopiProgressFunc progress,
                     void* progressData) {
   // Zeroed options carry no parent path and no device name, so the delta disk types and
   // KOPI_FILE_RAW_DEVICE fail with KOPI_INVALID_ARGUMENT through this function. They need
   // Kopi_PutFileEx.
   KopiPutOptions options = {};
   options.fileType = fileType;
   options.flags = flags;
   return Kopi_PutFileEx(session, localPath, remotePath, &options, progress, progressData);
}

// Sends the request and the remote path, then reads either an error with its text or a put
// message, which the grain field (if flagged) and the data follow. The local file is opened only
// after the peer has accepted, so a refusal leaves nothing to delete.
int32_t Kopi_GetFile(KopiSession* session, const char* remotePath, const char* localPath,
                     uint32_t fileType, uint32_t flags, KopiStartFunc startCallback,
                     void* startData, KopiProgressFunc progress, void* progressData) {
   const char* self = "Kopi_GetFile";
   if (!session->connected) {
      KopiLogError("%s: Not connected to a server\n", self);
      return KopiSetError(session, KOPI_NOT_CONNECTED,
                          "Kopi_GetFile called when not connected to server", "");
   }
   if (session->brokenOff) {
      return RefuseBrokenSession(session, self);
   }
   // However slowly the peer answers, the get ends at its deadline.
   KopiTransferDeadline deadline(session, KopiTimeout(KOPI_TIMEOUT_GET));
   KopiMessage message;
   KopiInitMessage(&message, KOPI_GET_FILE);
   KopiMsg_SetU32(&message, KOPI_GET_TYPE, fileType);
   KopiMsg_SetU32(&message, KOPI_GET_PATH_LENGTH, TextLength(remotePath));
   KopiMsg_SetU32(&message, KOPI_GET_FLAGS, flags);
   int32_t result = KopiSendMessage(session, &message);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: GET_FILE msg failed\n", self);
      return result;
   }
   if (remotePath != nullptr) {
      result = KopiNet_Send(session, remotePath, strlen(remotePath) + 1);
      if (result != KOPI_SUCCESS) {
         KopiLogError("%s: Error when sending src path\n", self);
         return result;
      }
   }

   // The request's buffer is reused for the answer. The error fields and the file sizes are read
   // from it further down, so it must stay unchanged until the handle is filled.
   result = KopiGetMessage(session, &message);
   uint32_t type = result == KOPI_SUCCESS ? KopiMsg_GetU32(&message, KOPI_MSG_TYPE) : 0;
   if (type == KOPI_ERROR) {
      uint32_t length = KopiMsg_GetU32(&message, KOPI_ERROR_TEXT_LENGTH);
      // The peer chooses this length, so it is checked before it is used to receive into text. A
      // length of exactly KOPI_ERRMSG_MAX still fits, because the buffer has one byte more for the
      // zero.
      if (length > KOPI_ERRMSG_MAX) {
         KopiLogError("%s: msgLen %u exceeds KOPI_ERRMSG_MAX\n", self, length);
         return KOPI_INVALID_REQUEST;
      }
      char text[KOPI_ERRMSG_MAX + 1];
      result = length > 0 ? KopiNet_Recv(session, text, length) : KOPI_SUCCESS;
      if (result != KOPI_SUCCESS) {
         return result;
      }
      // Terminated here, so the peer need not send a zero: with length 5 the zero goes to text[5],
      // and with length 0 the text is empty.
      text[length] = '\0';
      int32_t code = static_cast<int32_t>(KopiMsg_GetU32(&message, KOPI_ERROR_CODE));
      // An error that claims success has still brought no file.
      if (code == KOPI_SUCCESS) {
         code = KOPI_INVALID_REQUEST;
      }
      // The peer's error becomes the session's last error as well as the result of the get.
      return KopiSetError(session, code, text, "");
   }
   // Takes in a wrong message as well as a failed receive, for which type was set to 0.
   if (type != KOPI_PUT_FILE) {
      KopiLogDebug("%s: failed to receive PUT_FILE msg: hdr type: %d\n", self,
                   static_cast<int>(type));
      return result == KOPI_TIMEOUT ? KOPI_TIMEOUT : KOPI_NETWORK_ERROR;
   }

   uint32_t grain = 0;
   if ((flags & KOPI_FLAG_GRAIN) != 0) {
      // One byte larger than what is received, so the last byte stays zero and strtol stops inside
      // the field even if the peer fills it completely.
      char field[KOPI_GRAIN_TEXT_SIZE + 1] = {};
      result = KopiNet_Recv(session, field, KOPI_GRAIN_TEXT_SIZE);
      if (result != KOPI_SUCCESS) {
         KopiLogError("%s: recv grain size failed\n", self);
         return result;
      }
      char* end = nullptr;
      errno = 0;
      long value = strtol(field, &end, 10);
      // The text must be a whole number that fits 32 bits: "128" passes, an empty field fails on
      // end == field, "12x" on *end and "-1" on value < 0. errno is cleared beforehand because
      // strtol sets it on overflow but does not reset it.
      if (end == field || *end != '\0' || errno != 0 || value < 0 || value > UINT32_MAX) {
         KopiLogError("%s: invalid grainSize\n", self);
         return KOPI_INVALID_ARGUMENT;
      }
      grain = static_cast<uint32_t>(value);
      KopiLogDebug("%s: Recvd seSparse grainSize %d\n", self, static_cast<int>(grain));
   }

   KopiFileHandle handle = {};
   handle.options.isSource = 0;
   handle.options.flags = flags;
   handle.options.size = KopiMsg_GetU64(&message, KOPI_PUT_SIZE);
   handle.options.spaceUsed = KopiMsg_GetU64(&message, KOPI_PUT_SPACE_USED);
   handle.options.grainSize = grain;
   result = KopiFile_Open(session, localPath, nullptr, fileType, &handle);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: failed to open file\n", "KopiReceiveFile");
      KopiFile_DestroyHandle(&handle);
      return result;
   }
   // The callback runs when the local file is open but before any data is received. Returning
   // false deletes the file and ends the get with KOPI_CANCELLED.
   if (startCallback != nullptr && !startCallback(handle.createdPath, startData)) {
      KopiLogError("KopiReceiveFile: callback cancelled copy.");
      KopiFile_Delete(&handle);
      result = KOPI_CANCELLED;
   } else {
      result = KopiFile_Receive(&handle, progress, progressData);
      if (result != KOPI_SUCCESS) {
         // An incomplete file is not left behind, and the receive's error stays the result.
         KopiFile_Delete(&handle);
      } else {
         // The close decides the result too: a file that was received in full but fails to close
         // is reported as a failed get.
         result = KopiFile_Close(&handle);
      }
   }
   KopiFile_DestroyHandle(&handle);
   return result;
}
