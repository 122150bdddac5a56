/*
 * Tests loading, symbol lookup and unloading through the system factory, using real libraries
 * instead of fakes. One case uses the zlib that is already linked in, one the test program itself,
 * and one a path that does not exist and a relative path.
 */
#include "fundix/system/sharedLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>

#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

// Exported by the test program (programs export their symbols).
extern "C" int SharedLibraryTestAnswer() { return 42; }

namespace Fundix::System {
namespace {

Ref<SharedLibrary> Library(const std::string& path) {
   Ref<SharedLibrary> library;
   GetSystemFactory()->LoadSharedLibrary(path, library);
   return library;
}

// The file the process loaded zlib from.
std::string ZlibPath() {
   Dl_info info;
   // dladdr finds the loaded object that contains the given address and returns 0 if there is
   // none.
   if (dladdr(reinterpret_cast<void*>(&zlibVersion), &info) == 0) return std::string();
   return info.dli_fname;
}

// Only an exception of type E is turned into its text. One of another type leaves the function and
// fails the test, and a missing one gives a text that the comparisons do not match.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
   try {
      action();
   } catch (const E& e) {
      return e.what();
   }
   return "no exception";
}

TEST(SharedLibraryTest, LoadsALibraryAndResolvesItsSymbols) {
   std::string path = ZlibPath();
   ASSERT_FALSE(path.empty());
   Ref<SharedLibrary> zlib = Library(path);
   EXPECT_EQ(path, zlib->GetPath());
   zlib->Load();
   using VersionFunction = const char* (*)();
   auto version = reinterpret_cast<VersionFunction>(zlib->GetEntryPoint("zlibVersion"));
   // Compares the result of the looked-up function with that of the directly linked one.
   EXPECT_STREQ(zlibVersion(), version());
   EXPECT_EQ("Object not found: GetEntryPoint: entryPointName = noSuchSymbol",
             MessageOf<NotFoundException>([&] { zlib->GetEntryPoint("noSuchSymbol"); }));
   zlib->Unload();
   // Unloaded, it can be loaded again.
   zlib->Load();
   zlib->Unload();
}

TEST(SharedLibraryTest, AnEmptyPathStandsForTheRunningProgram) {
   char exe[PATH_MAX] = {};
   // readlink writes no NUL; the zeroed array and the byte held back supply it.
   ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
   Ref<SharedLibrary> self = Library("");
   EXPECT_EQ(exe, self->GetPath());
   // Before loading, a lookup searches the whole process.
   EXPECT_EQ(reinterpret_cast<void*>(&SharedLibraryTestAnswer),
             self->GetEntryPoint("SharedLibraryTestAnswer"));
   self->Load();
   auto answer = reinterpret_cast<int (*)()>(self->GetEntryPoint("SharedLibraryTestAnswer"));
   EXPECT_EQ(42, answer());
   self->Unload();
}

TEST(SharedLibraryTest, FailuresLeaveTheObjectAsItWas) {
   Ref<SharedLibrary> missing = Library("/nonexistent/libnothing.so");
   std::string message = MessageOf<SystemException>([&] { missing->Load(); });
   // The path is expected twice: once from the message of Load and once from the start of the
   // dlerror text.
   EXPECT_EQ(0u, message.find("Failed to load /nonexistent/libnothing.so: "
                              "/nonexistent/libnothing.so:"))
      << message;
   // The failed Load must have left the handle null, or Unload would not throw this exception.
   EXPECT_NE(std::string::npos,
             MessageOf<NotInitializedException>([&] { missing->Unload(); })
                .find("uninitialized shared library cannot be unloaded"));
   // A relative path is made absolute against the working directory.
   char cwd[PATH_MAX];
   ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
   EXPECT_EQ(std::string(cwd) + "/libx.so", Library("libx.so")->GetPath());
}

}  // namespace
}  // namespace Fundix::System
