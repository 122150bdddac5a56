// The Kopi file layer: a file handle picks the operation table of its file
// type, opens the local side, streams it in data blocks and cleans up a
// partly written file.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/kopilib/kopiDiskInternal.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

// The table's text for the handle's file, kept in the handle.
void RefreshErrorText(KopiFileHandle* handle) {
   int32_t code = 0;
   const char* text = handle->ops != nullptr ? handle->ops->errorText(handle->file, &code) : "";
   handle->lastFileError = code;
   Str_Snprintf(handle->errorText, sizeof handle->errorText, "%s", text != nullptr ? text : "");
}

// A transfer buffer counted against the stream memory, freed with its owner.
class TransferBuffer {
public:
   explicit TransferBuffer(uint32_t size) : _data(KopiAllocBuffer(size, &_size)) {}
   ~TransferBuffer() { KopiFreeBuffer(_data, _size); }
   TransferBuffer(const TransferBuffer&) = delete;
   TransferBuffer& operator=(const TransferBuffer&) = delete;

   void* Data() const { return _data; }
   uint32_t Size() const { return _size; }

private:
   uint32_t _size = 0;
   void* _data;
};

void LogLastError(KopiSession* session) {
   char text[256];
   KopiGetLastError(session, text, sizeof text);
   KopiLogError("%s\n", text);
}

}  // namespace

const KopiFileOps* KopiFileGetOps(uint32_t fileType) {
   switch (fileType) {
      case KOPI_FILE_PLAIN:
         return &rawFileOps;
      case KOPI_FILE_TEXT:
         return &txtFileOps;
      case KOPI_FILE_DISK:
      case KOPI_FILE_DISK_QUENFS:
      case KOPI_FILE_RAW_DEVICE:
         return &dskFileOps;
      case KOPI_FILE_DELTA_DISK:
      case KOPI_FILE_DELTA_DISK_QUENFS:
         return &deltaDskFileOps;
      default:
         KopiLogError("%s: invalid/unknown file type %d\n", "KopiFileGetOps",
                      static_cast<int>(fileType));
         return nullptr;
   }
}

char* KopiFileLocalizePath(const char* path) {
   bool translated = false;
   char* local = KopiCallLocalizer(path, &translated);
   if (translated) {
      KopiLogDebug("%s: Translated %s -> %s\n", "KopiFileLocalizePath", path, local);
   }
   return local;
}

int32_t KopiFile_Open(KopiSession* session, const char* path, const char* keyText,
                      uint32_t fileType, KopiFileHandle* handle) {
   const char* self = "KopiFile_Open";
   char* local = KopiFileLocalizePath(path);
   KopiLogDebug("%s: Local filename = '%s'\n", self, local);
   const KopiFileOps* ops = KopiFileGetOps(fileType);
   if (ops == nullptr) {
      free(local);
      return KOPI_INVALID_ARGUMENT;
   }
   handle->ops = ops;
   handle->session = session;
   handle->fileType = fileType;
   if (handle->options.storagePolicy != nullptr) {
      KopiLogDebug("%s Policy is set: %s\n", self, handle->options.storagePolicy);
   }
   if (fileType == KOPI_FILE_PLAIN && session->lockSource) {
      handle->options.flags |= KOPI_FLAG_LOCK_SOURCE;
   }
   // The open's stat replaces the size with the local file's.
   if (!handle->options.isSource) {
      handle->announcedSize = handle->options.size;
   }
   char* created = nullptr;
   int32_t result = ops->open(local, keyText, &handle->file, &handle->options, &created);
   free(local);
   const char* message = nullptr;
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: Open failed:\n", self);
      message = "File open failed";
   } else {
      handle->lastFileError = 0;
      handle->createdPath = created;
      result = ops->stat(handle->file, &handle->options.size, &handle->options.spaceUsed);
      if (result != KOPI_SUCCESS) {
         KopiLogError("%s: stat failed:\n", self);
         message = "Failed to get file size / disk usage";
      }
   }
   if (message != nullptr) {
      RefreshErrorText(handle);
      KopiSetError(session, result, message, handle->errorText);
      KopiFile_Close(handle);
   }
   return result;
}

int32_t KopiFile_Close(KopiFileHandle* handle) {
   if (handle->ops == nullptr || handle->file == nullptr) {
      return KOPI_SUCCESS;
   }
   int32_t result = handle->ops->close(handle->file);
   handle->file = nullptr;
   return result;
}

int32_t KopiFile_SendMessage(KopiSession* session, const void* data, uint32_t length) {
   const char* self = "KopiFile_SendMessage";
   // The message and the block header leave in one write.
   uint8_t head[KOPI_MESSAGE_SIZE + KOPI_DATA_HEADER_SIZE];
   KopiMessage message;
   KopiInitMessage(&message, KOPI_FILE_DATA);
   memcpy(head, message.bytes, KOPI_MESSAGE_SIZE);
   for (int i = 0; i < 4; i++) {
      head[KOPI_MESSAGE_SIZE + i] = static_cast<uint8_t>(KOPI_DATA_MAGIC >> (8 * i));
      head[KOPI_MESSAGE_SIZE + 4 + i] = static_cast<uint8_t>(length >> (8 * i));
   }
   int32_t result = KopiNet_Send(session, head, sizeof head);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: hdr send failed: \n", self);
      return KopiSetError(session, result, "Failed to send header message", "");
   }
   if (length == 0) {
      return KOPI_SUCCESS;
   }
   result = KopiNet_Send(session, data, length);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: data send failed: \n", self);
      return KopiSetError(session, result, "Failed to send data message", "");
   }
   return KOPI_SUCCESS;
}

int32_t KopiFile_RecvMessage(KopiSession* session, void* buffer, uint32_t* inOutLength) {
   const char* self = "KopiFile_RecvMessage";
   uint8_t header[KOPI_DATA_HEADER_SIZE];
   int32_t result = KopiNet_Recv(session, header, sizeof header);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: hdr recv failed: \n", self);
      return KopiSetError(session, result, "Failed to receive header message", "");
   }
   uint32_t magic = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                    static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
   uint32_t length = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
                     static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
   if (magic != KOPI_DATA_MAGIC) {
      KopiLogError("%s: hdr magic mismatch: magic = 0x%x\n", self, magic);
      return KopiSetError(session, KOPI_INVALID_REQUEST, "File header magic mismatch", "");
   }
   if (length > *inOutLength) {
      KopiLogError("%s: data length too big. len = %d, max = %d\n", self,
                   static_cast<int>(length), static_cast<int>(*inOutLength));
      return KopiSetError(session, KOPI_INVALID_REQUEST, "file data block too big", "");
   }
   *inOutLength = length;
   if (length == 0) {
      return KOPI_SUCCESS;
   }
   result = KopiNet_Recv(session, buffer, length);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: data recv failed. retval = %d, expected %d\n", self, result,
                   static_cast<int>(length));
      return KopiSetError(session, result, "Failed to receive data", "");
   }
   return KOPI_SUCCESS;
}

int32_t KopiFile_Send(KopiFileHandle* handle, KopiProgressFunc progress, void* progressData) {
   const char* self = "KopiFile_Send";
   KopiSession* session = handle->session;
   TransferBuffer buffer(session->blockSize);
   if (buffer.Data() == nullptr) {
      return KOPI_NO_MEMORY;
   }
   int32_t result = KOPI_SUCCESS;
   while (true) {
      ssize_t count = handle->ops->read(handle->file, buffer.Data(), buffer.Size());
      if (count < 0) {
         KopiLogError("%s: read failed\n", self);
         RefreshErrorText(handle);
         result = KopiSetError(session, KOPI_FILE_ERROR, "Failed to read the file",
                               handle->errorText);
         break;
      }
      KopiLogDebug("%s: about to send %d bytes from file\n", self, static_cast<int>(count));
      result = KopiFile_SendMessage(session, buffer.Data(), static_cast<uint32_t>(count));
      if (result != KOPI_SUCCESS) {
         break;
      }
      if (count == 0) {
         KopiLogDebug("%s: got eof \n", self);
         KopiLogDebug("%s: apparently file was succesfully sent\n", self);
         if (progress != nullptr) {
            progress(progressData, 100);
         }
         break;
      }
      if (progress != nullptr && !progress(progressData, handle->ops->progress(handle->file))) {
         result = KopiSetError(session, KOPI_CANCELLED, "KopiFile_Send",
                               "Request cancelled by caller");
         break;
      }
   }
   if (result != KOPI_SUCCESS) {
      LogLastError(session);
   }
   return result;
}

int32_t KopiFile_Receive(KopiFileHandle* handle, KopiProgressFunc progress, void* progressData) {
   const char* self = "KopiFile_Receive";
   KopiSession* session = handle->session;
   TransferBuffer buffer(session->blockSize);
   if (buffer.Data() == nullptr) {
      return KOPI_NO_MEMORY;
   }
   // What the peer sends is bounded: a plain file by the size it announced
   // (the bytes of the other types are encoded, not the file's), every file
   // by the limit of a get.
   const uint64_t limit = KopiMaxGetBytes();
   const bool announcedIsExact = handle->fileType == KOPI_FILE_PLAIN;
   const uint64_t announced = handle->announcedSize;
   uint64_t received = 0;
   int32_t result = KOPI_SUCCESS;
   if (announcedIsExact && announced > limit) {
      KopiLogError("%s: the announced %llu bytes exceed the limit of %llu bytes\n", self,
                   static_cast<unsigned long long>(announced),
                   static_cast<unsigned long long>(limit));
      result = KopiSetError(session, KOPI_INVALID_REQUEST, "KopiFile_Receive",
                            "The file exceeds the size limit");
   }
   while (result == KOPI_SUCCESS) {
      KopiMessage message;
      result = KopiGetMessage(session, &message);
      if (result != KOPI_SUCCESS) {
         RefreshErrorText(handle);
         KopiSetError(session, result, "KopiFile_Receive: Failed to get message",
                      handle->errorText);
         break;
      }
      uint32_t type = KopiMsg_GetU32(&message, KOPI_MSG_TYPE);
      if (type != KOPI_FILE_DATA) {
         KopiLogDebug("KopiFile_Receive: Unexpecetd message type %d\n", static_cast<int>(type));
         result = type == KOPI_SESSION_END
                      ? KopiSetError(session, KOPI_CANCELLED,
                                     "KopiFile_Receive: Server canceled receive", "")
                      : KopiSetError(session, KOPI_INVALID_REQUEST,
                                     "KopiFile_Receive: canceling file receive",
                                     "Unexpected message");
         break;
      }
      uint32_t length = buffer.Size();
      result = KopiFile_RecvMessage(session, buffer.Data(), &length);
      if (result != KOPI_SUCCESS || length == 0) {
         KopiLogDebug("%s returned: retval = %d, len = %d\n", "KopiFile_RecvMessage", result,
                      static_cast<int>(length));
         break;
      }
      received += length;
      if (announcedIsExact && received > announced) {
         KopiLogError("%s: the peer sent more than the %llu bytes it announced\n", self,
                      static_cast<unsigned long long>(announced));
         result = KopiSetError(session, KOPI_INVALID_REQUEST, "KopiFile_Receive",
                               "More data than announced");
         break;
      }
      if (received > limit) {
         KopiLogError("%s: the file exceeds the limit of %llu bytes\n", self,
                      static_cast<unsigned long long>(limit));
         result = KopiSetError(session, KOPI_INVALID_REQUEST, "KopiFile_Receive",
                               "The file exceeds the size limit");
         break;
      }
      KopiLogDebug("%s: about to write %d bytes to file\n", self, static_cast<int>(length));
      ssize_t written =
          handle->ops->write(handle->file, buffer.Data(), length, progress, progressData);
      if (written != static_cast<ssize_t>(length)) {
         KopiLogError("%s: write failed. expected %d, got  %d\n", self, static_cast<int>(length),
                      static_cast<int>(written));
         RefreshErrorText(handle);
         result = KopiSetError(session, KOPI_FILE_ERROR, "Failed to write to the target file",
                               handle->errorText);
         break;
      }
      if (progress != nullptr && !progress(progressData, handle->ops->progress(handle->file))) {
         result = KopiSetError(session, KOPI_CANCELLED, "KopiFile_Receive",
                               "Request cancelled by caller");
         break;
      }
   }
   if (result != KOPI_SUCCESS) {
      LogLastError(session);
   } else {
      KopiLogDebug("%s: Apparently, file was succesfully received\n", self);
   }
   RefreshErrorText(handle);
   KopiSetError(session, result, "Failed to close file", handle->errorText);
   return result;
}

int32_t KopiFile_Delete(KopiFileHandle* handle) {
   const char* self = "KopiFile_Delete";
   int32_t result = KopiFile_Close(handle);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: Failed to close", self);
      return result;
   }
   if (handle->createdPath == nullptr) {
      return KOPI_SUCCESS;
   }
   KopiLogDebug("%s: Deleting file '%s'\n", self, handle->createdPath);
   result = handle->ops->deleteFile(handle->createdPath);
   if (result != KOPI_SUCCESS) {
      RefreshErrorText(handle);
      KopiSetError(handle->session, result, "Failed to delete file", handle->errorText);
   }
   return result;
}

void KopiFile_DestroyHandle(KopiFileHandle* handle) {
   const char* self = "KopiFile_DestroyHandle";
   free(handle->createdPath);
   free(handle->options.openOverride);
   if (handle->options.parentPath != nullptr) {
      KopiLogDebug("%s: free parent path %s\n", self, handle->options.parentPath);
      free(handle->options.parentPath);
   }
   free(handle->options.rawDevicePath);
   memset(handle, 0, sizeof *handle);
   KopiLogDebug("%s: returns\n", self);
}

int32_t KopiFileCopyLocal(const KopiFileOps* ops, void* source, const char* destinationPath,
                          KopiFileOptions* options, KopiProgressFunc progress, void* progressData,
                          const char* self, const char* openFailure) {
   std::vector<char> buffer(KOPI_BLOCK_SIZE);
   void* destination = nullptr;
   char* created = nullptr;
   int32_t result = ops->open(destinationPath, nullptr, &destination, options, &created);
   free(created);
   if (result != KOPI_SUCCESS) {
      KopiLogError(openFailure, self);
      return result;
   }
   while (true) {
      ssize_t count = ops->read(source, buffer.data(), buffer.size());
      if (count < 0) {
         KopiLogError("%s: read failed\n", self);
         result = KOPI_FILE_ERROR;
         break;
      }
      if (count == 0) {
         KopiLogDebug("%s: got eof with source file\n", self);
         result = ops->close(destination);
         destination = nullptr;
         break;
      }
      ssize_t written =
          ops->write(destination, buffer.data(), static_cast<size_t>(count), nullptr, nullptr);
      if (written != count) {
         KopiLogError("%s: write failed. expected %d, got  %d\n", self, static_cast<int>(count),
                      static_cast<int>(written));
         result = KOPI_FILE_ERROR;
         break;
      }
      if (progress != nullptr && !progress(progressData, ops->progress(destination))) {
         result = KOPI_CANCELLED;
         break;
      }
   }
   if (destination != nullptr) {
      ops->close(destination);
   }
   return result;
}
