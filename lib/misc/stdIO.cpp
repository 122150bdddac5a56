#include "lib/misc/stdIO.h"

#include <cerrno>

#include "lib/misc/dynbuf.h"

StdIOStatus StdIO_ReadNextLine(FILE* stream, char** line, size_t maximumLength,
                               size_t* length) {
   DynBuf buffer;
   DynBuf_Init(&buffer);
   bool ended = false;
   while (!ended) {
      if (!DynBufRealloc(&buffer, 0)) {
         DynBuf_Destroy(&buffer);
         errno = ENOMEM;
         return STDIO_READ_ERROR;
      }
      if (maximumLength != 0 && maximumLength < buffer.size) {
         DynBuf_Destroy(&buffer);
         errno = E2BIG;
         return STDIO_READ_ERROR;
      }
      errno = 0;
      char* data = (char*)buffer.data;
      while (buffer.size < buffer.allocated) {
         int c = getc(stream);
         if (c == '\n') {
            ended = true;
            break;
         }
         if (c == '\r') {
            int next = getc(stream);
            if (next != '\n' && next != EOF && ungetc(next, stream) == EOF) {
               DynBuf_Destroy(&buffer);
               return STDIO_READ_ERROR;
            }
            clearerr(stream);
            ended = true;
            break;
         }
         if (c == EOF) {
            if (errno != 0) {
               DynBuf_Destroy(&buffer);
               return STDIO_READ_ERROR;
            }
            ended = true;
            break;
         }
         data[buffer.size++] = (char)c;
      }
   }
   if (buffer.size == 0 && feof(stream)) {
      DynBuf_Destroy(&buffer);
      return STDIO_READ_EOF;
   }
   if (!DynBuf_Append(&buffer, "", 1)) {
      DynBuf_Destroy(&buffer);
      errno = ENOMEM;
      return STDIO_READ_ERROR;
   }
   *line = (char*)buffer.data;
   if (length != nullptr) {
      *length = buffer.size - 1;
   }
   return STDIO_READ_LINE;
}
