/*
 * Runs the file roller and CompressFile on real files in temporary directories and checks the
 * names, contents, link targets and exception texts that result. Files are put in place before the
 * roller is made, because a new roller starts from the highest number it finds and then counts on
 * by itself. A roll creates the next number and its clean-up applies the window of maxFiles. The
 * listing is usually compared as a whole set, so a file too many fails a test just as a missing
 * one does.
 */
#include "fundix/posix/fileRollerImpl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemFactory.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace Fundix::System {
namespace {

namespace fs = std::filesystem;
using TrevaloTesting::TempDir;

// The clean-up finishes inside the roll call, so a test may list the directory as soon as the roll
// returns.
constexpr int32_t kInline = FileRoller::RollCleanUpInline;
constexpr int32_t kLinkInline = FileRoller::RollLink | FileRoller::RollCleanUpInline;

// The stream is a temporary, so the text is written out and the file closed when the statement
// ends. An existing file is emptied first.
void Touch(const std::string& path, const std::string& text = "x") {
   std::ofstream(path) << text;
}

// A set makes the comparison independent of the order in which the directory is read. Links and
// directories are listed too, which the tests with planted entries rely on.
std::set<std::string> Names(const std::string& dir) {
   std::set<std::string> names;
   for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
   }
   return names;
}

Ref<FileRollerImpl> MakeRoller(const std::string& dir, int32_t maxFiles, int32_t flags,
                               int32_t level = -1, const std::string& base = "app") {
   Ref<FileRoller> roller;
   GetSystemFactory()->CreateFileRoller(dir, base, "-", ".log", "", maxFiles, level, flags,
                                        roller);
   // The factory hands out the interface; the tests need the implementation for GetCurrentIndex.
   return Ref<FileRollerImpl>(dynamic_cast<FileRollerImpl*>(roller.Get()));
}

// A failed roll throws from RollToWriter, so nothing is written in that case.
void Roll(FileRoller* roller, const std::string& text = "data\n") {
   Ref<Writer> writer;
   roller->RollToWriter(writer);
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
   writer->Close();
}

// This is the raw status of std::system; the callers only compare it with 0, which means the
// command ran and succeeded. Paths are quoted by the callers because a shell reads the command.
int ShellStatus(const std::string& command) { return std::system(command.c_str()); }

// Exceptions of type E and types derived from it are turned into their text; another type passes
// through and fails the test. The text for a body that throws nothing differs from the messages
// expected here, so a missing exception shows up as a mismatch.
template <class E>
std::string MessageOf(const std::function<void()>& body) {
   try {
      body();
   } catch (const E& e) {
      return e.what();
   }
   return "no exception";
}

TEST(FileRollerTest, FirstRollOfAnEmptyDirectoryIsNumberOneAndTheLinkPointsAtIt) {
   TempDir dir;
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), 3, kLinkInline);
   // 0 means that no file has been numbered yet; numbering starts at 1.
   EXPECT_EQ(0u, roller->GetCurrentIndex());
   Roll(roller.Get());
   EXPECT_EQ(1u, roller->GetCurrentIndex());
   EXPECT_EQ((std::set<std::string>{"app-1.log", "app.log"}), Names(dir.Path()));
   // The link holds the full path of the file, not a name relative to its directory.
   EXPECT_EQ(dir / "app-1.log", fs::read_symlink(dir / "app.log").string());
   // The link exists by now, so this roll has to replace it.
   Roll(roller.Get());
   EXPECT_EQ(dir / "app-2.log", fs::read_symlink(dir / "app.log").string());
}

TEST(FileRollerTest, NumberingGoesOnAboveTheHighestFileAndIgnoresOthers) {
   TempDir dir;
   // Only the first two names count. A compressed file keeps its number, while 0, a leading zero,
   // a number above 4294967295 and text after ".gz" each make a name foreign. The highest number
   // is therefore 9 and the next file is 10.
   for (const char* name : {"app-3.log.gz", "app-9.log", "other.txt", "app-0.log", "app-07.log",
                            "app-99999999999.log", "app-5.log.gz.x"}) {
      Touch(dir / name);
   }
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), -1, kInline);
   EXPECT_EQ(9u, roller->GetCurrentIndex());
   Roll(roller.Get());
   EXPECT_EQ(10u, roller->GetCurrentIndex());
   // With no limit nothing is deleted, and names that are not ours stay.
   EXPECT_EQ((std::set<std::string>{"app-3.log.gz", "app-9.log", "app-10.log", "other.txt",
                                    "app-0.log", "app-07.log", "app-99999999999.log",
                                    "app-5.log.gz.x"}),
             Names(dir.Path()));
}

TEST(FileRollerTest, RetentionAndCompressionAfterARoll) {
   // Both rounds delete the same files; they differ only in what happens to the older files that
   // stay.
   for (bool compress : {false, true}) {
      SCOPED_TRACE(compress);
      TempDir dir;
      for (int i = 1; i <= 5; ++i) {
         Touch(dir / ("app-" + std::to_string(i) + ".log"), "file " + std::to_string(i));
      }
      Ref<FileRollerImpl> roller =
         MakeRoller(dir.Path(), 3, kInline | (compress ? FileRoller::RollCompress : 0));
      // This creates number 6, so a window of three keeps 4 to 6 and deletes 1 to 3. With
      // compression 4 and 5 become archives, while 6 stays plain because its writer is still in
      // use.
      Roll(roller.Get());
      if (compress) {
         EXPECT_EQ((std::set<std::string>{"app-4.log.gz", "app-5.log.gz", "app-6.log"}),
                   Names(dir.Path()));
         for (const char* name : {"app-4.log.gz", "app-5.log.gz"}) {
            EXPECT_EQ(0, ShellStatus("gzip -t '" + (dir / name) + "'")) << name;
         }
         // The shell drops trailing newlines from the unpacked text; "file 5" has none, so the
         // comparison is exact.
         EXPECT_EQ(0, ShellStatus("test \"$(gzip -dc '" + (dir / "app-5.log.gz") +
                                  "')\" = 'file 5'"));
      } else {
         EXPECT_EQ((std::set<std::string>{"app-4.log", "app-5.log", "app-6.log"}),
                   Names(dir.Path()));
      }
      // Numbers above the newest, left over from a longer run, go too.
      Touch(dir / "app-12.log");
      // The roller counts on from its own 6 and not from the 12 that appeared later. The new file
      // is 7, the window is 5 to 7, and 12 lies outside it.
      Roll(roller.Get());
      EXPECT_EQ(0u, Names(dir.Path()).count("app-12.log"));
      EXPECT_EQ(1u, Names(dir.Path()).count("app-7.log"));
   }
}

TEST(FileRollerTest, ConstructionRefusesBadArguments) {
   TempDir dir;
   Touch(dir / "plain");
   // Each case has one bad argument, so the message shows which check refused it. The checks
   // belong to construction; no roll is needed to meet them.
   struct Case {
      std::string directory, base;
      int32_t maxFiles;
      std::string message;
   } cases[] = {
      {dir.Path(), "a+b", 3,
       "Invalid argument : 'a+b' contains unexpected regex meta characters (it matches "
       "'[|()^$?*+{}\\[\\]\\\\]')"},
      {dir.Path(), "a(b", 3,
       "Invalid argument : 'a(b' contains unexpected regex meta characters (it matches "
       "'[|()^$?*+{}\\[\\]\\\\]')"},
      {dir.Path(), "app", 0, "Invalid argument : Invalid value for the maximum number of files: 0"},
      {dir.Path(), "app", -2,
       "Invalid argument : Invalid value for the maximum number of files: -2"},
      {dir / "missing", "app", 3, "Invalid argument : '" + (dir / "missing") + "' is not a directory"},
      {dir / "plain", "app", 3, "Invalid argument : '" + (dir / "plain") + "' is not a directory"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.message, MessageOf<InvalidArgumentException>(
                              [&] { MakeRoller(c.directory, c.maxFiles, kInline, -1, c.base); }));
   }
   // One file is allowed by the roller itself.
   MakeRoller(dir.Path(), 1, kInline);
}

TEST(FileRollerTest, ADotInTheBaseNameIsMatchedLiterally) {
   TempDir dir;
   Touch(dir / "a.b-4.log");
   Touch(dir / "aXb-7.log");
   // If the dot matched any character, "aXb-7.log" would count as well: the index would start at 7
   // and the window of one file would delete it.
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), 1, kInline, -1, "a.b");
   EXPECT_EQ(4u, roller->GetCurrentIndex());
   Roll(roller.Get());
   EXPECT_EQ((std::set<std::string>{"a.b-5.log", "aXb-7.log"}), Names(dir.Path()));
}

TEST(FileRollerTest, AnInvalidCompressionLevelKeepsTheFileAsItIs) {
   TempDir dir;
   Touch(dir / "app-1.log", "one\n");
   // Levels end at 9, so 10 makes the compression of file 1 fail. The roll itself still succeeds,
   // and file 1 stays because it is within the window.
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), 3, kInline | FileRoller::RollCompress, 10);
   Roll(roller.Get());
   EXPECT_EQ((std::set<std::string>{"app-1.log", "app-2.log"}), Names(dir.Path()));
}

TEST(FileRollerTest, TheLastIndexCannotBeRolledPast) {
   TempDir dir;
   Touch(dir / "app-4294967295.log");
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), -1, kInline);
   // 4294967295 is the largest value of a uint32_t, and one more would wrap to 0. The second
   // attempt shows that a refused roll does not move the counter.
   for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ("Container full: Reached maximum index: 4294967295",
                MessageOf<FullException>([&] { Roll(roller.Get()); }));
   }
   EXPECT_EQ((std::set<std::string>{"app-4294967295.log"}), Names(dir.Path()));
}

TEST(FileRollerTest, NewFilesAreNeverOpenedThroughSomethingAlreadyThere) {
   TempDir dir;
   Touch(dir / "target", "keep\n");
   Touch(dir / "app-1.log");
   // The roller is made before the link is planted, so it stands at 1 and will try number 2 next.
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), -1, kLinkInline);
   // A link placed where the next file goes, pointing at somebody else's file.
   fs::create_symlink(dir / "target", dir / "app-2.log");
   // The name is taken, and the creation must fail on it instead of following the link and
   // emptying the target.
   EXPECT_THROW(Roll(roller.Get(), "written\n"), FileIOAlreadyExistsException);
   std::ifstream target(dir / "target");
   std::string content((std::istreambuf_iterator<char>(target)), std::istreambuf_iterator<char>());
   EXPECT_EQ("keep\n", content);
   // The next roll moves past the name.
   Roll(roller.Get());
   // The failed attempt used up number 2, otherwise each later roll would stop at the same link.
   EXPECT_EQ(3u, roller->GetCurrentIndex());
   EXPECT_TRUE(fs::is_symlink(dir / "app-2.log"));
   EXPECT_EQ(dir / "app-3.log", fs::read_symlink(dir / "app.log").string());
}

TEST(FileRollerTest, TheCleanUpLeavesLinksAndTheirTargetsAlone) {
   TempDir dir;
   TempDir outside;
   Touch(outside / "precious", "keep\n");
   fs::create_symlink(outside / "precious", dir / "app-1.log");
   Touch(dir / "app-2.log");
   // The roll creates number 3 and a window of one leaves only that. File 2 is deleted, but the
   // link under number 1 stays although its number is outside the window.
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), 1, kInline | FileRoller::RollCompress);
   Roll(roller.Get());
   EXPECT_EQ((std::set<std::string>{"app-1.log", "app-3.log"}), Names(dir.Path()));
   EXPECT_TRUE(fs::exists(outside / "precious"));
}

// Entries under the roller's names that are not its own files (a link, a
// directory, another user's file) neither number the next file nor make
// the window delete the roller's own files: "app-4294967295.log" would stop
// every roll, "app-1000.log" would delete files 1 to 3.
TEST(FileRollerTest, EntriesThatAreNotItsOwnFilesAreIgnored) {
   TempDir dir;
   TempDir outside;
   Touch(outside / "precious", "keep\n");
   for (int i = 1; i <= 3; ++i) Touch(dir / ("app-" + std::to_string(i) + ".log"));
   fs::create_symlink(outside / "precious", dir / "app-1000.log");
   fs::create_directory(dir / "app-2000.log");
   std::set<std::string> planted = {"app-1000.log", "app-2000.log"};
   // Giving a file to another user needs root, so without it only the link and the directory are
   // planted.
   if (geteuid() == 0) {
      for (const char* name : {"app-4294967295.log", "app-500.log"}) {
         Touch(dir / name);
         ASSERT_EQ(0, chown((dir / name).c_str(), 65534, 65534));
         planted.insert(name);
      }
   }
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), 3, kInline | FileRoller::RollCompress);
   // The result is 3 although the planted names carry higher numbers.
   EXPECT_EQ(3u, roller->GetCurrentIndex());
   Roll(roller.Get());
   // The new file is 4 and the window 2 to 4, so file 1 goes and the two older ones are
   // compressed.
   std::set<std::string> expected = {"app-2.log.gz", "app-3.log.gz", "app-4.log"};
   expected.insert(planted.begin(), planted.end());
   EXPECT_EQ(expected, Names(dir.Path()));
   EXPECT_TRUE(fs::exists(outside / "precious"));
}

// A roll whose inline clean-up fails leaves no file behind, and the next
// roll creates the file of the same number.
TEST(FileRollerTest, AFailedCleanUpLeavesItsNumberToTheNextRoll) {
   // The override is made directly, since the factory would build the plain roller. With the
   // inline flag its exception reaches the caller of the roll.
   class FailingCleanUp : public FileRollerImpl {
   public:
      FailingCleanUp(const std::string& dir)
          : FileRollerImpl(dir, "app", "-", ".log", "", 3, -1, RollCleanUpInline) {}
      void CleanUp() override {
         if (fail) throw Exception("clean-up failed");
         FileRollerImpl::CleanUp();
      }
      bool fail = true;
   };
   // Both ways of rolling must undo a failed roll in the same manner.
   for (bool descriptor : {false, true}) {
      SCOPED_TRACE(descriptor);
      TempDir dir;
      Touch(dir / "app-1.log");
      Ref<FailingCleanUp> roller = new FailingCleanUp(dir.Path());
      auto roll = [&] {
         if (descriptor) {
            int32_t fd = -1;
            roller->RollToDescriptor(fd);
            close(fd);
         } else {
            Roll(roller.Get());
         }
      };
      EXPECT_EQ("clean-up failed", MessageOf<Exception>(roll));
      EXPECT_EQ(std::set<std::string>{"app-1.log"}, Names(dir.Path()));
      // File 2 had been created when the clean-up threw; it is removed again and the counter goes
      // back to 1.
      EXPECT_EQ(1u, roller->GetCurrentIndex());
      roller->fail = false;
      roll();
      EXPECT_EQ(2u, roller->GetCurrentIndex());
      EXPECT_EQ((std::set<std::string>{"app-1.log", "app-2.log"}), Names(dir.Path()));
   }
}

TEST(FileRollerTest, RollToDescriptorHandsOutANewFile) {
   TempDir dir;
   Touch(dir / "app-1.log");
   Touch(dir / "app-2.log");
   // The new number is 3, and a window of two leaves 2 and 3.
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), 2, kLinkInline);
   int32_t fd = -1;
   roller->RollToDescriptor(fd);
   ASSERT_GE(fd, 0);
   EXPECT_EQ(4, write(fd, "abc\n", 4));
   // The descriptor belongs to the caller, who has to close it.
   close(fd);
   // The clean-up ran; no link is made by this road.
   EXPECT_EQ((std::set<std::string>{"app-2.log", "app-3.log"}), Names(dir.Path()));
   EXPECT_EQ(4u, fs::file_size(dir / "app-3.log"));
}

TEST(FileRollerTest, APoolThreadLeavesTheCleanUpToThePool) {
   TrevaloTesting::TestAppRoot();  // the application's pool serves the clean-up
   TempDir dir;
   for (int i = 1; i <= 4; ++i) Touch(dir / ("app-" + std::to_string(i) + ".log"));
   // Without the inline flag a roll on a pool thread only asks for the clean-up, which runs later
   // on the pool.
   Ref<FileRollerImpl> roller = MakeRoller(dir.Path(), 2, FileRoller::RollCompress);
   Ref<ThreadPool> pool = Service::GetApp()->GetThreadPool();
   // Set on a pool thread and read by the test thread, hence atomic.
   std::atomic<bool> rolled{false};
   pool->QueueWork(Functor<void>([&] {
      Roll(roller.Get());
      rolled = true;
   }));
   std::set<std::string> expected = {"app-4.log.gz", "app-5.log"};
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   // The end of the roll says nothing about the clean-up, so the listing is polled until it fits
   // or the time is up. The deadline is shared with the second wait below.
   while ((!rolled || Names(dir.Path()) != expected) &&
          std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   EXPECT_EQ(expected, Names(dir.Path()));
   // A second roll is tidied up by the pollable armed again.
   pool->QueueWork(Functor<void>([&] { Roll(roller.Get()); }));
   // The window is now 5 and 6, so the archive of file 4 is deleted under its old number.
   expected = {"app-5.log.gz", "app-6.log"};
   while (Names(dir.Path()) != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   EXPECT_EQ(expected, Names(dir.Path()));
}

TEST(CompressFileTest, ReportsAndNeverLosesTheSource) {
   TempDir dir;
   std::string big;
   for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
   Touch(dir / "a.log", big);
   std::string report = CompressFile(dir / "a.log", dir / "a.log.gz", -1);
   // Position 0 means that the report starts with this text; the time that follows varies.
   EXPECT_EQ(0u, report.find("Compression of " + (dir / "a.log") + " to " + (dir / "a.log.gz") +
                             " took "));
   // The source goes once the archive is complete; the line count below shows that nothing was
   // lost.
   EXPECT_FALSE(fs::exists(dir / "a.log"));
   EXPECT_EQ(0, ShellStatus("test $(gzip -dc '" + (dir / "a.log.gz") + "' | wc -l) = 20000"));

   Touch(dir / "b.log", "b\n");
   // The level is refused before a destination is created, so the source stays alone.
   EXPECT_EQ("Invalid compression level 10, must be between 0 and 9\n",
             CompressFile(dir / "b.log", dir / "b.log.gz", 10));
   EXPECT_TRUE(fs::exists(dir / "b.log"));
   EXPECT_FALSE(fs::exists(dir / "b.log.gz"));

   EXPECT_EQ("Couldn't open source file " + (dir / "none.log") +
                " for compression: 6, giving up compression.\n",
             CompressFile(dir / "none.log", dir / "none.log.gz", 1));

   // A destination that is a link is not written through.
   Touch(dir / "target", "keep\n");
   fs::create_symlink(dir / "target", dir / "b.log.gz");
   EXPECT_EQ(0u, CompressFile(dir / "b.log", dir / "b.log.gz", 1)
                    .find("Couldn't open destination file " + (dir / "b.log.gz") +
                          "for compression: "));
   EXPECT_TRUE(fs::exists(dir / "b.log"));
   // "keep\n" is 5 bytes, so the target of the link was neither emptied nor added to.
   EXPECT_EQ(5u, fs::file_size(dir / "target"));
}

}  // namespace
}  // namespace Fundix::System
