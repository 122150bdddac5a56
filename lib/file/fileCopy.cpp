// Copying and moving files.
#include <cerrno>

#include "lib/file/file.h"
#include "lib/file/fileIO.h"
#include "lib/misc/msg.h"

bool File_CopyFromFdToFd(FileIODescriptor* source, FileIODescriptor* destination) {
   char block[8192];
   for (;;) {
      size_t got = 0;
      FileIOResult read = FileIO_Read(source, block, sizeof block, &got);
      if (read != FIO_SUCCESS && read != FIO_EOF) {
         int error = errno;
         Msg_Append("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)Read error: %s.\n\n",
                    FileIO_MsgError(read));
         errno = error;
         return false;
      }
      FileIOResult written = FileIO_Write(destination, block, got, nullptr);
      if (written != FIO_SUCCESS) {
         int error = errno;
         Msg_Append("@&!*@*@(msg.File.CopyFromFdToFd.write.failure)Write error: %s.\n\n",
                    FileIO_MsgError(written));
         errno = error;
         return false;
      }
      if (read == FIO_EOF) {
         return true;
      }
   }
}

bool File_CopyFromFdToName(FileIODescriptor* source, const char* destination, bool overwrite) {
   FileIODescriptor target;
   FileIOResult opened =
      FileIO_Open(&target, destination, FIO_WRITE,
                  overwrite ? FIO_CREATE_OR_TRUNCATE : FIO_CREATE_NEW);
   if (opened != FIO_SUCCESS) {
      int error = errno;
      Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.create.failure)Unable to create a new '%s' "
                 "file: %s.\n\n",
                 destination, FileIO_MsgError(opened));
      errno = error;
      return false;
   }
   bool ok = File_CopyFromFdToFd(source, &target);
   int error = errno;
   if (FileIO_Close(&target) != 0) {
      if (ok) {
         error = errno;
      }
      Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.close.failure)Unable to close the '%s' "
                 "file: %s.\n\n",
                 destination, FileIO_MsgError(FileIOErrno2Result(errno)));
      ok = false;
   }
   if (!ok) {
      FileDeletion(destination, false);
   }
   errno = error;
   return ok;
}

bool File_Copy(const char* source, const char* destination, bool overwrite) {
   FileIODescriptor input;
   FileIOResult opened = FileIO_Open(&input, source, FIO_READ, FIO_OPEN_EXISTING);
   if (opened != FIO_SUCCESS) {
      int error = errno;
      Msg_Append("@&!*@*@(msg.File.Copy.open.failure)Unable to open the '%s' file for read "
                 "access: %s.\n\n",
                 source, FileIO_MsgError(opened));
      errno = error;
      return false;
   }
   bool ok = File_CopyFromFdToName(&input, destination, overwrite);
   int error = errno;
   if (FileIO_Close(&input) != 0) {
      if (ok) {
         error = errno;
      }
      Msg_Append("@&!*@*@(msg.File.Copy.close.failure)Unable to close the '%s' file: %s.\n\n",
                 source, FileIO_MsgError(FileIOErrno2Result(errno)));
      ok = false;
   }
   errno = error;
   return ok;
}

bool File_Move(const char* from, const char* to, bool* renamed) {
   if (renamed != nullptr) {
      *renamed = false;
   }
   if (FileRename(from, to) == 0) {
      if (renamed != nullptr) {
         *renamed = true;
      }
      errno = 0;
      return true;
   }
   if (!File_Copy(from, to, true)) {
      return false;
   }
   if (FileDeletion(from, false) != 0) {
      return false;
   }
   errno = 0;
   return true;
}
