#include "common/qorUtilFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "idlex/core/types.h"
#include "lib/misc/mallocOwner.h"
#include "testing/logCapture.h"
#include "testing/morvik/testVersions.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"

namespace {

using TrevaloTesting::LogCapture;
using TrevaloTesting::TempDir;

using Buffer = MallocOwner<char>;

TEST(ReadFile, WholeFileWithATerminatingNul) {
   TempDir dir;
   const std::string three = dir / "three";
   TrevaloTesting::WriteWholeFile(three, std::string("a\0b", 3));
   Buffer buffer(QorUtil_ReadFile(three.c_str()));
   ASSERT_NE(nullptr, buffer);
   EXPECT_EQ(std::string("a\0b\0", 4), std::string(buffer.get(), 4));

   std::string big(1 << 20, '\0');
   for (size_t i = 0; i < big.size(); ++i) {
      big[i] = static_cast<char>(i * 7 + (i >> 9));
   }
   const std::string mebibyte = dir / "mebibyte";
   TrevaloTesting::WriteWholeFile(mebibyte, big);
   buffer.reset(QorUtil_ReadFile(mebibyte.c_str()));
   ASSERT_NE(nullptr, buffer);
   EXPECT_EQ(0, std::memcmp(big.data(), buffer.get(), big.size()));
   EXPECT_EQ('\0', buffer.get()[big.size()]);
}

TEST(ReadFile, FailuresGiveNullAndAnErrorLine) {
   TempDir dir;
   const std::string empty = dir / "empty";
   TrevaloTesting::WriteWholeFile(empty, "");
   const std::string missing = dir / "missing";
   LogCapture log;
   testing::internal::CaptureStderr();
   EXPECT_EQ(nullptr, QorUtil_ReadFile(empty.c_str()));
   EXPECT_EQ(nullptr, QorUtil_ReadFile(missing.c_str()));
   // A directory opens, but cannot be read: never a success.
   EXPECT_EQ(nullptr, QorUtil_ReadFile(dir.Path().c_str()));
   const std::string errors = testing::internal::GetCapturedStderr();
   const std::string records = log.Records();
   EXPECT_NE(std::string::npos, records.find("[error] [QorUtil_ReadFile] Invalid file size: 0\n"))
       << records;
   EXPECT_NE(std::string::npos,
             records.find("[error] [QorUtil_ReadFile] Failed: cannot open file: " + missing + "\n"))
       << records;
   EXPECT_NE(std::string::npos,
             records.find("[error] [QorUtil_ReadFile] Failed: error reading file: " + dir.Path()))
       << records;
   EXPECT_NE(std::string::npos, errors.find("No such file or directory")) << errors;
   EXPECT_NE(std::string::npos, errors.find("Is a directory")) << errors;
}

TEST(Directories, RootAndTopLevel) {
   EXPECT_TRUE(QorUtil_IsRootDirectory("/"));
   EXPECT_FALSE(QorUtil_IsRootDirectory("//"));
   EXPECT_FALSE(QorUtil_IsRootDirectory(""));
   const struct {
      const char* path;
      bool topLevel;
   } cases[] = {{"/data", true}, {"/data/", true},   {"/data/x", false}, {"/", false},
                {"data", false}, {"/data//", false}, {"", false},        {"/a/b/", false}};
   for (const auto& c : cases) {
      EXPECT_EQ(c.topLevel, QorUtil_IsTopLevelDirectory(c.path)) << c.path;
   }
   EXPECT_TRUE(QorUtil_IsTemplateConfigPath("/etc/x.nuskel"));
   EXPECT_FALSE(QorUtil_IsTemplateConfigPath("/etc/x.nuskel.bak"));
}

TEST(Directories, CreateOneLevelOrAHierarchy) {
   TempDir dir;
   const std::string base = dir.Path();
   TrevaloTesting::WriteWholeFile(dir / "file", "x");
   ASSERT_EQ(0, mkdir((dir / "old").c_str(), 0700));

   const struct {
      std::string path;
      bool hierarchy;
      bool result;
      bool existed;
   } cases[] = {
       {base + "/new", false, true, false},
       {base + "/new", false, true, true},  // now it exists
       {base + "/old", false, true, true},
       {base + "/file", false, false, true},  // a plain file
       {base + "/x/", false, false, false},   // a final "/"
       {base + "/x/y", false, false, false},  // no parent
       {base + "/file/y", false, false, false},
       {"relative", false, false, false},
       {"", false, false, false},
       {"/", false, true, true},
       {base + "/x/y/z", true, true, false},
       {base + "/x/y/z", true, true, true},
       {base + "/old/a", true, true, false},
       {base + "/file/a/b", true, false, false},
       {base + "/p//q", true, false, false},  // "//" makes a level end in "/"
       {base + "/h/", true, false, false},
   };
   for (const auto& c : cases) {
      bool existed = !c.existed;
      const bool result = c.hierarchy ? QorUtil_CreateDirectoryHierarchy(c.path, &existed)
                                      : QorUtil_CreateDirectory(c.path, &existed);
      EXPECT_EQ(c.result, result) << c.path;
      EXPECT_EQ(c.existed, existed) << c.path;
      // The flag is optional.
      EXPECT_EQ(c.result, c.hierarchy ? QorUtil_CreateDirectoryHierarchy(c.path)
                                      : QorUtil_CreateDirectory(c.path))
          << c.path;
   }
   struct stat st;
   ASSERT_EQ(0, stat((dir / "x/y/z").c_str(), &st));
   EXPECT_TRUE(S_ISDIR(st.st_mode));
   // The levels before the one that ends in "/" were made.
   EXPECT_EQ(0, stat((dir / "p").c_str(), &st));
}

TEST(Directories, AbsolutePathsPerOsType) {
   const struct {
      const char* path;
      const char* os;
      bool absolute;
   } cases[] = {
       {"/tmp", "LINUX-X86", true},       {"tmp", "linux-x86", false},
       {"/tmp", "tarux-x86", true},       {"", "linux-x86", false},
       {"/tmp", "win32-x86", false},      {"c:/tmp", "win32-x86", true},
       {"C:\\tmp", "Win32-X86", true},    {"\\\\server\\share", "win32-x86", true},
       {"//server/share", "win32-x86", true}, {"c:", "win32-x86", false},
       {"c:x", "win32-x86", false},       {"1:/tmp", "win32-x86", false},
       {"\\", "win32-x86", false},        {"\\/x", "win32-x86", false},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.absolute, QorUtil_IsAbsolutePath(c.path, c.os)) << c.path << " " << c.os;
   }
   LogCapture log;
   EXPECT_FALSE(QorUtil_IsAbsolutePath("/tmp", "linux-arm"));
   EXPECT_EQ("[error] [QorUtil_IsAbsolutePath] Unknown OsType: linux-arm\n", log.Records());
}

TEST(Directories, CompareNoCase) {
   const struct {
      const char* a;
      const char* b;
      int32_t result;
   } cases[] = {{"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1}, {"ab", "abc", -1},
                {"abc", "ab", 1},  {"", "", 0},        {"", "a", -1}, {"\xe9", "a", 1},
                // Upper-cased, "a" is 65 and "_" 95.
                {"_", "a", 1}};
   for (const auto& c : cases) {
      EXPECT_EQ(c.result, QorUtil_CompareNoCase(c.a, c.b)) << c.a << " vs " << c.b;
   }
}

class RelativePathTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterCoreTypes(); }
};

TEST_F(RelativePathTest, ClimbingAboveTheStartThrows) {
   const char* passing[] = {"a/../b", "./a", "a", "", "/", "/a/b/..", "a/./../b/c/../..",
                            "//a//..//b", "/etc/passwd", "a/..", "..a/b", "a/...", "."};
   for (const char* path : passing) {
      EXPECT_NO_THROW(CheckForRelativeFilePath(path)) << path;
   }
   const char* climbing[] = {"../a", "a/../../b", "..", "/..", "./..", "a/b/../../..", "//../x"};
   for (const char* path : climbing) {
      LogCapture log;
      try {
         CheckForRelativeFilePath(path);
         ADD_FAILURE() << path << " passed";
      } catch (const Morvik::Fault::InvalidArgument::Exception& e) {
         EXPECT_EQ("path", e.GetFault()->GetInvalidProperty().GetValue()) << path;
      }
      EXPECT_EQ(std::string("[error] [CheckForRelativeFilePath] Invalid use of '..' in path ") +
                    path + "\n",
                log.Records());
   }
}

}  // namespace
