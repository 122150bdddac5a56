#include "fundix/system/systemException.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "fundix/system/fileIOException.h"

namespace Fundix {
namespace {

TEST(SystemExceptionTest, CarriesTheCodeAndTheSystemText) {
   SystemException e = SystemException::SystemExceptionFromCode(ENOENT);
   EXPECT_EQ(ENOENT, e.GetErrorCode());
   EXPECT_STREQ(strerror(ENOENT), e.what());

   System::ErrorCode captured;
   errno = EACCES;
   System::CaptureErrno(captured);
   EXPECT_EQ(EACCES, captured.value);
   SystemException fromCaptured = SystemException::SystemExceptionFromErrorCode(captured);
   EXPECT_EQ(EACCES, fromCaptured.GetErrorCode());
   EXPECT_STREQ(strerror(EACCES), fromCaptured.what());

   SystemException given(EIO, "read() failed");
   EXPECT_STREQ("read() failed", given.what());
   std::unique_ptr<Exception> copy(given.Clone());
   ASSERT_EQ(typeid(SystemException), typeid(*copy));
   EXPECT_EQ(EIO, static_cast<SystemException&>(*copy).GetErrorCode());
   EXPECT_EQ(given.GetBacktrace().Get(), copy->GetBacktrace().Get());
}

// A code the system does not know keeps the system's own text for it.
TEST(SystemExceptionTest, ErrorTextOfAnUnknownCode) {
   EXPECT_EQ(strerror(98765), System::ErrorText(98765));
}

TEST(SystemExceptionTest, ThrowHelpers) {
   try {
      ThrowSystemException(EPIPE);
   } catch (const SystemException& e) {
      EXPECT_EQ(EPIPE, e.GetErrorCode());
   }
   try {
      System::ThrowOutOfMemory();
   } catch (const SystemException& e) {
      EXPECT_EQ(ENOMEM, e.GetErrorCode());
   }
   try {
      errno = EBADF;
      System::ThrowLastError();
   } catch (const SystemException& e) {
      EXPECT_EQ(EBADF, e.GetErrorCode());
   }
}

struct Expected {
   const std::type_info& type;
   std::string message;  // empty for a SystemException
   int code;             // of a SystemException
};

// Runs throwing, which must throw, and checks what came out.
void ExpectThrown(const std::function<void()>& throwing, const Expected& want,
                  const std::string& path) {
   try {
      throwing();
      ADD_FAILURE() << "nothing thrown";
   } catch (const Exception& e) {
      EXPECT_EQ(want.type, typeid(e)) << typeid(e).name();
      if (auto* file = dynamic_cast<const FileIOException*>(&e)) {
         EXPECT_EQ(want.message, e.what());
         EXPECT_EQ(path, file->GetPath());
         // Clone and rethrow keep the class, message and path.
         std::unique_ptr<Exception> copy(e.Clone());
         EXPECT_EQ(want.type, typeid(*copy));
         try {
            copy->Throw();
         } catch (const FileIOException& again) {
            EXPECT_EQ(want.type, typeid(again));
            EXPECT_EQ(want.message, again.what());
            EXPECT_EQ(path, again.GetPath());
         }
      } else {
         EXPECT_EQ(want.code, static_cast<const SystemException&>(e).GetErrorCode());
      }
   }
}

TEST(FileIOExceptionTest, FromErrnoValues) {
   const std::string path = "/x";
   struct Case {
      int value;
      Expected want;
   } cases[] = {
      {EPERM,
       {typeid(FileIOPermissionDeniedException), "FileIO error: Permission denied for file  : /x",
        0}},
      {EACCES,
       {typeid(FileIOPermissionDeniedException), "FileIO error: Permission denied for file  : /x",
        0}},
      {ENOENT, {typeid(FileIONotFoundException), "FileIO error: Could not find file  : /x", 0}},
      {EEXIST,
       {typeid(FileIOAlreadyExistsException), "FileIO error : File already exists  : /x", 0}},
      {ENOSPC, {typeid(FileIONoSpaceException), "FileIO error: No space left  : /x", 0}},
      {ENOLCK,
       {typeid(FileIOLockFailedException), "FileIO error : Failed to lock file  : /x", 0}},
      {EIO, {typeid(SystemException), "", EIO}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      ExpectThrown([&] { System::ThrowFileIOExceptionForErrno(path, c.value); }, c.want, path);
   }
}

TEST(FileIOExceptionTest, FromFileIOResults) {
   const std::string path = "/data/f";
   System::ThrowFileIOException(0, path);
   System::ThrowFileIOException(5, path);  // end of file is no error
   struct Case {
      int result;
      Expected want;
   } cases[] = {
      {3,
       {typeid(FileIOAlreadyExistsException), "FileIO error : File already exists  : /data/f",
        0}},
      {4,
       {typeid(FileIOLockFailedException), "FileIO error : Failed to lock file  : /data/f", 0}},
      {6, {typeid(FileIONotFoundException), "FileIO error: Could not find file  : /data/f", 0}},
      {7,
       {typeid(FileIOPermissionDeniedException),
        "FileIO error: Permission denied for file  : /data/f", 0}},
      {10, {typeid(FileIONoSpaceException), "FileIO error: No space left  : /data/f", 0}},
      {1, {typeid(FileIOException), "Unkown file io error : /data/f", 0}},
      {8, {typeid(FileIOException), "Unkown file io error : /data/f", 0}},
      {11, {typeid(FileIOException), "Unkown file io error : /data/f", 0}},
      {2, {typeid(SystemException), "", ENOTDIR}},  // whatever errno holds then
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.result);
      ExpectThrown(
         [&] {
            errno = ENOTDIR;
            System::ThrowFileIOException(c.result, path);
         },
         c.want, path);
   }
}

}  // namespace
}  // namespace Fundix
