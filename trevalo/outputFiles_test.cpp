// What somebody else may have put at a name in a shared output folder, and
// what the tool's file helpers do with it.
#include "trevalo/outputFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fundix/system/fileIOException.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "trevalo/scratchFiles.h"

namespace Trevalo {
namespace {

namespace fs = std::filesystem;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::TempDir;
using TrevaloTesting::WriteWholeFile;

const char kVictimText[] = "root:$6$do-not-touch:19000:0:99999:7:::\n";

// One planted entry at <dir>/target, with a file of the running user that
// it may lead to at <dir>/victim.
struct Planting {
   const char* what;
   std::function<void(const std::string& dir)> plant;
   // A file of another user needs root to be made.
   bool needsRoot = false;
};

std::vector<Planting> Plantings() {
   return {
       {"link to a file",
        [](const std::string& d) { fs::create_symlink(d + "/victim", d + "/target"); }},
       {"link to nothing",
        [](const std::string& d) {
           fs::create_symlink(d + "/created-through-link", d + "/target");
        }},
       {"hard link to a file",
        [](const std::string& d) { fs::create_hard_link(d + "/victim", d + "/target"); }},
       {"pipe",
        [](const std::string& d) { ASSERT_EQ(0, ::mkfifo((d + "/target").c_str(), 0666)); }},
       {"directory", [](const std::string& d) { fs::create_directory(d + "/target"); }},
       {"another user's file",
        [](const std::string& d) {
           WriteWholeFile(d + "/target", "theirs\n");
           ASSERT_EQ(0, ::chown((d + "/target").c_str(), 65534, 65534));
        },
        true},
   };
}

class PlantedEntry : public ::testing::Test {
protected:
   // Runs check for every planting the process can make, each in a fresh
   // folder with the victim file in place.
   void ForEachPlanting(const std::function<void(const Planting&, const std::string& dir)>& check) {
      for (const Planting& planting : Plantings()) {
         SCOPED_TRACE(planting.what);
         if (planting.needsRoot && ::geteuid() != 0) {
            continue;
         }
         TempDir dir;
         WriteWholeFile(dir / "victim", kVictimText);
         planting.plant(dir.Path());
         check(planting, dir.Path());
         EXPECT_EQ(kVictimText, ReadWholeFile(dir / "victim"));
         EXPECT_FALSE(fs::exists(dir / "created-through-link"));
      }
   }
};

TEST_F(PlantedEntry, IsNeverRewritten) {
   ForEachPlanting([](const Planting& planting, const std::string& dir) {
      const std::string target = dir + "/target";
      try {
         OpenOwnFileForRewrite(target, 0600);
         ADD_FAILURE() << "not refused";
      } catch (const Fundix::FileIOException& e) {
         EXPECT_EQ(std::string(kNotOwnRegularFile) + " : " + target, e.what());
      }
      if (planting.needsRoot) {
         EXPECT_EQ("theirs\n", ReadWholeFile(target));
      }
   });
}

// A page replaces the entry at its name only when that entry is a file of
// the running user; the replacement never writes through the old entry.
TEST_F(PlantedEntry, IsReplacedByAPageOnlyWhenItIsAFileOfThisUser) {
   ForEachPlanting([](const Planting& planting, const std::string& dir) {
      const bool replaceable = std::string(planting.what) == "hard link to a file";
      try {
         PageFile page(dir, "target");
         page.GetWriter()->Write("page\n", 5);
         page.Commit();
         EXPECT_TRUE(replaceable);
         EXPECT_EQ("page\n", ReadWholeFile(dir + "/target"));
      } catch (const Fundix::FileIOException& e) {
         EXPECT_FALSE(replaceable) << e.what();
         EXPECT_EQ(std::string(kNotOwnRegularFile) + " : " + dir + "/target", e.what());
      }
      // No temporary file is left either way.
      for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
         EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
      }
   });
}

TEST_F(PlantedEntry, IsNeverReadAsAFetchedFile) {
   ForEachPlanting([](const Planting&, const std::string& dir) {
      Fundix::System::ScopedHandle handle;
      EXPECT_THROW(OpenFetchedFile(dir + "/target", handle), Fundix::FileIOException);
      EXPECT_EQ(-1, handle.GetHandle());
   });
}

// A file made new refuses every entry at its name, a file of this user too.
TEST_F(PlantedEntry, KeepsAFileFromBeingMadeNewAtItsName) {
   ForEachPlanting([](const Planting&, const std::string& dir) {
      try {
         CreateOwnNewFile(dir + "/target", 0600);
         ADD_FAILURE() << "not refused";
      } catch (const RefusedEntryException& e) {
         EXPECT_EQ(std::string(kEntryAlreadyThere) + " : " + dir + "/target", e.what());
      }
   });
   TempDir dir;
   WriteWholeFile(dir / "target", "mine\n");
   EXPECT_THROW(CreateOwnNewFile(dir / "target", 0600), RefusedEntryException);
   EXPECT_EQ("mine\n", ReadWholeFile(dir / "target"));
}

TEST(OwnNewFile, IsRemovedOnlyWhileItIsTheFileThatWasMade) {
   TempDir dir;
   const std::string path = dir / "made";
   OwnNewFile made = CreateOwnNewFile(path, 0640);
   struct stat st;
   ASSERT_EQ(0, ::lstat(path.c_str(), &st));
   EXPECT_EQ(0640u & ~TrevaloTesting::CurrentUmask(), st.st_mode & 07777);
   EXPECT_EQ(0, st.st_size);
   RemoveOwnNewFile(path, made);
   EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
   // Gone already: nothing to do.
   RemoveOwnNewFile(path, made);

   // Another entry in its place stays.
   made = CreateOwnNewFile(path, 0600);
   ASSERT_EQ(0, ::unlink(path.c_str()));
   WriteWholeFile(dir / "other", "other\n");
   fs::create_hard_link(dir / "other", path);
   RemoveOwnNewFile(path, made);
   EXPECT_EQ("other\n", ReadWholeFile(path));
}

TEST(RemoveEntry, RemovesALinkAndNotItsTarget) {
   TempDir dir;
   WriteWholeFile(dir / "victim", kVictimText);
   fs::create_symlink(dir / "victim", dir / "fetched");
   EXPECT_TRUE(RemoveEntry(dir / "fetched"));
   EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "fetched")));
   EXPECT_EQ(kVictimText, ReadWholeFile(dir / "victim"));
   // Gone already counts as removed.
   EXPECT_TRUE(RemoveEntry(dir / "fetched"));
}

TEST(PageFile, IsWholeOrAbsent) {
   TempDir dir;
   WriteWholeFile(dir / "page.html", "old page\n");
   {
      PageFile page(dir.Path(), "page.html");
      page.GetWriter()->Write("half a pa", 9);
      // Dropped without Commit, as when writing it fails.
   }
   EXPECT_EQ("old page\n", ReadWholeFile(dir / "page.html"));
   EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()));

   {
      PageFile page(dir.Path(), "page.html");
      page.GetWriter()->Write("new page\n", 9);
      page.Commit();
   }
   EXPECT_EQ("new page\n", ReadWholeFile(dir / "page.html"));
   EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()));
   struct stat st;
   ASSERT_EQ(0, ::stat((dir / "page.html").c_str(), &st));
   EXPECT_EQ(0644u & ~TrevaloTesting::CurrentUmask(), st.st_mode & 07777);
}

std::set<std::string> FileNames(const std::string& dir) {
   std::set<std::string> names;
   for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
   }
   return names;
}

// Running out of memory while a page is written removes its temporary file
// and leaves the entry at its name as it was; a committed page is no
// scratch file and stays.
TEST(PageFile, RunningOutOfMemoryRemovesItsTemporaryFileButNeverTheCommittedPage) {
   TempDir dir;
   WriteWholeFile(dir / "page.html", "old page\n");
   {
      PageFile page(dir.Path(), "page.html");
      page.GetWriter()->Write("half a pa", 9);
      RemoveScratchFiles();
      EXPECT_EQ(std::set<std::string>{"page.html"}, FileNames(dir.Path()));
   }
   EXPECT_EQ("old page\n", ReadWholeFile(dir / "page.html"));
   {
      PageFile page(dir.Path(), "page.html");
      page.GetWriter()->Write("new page\n", 9);
      page.Commit();
      RemoveScratchFiles();
   }
   EXPECT_EQ("new page\n", ReadWholeFile(dir / "page.html"));
}

}  // namespace
}  // namespace Trevalo
