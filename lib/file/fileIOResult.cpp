// Result codes of the file layer: their messages and the errno mapping.
#include <cerrno>
#include <cstring>

#include "lib/err/err.h"
#include "lib/file/fileIO.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"

namespace {

// Indexed by the result code, so the entries must stay in the order of the enum. Each holds a
// message id between the marker and the first ')', then the English text.
const char* const messages[FIO_RESULT_LIMIT] = {
   "@&!*@*@(msg.fileio.success)Success",
   "@&!*@*@(msg.fileio.cancel)The operation was canceled by the user",
   "@&!*@*@(msg.fileio.generic)Error",
   "@&!*@*@(msg.fileio.exists)The file already exists",
   "@&!*@*@(msg.fileio.lock)Failed to lock the file",
   "@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file",
   "@&!*@*@(msg.fileio.notfound)Could not find the file",
   "@&!*@*@(msg.fileio.noPerm)Insufficient permission to access the file",
   "@&!*@*@(msg.fileio.namelong)The file name is too long",
   "@&!*@*@(msg.fileio.fBig)The file is too large",
   "@&!*@*@(msg.fileio.noSpc)There is no space left on the device",
   "@&!*@*@(msg.fileio.dQuot)There is no space left on the device",
};

const char unknownMessage[] = "@&!*@*@(msg.fileio.unknown)Unknown error";

}  // namespace

const char* FileIO_MsgError(FileIOResult code) {
   // The end marker counts the codes and is not one itself; as an index it would read one element
   // past the table.
   if (code == FIO_RESULT_LIMIT) {
      BASE_NOT_IMPLEMENTED();
   }
   // The cast catches negative values whatever integer type the enum has. With twelve codes, both
   // 13 and -1 end here.
   if ((int)code < 0 || code > FIO_RESULT_LIMIT) {
      Warning("%s: bad code %d\n", "FileIO_MsgError", (int)code);
      return unknownMessage;
   }
   return messages[code];
}

const char* FileIO_ErrorEnglish(FileIOResult code) {
   const char* message = FileIO_MsgError(code);
   // The marker is eight characters long. For "@&!*@*@(msg.fileio.generic)Error" the result points
   // at "Error" inside the same static string, so the caller has nothing to free.
   if (strncmp(message, "@&!*@*@(", 8) == 0) {
      const char* close = strchr(message, ')');
      if (close != nullptr) {
         return close + 1;
      }
   }
   return message;
}

FileIOResult FileIOErrno2Result(int error) {
   switch (error) {
   case ENOENT: return FIO_NOT_FOUND;
   case EACCES: return FIO_NO_PERMISSION;
   case EEXIST: return FIO_EXISTS;
   case EFBIG: return FIO_FILE_TOO_LARGE;
   case ENOSPC: return FIO_NO_SPACE;
   case ENAMETOOLONG: return FIO_NAME_TOO_LONG;
   case EDQUOT: return FIO_QUOTA;
   default:
      // An errno without a case, such as EIO, is folded into FIO_ERROR, so the log line is what
      // keeps its number.
      Log("%s: Unexpected errno=%d, %s\n", "FileIOErrno2Result", error, Err_Errno2String(error));
      return FIO_ERROR;
   }
}
