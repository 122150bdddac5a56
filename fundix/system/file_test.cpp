/*
 * Exercises file objects, handles and writers on real files, with a temporary directory for each
 * test. The largest test builds a tree and compares it with what a python script reports; the
 * others cover path parts, wrong kinds of path, links, attributes, errors, positioned I/O and the
 * private temporary directory. MakeFile and WriteFile get their objects from the system factory,
 * as callers outside the tests would. In the python comparison the order matters: the script
 * prepares the tree first and inspects it after the last change.
 */
#include "fundix/system/file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "fundix/main/exception.h"
#include "fundix/main/writer.h"
#include "fundix/system/fileHandle.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "lib/string/hexDigits.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::CurrentUmask;
using TrevaloTesting::TempDir;

// The path need not exist; several tests ask for an object on a missing one.
Ref<File> MakeFile(const std::string& path) {
   Ref<File> file;
   GetSystemFactory()->CreateFile(path, file);
   return file;
}

// The default action 4 is CreateOrTruncate, so the file ends up holding exactly the content. The
// parent directory has to exist already.
void WriteFile(const std::string& path, const std::string& content, int32_t action = 4) {
   Ref<FileHandle> handle;
   GetSystemFactory()->CreateFileHandle(path, handle);
   handle->Open(action, FileHandle::OpenAccessWrite);
   EXPECT_EQ(static_cast<int64_t>(content.size()), handle->Write(content.data(), content.size()));
   EXPECT_EQ(0, handle->Close());
}

// Spells bytes as the python script prints them: 01 ff becomes "01ff". The unsigned loop variable
// keeps bytes above 127 from giving a negative index. Empty content becomes "-" so that its field
// in a space-separated line is not lost.
std::string Hex(const std::string& bytes) {
   std::string out;
   for (unsigned char c : bytes) {
      out += kHexDigitsLower[c >> 4];
      out += kHexDigitsLower[c & 15];
   }
   return out.empty() ? "-" : out;
}

// Returns what the script printed. The command goes through a shell, so callers put paths and
// patterns in single quotes; an unquoted "*" would be expanded. The output is read to its end
// before pclose, so the script cannot stall on a full pipe, and a non-zero exit fails the test
// with that output.
std::string RunPython(const std::string& arguments) {
   std::string command =
      std::string("python3 ") + TREVALO_SOURCE_DIR + "/testing/fileTree.py " + arguments;
   FILE* pipe = popen(command.c_str(), "r");
   EXPECT_NE(nullptr, pipe);
   if (pipe == nullptr) return "";
   std::string text;
   char buffer[4096];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
   EXPECT_EQ(0, pclose(pipe)) << text;
   return text;
}

// Strips the root and the slash after it: "/t/a/b" below "/t" gives "a/b".
std::string Relative(const std::string& root, const std::string& path) {
   EXPECT_EQ(0u, path.rfind(root + "/", 0)) << path;
   return path.substr(root.size() + 1);
}

// "kind path size" of every entry below directory, as the file objects see
// it; symbolic links are not entered.
void Walk(const std::string& root, File& directory, std::set<std::string>& out) {
   std::deque<Ref<File>> entries;
   directory.List(entries);
   for (const Ref<File>& entry : entries) {
      std::string rel = Relative(root, entry->GetFullPath());
      // Links are asked for first, so a link to a directory is recorded as a link and not walked.
      // Directories and links get -1 as their size, the same mark the python lines carry.
      if (entry->IsSymLink()) {
         out.insert("l " + rel + " -1");
      } else if (entry->IsDirectory()) {
         out.insert("d " + rel + " -1");
         Walk(root, *entry, out);
      } else {
         out.insert("f " + rel + " " + std::to_string(entry->GetSize()));
      }
   }
}

// An empty text gives no parts, and a separator at the very end adds no empty last part.
std::vector<std::string> Split(const std::string& text, char separator) {
   std::vector<std::string> parts;
   std::stringstream in(text);
   std::string part;
   while (std::getline(in, part, separator)) parts.push_back(part);
   return parts;
}

// Builds a tree through the file objects, handles and writers, then checks
// what python3 finds there: the entries, their sizes, contents and modes,
// and the results of Find for a table of patterns and flags.
TEST(FileTreeTest, AgreesWithPython) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   const std::string root = temp.Path();
   // Has to come first: it lays down the entries under py that are read back further on.
   RunPython("prepare '" + root + "'");
   unsigned umask = CurrentUmask();
   Ref<File> top = MakeFile(root);

   // Created through the objects under test.
   std::map<std::string, std::string> contents = {
      {"x.log", "hello"},
      {"Y.LOG", std::string("\0\x01\xff\n", 4)},
      {"readme.txt", "read me\n"},
      {"a/one.log", "1"},
      {"a/.hidden", ""},
      {"a/b/two.TXT", "two"},
      {"a/b/c/three.log", "three"},
      {"a/b/c/Log.d.txt", "dots"},
   };
   // Modes as requested, before the umask: with a umask of 022, 0777 is expected as 0755. Entries
   // not listed here have no mode check.
   std::map<std::string, unsigned> modes = {
      {"a", 0777}, {"a/b", 0777}, {"a/b/c", 0777}, {"B", 0777}, {"priv", 0700},
      {"x.log", 0600}, {"w600.txt", 0600}, {"w644.txt", 0644},
   };
   Ref<File> c;
   top->GetChild("a/b/c", c);
   // The recursive call also makes a and a/b, which the files written below need as parents.
   ASSERT_TRUE(c->CreateDirectory(true));
   Ref<File> upper;
   top->GetChild("B", upper);
   ASSERT_TRUE(upper->CreateDirectory(false));
   // A directory that already exists makes the plain creation return false rather than throw.
   EXPECT_FALSE(upper->CreateDirectory(false));
   Ref<File> priv;
   top->GetChild("priv", priv);
   ASSERT_TRUE(priv->CreatePrivateDirectory());
   for (const auto& [rel, content] : contents) WriteFile(root + "/" + rel, content);

   // Rename, delete, temporary files, writers and links.
   WriteFile(root + "/B/old.txt", "moved");
   // The object must follow the move: both its full path and its name are checked afterwards, and
   // the content is expected under the new name only.
   Ref<File> moving = MakeFile(root + "/B/old.txt");
   ASSERT_TRUE(moving->Rename(root + "/B/new.txt"));
   EXPECT_EQ(root + "/B/new.txt", moving->GetFullPath());
   EXPECT_EQ("new.txt", moving->GetName());
   contents["B/new.txt"] = "moved";
   EXPECT_FALSE(MakeFile(root + "/missing")->Rename(root + "/elsewhere"));

   WriteFile(root + "/gone.tmp", "x");
   EXPECT_TRUE(MakeFile(root + "/gone.tmp")->Delete());
   // The second delete finds nothing and returns false; the exception is kept for directories.
   EXPECT_FALSE(MakeFile(root + "/gone.tmp")->Delete());
   Ref<File> tree = MakeFile(root + "/tree");
   // Gives the tree two nested levels and a file, so that deleting it has to work from the inside
   // out.
   ASSERT_TRUE(MakeFile(root + "/tree/x/y")->CreateDirectory(true));
   WriteFile(root + "/tree/x/y/z", "z");
   EXPECT_TRUE(tree->DeleteDirectoryTree());
   ASSERT_TRUE(MakeFile(root + "/empty.d")->CreateDirectory(false));
   EXPECT_TRUE(MakeFile(root + "/empty.d")->DeleteEmptyDirectory());
   EXPECT_FALSE(upper->DeleteEmptyDirectory());  // B still holds new.txt

   Ref<File> temporary;
   MakeFile(root + "/a/b/c/tmp")->CreateTempFile(temporary);
   ASSERT_TRUE(temporary->Exists());
   EXPECT_EQ(root + "/a/b/c", temporary->GetDirectoryName());
   EXPECT_EQ(0u, temporary->GetName().rfind("tmp", 0));
   // The rest of the name is chosen at run time, so the expectations are entered under the name
   // the object reports.
   std::string tempRel = Relative(root, temporary->GetFullPath());
   contents[tempRel] = "";
   modes[tempRel] = 0600;

   Ref<Writer> writer;
   // The call with a mode string gives 0600 and the one without gives 0644, as the mode table
   // expects.
   GetSystemFactory()->CreateFileWriter(root + "/w600.txt", "600", false, writer);
   writer->Write("ab", 2);
   writer->Close();
   GetSystemFactory()->CreateFileWriter(root + "/w644.txt", false, writer);
   writer->Write("cd", 2);
   writer->Close();
   contents["w600.txt"] = "ab";
   contents["w644.txt"] = "cd";

   Ref<File> b = MakeFile(root + "/a/b");
   // One link leads to a directory and one to nothing. Recursive searches must list the first
   // without entering it, or a/b would turn up twice.
   ASSERT_TRUE(b->CreateSymLink(root + "/a/linkdir", false));
   ASSERT_TRUE(MakeFile(root + "/nothing")->CreateSymLink(root + "/dangling", false));

   // Bytes that python wrote, read back through a handle in uneven pieces.
   Ref<FileHandle> handle;
   GetSystemFactory()->CreateFileHandle(root + "/py/data.bin", handle);
   handle->Open(0, FileHandle::OpenAccessRead);
   EXPECT_EQ(768, handle->GetSize());
   std::string data;
   // 768 bytes in pieces of 100 take seven full reads and one of 68; the ninth read returns 0 and
   // ends the loop.
   char piece[100];
   int64_t got;
   while ((got = handle->Read(piece, sizeof piece)) > 0) data.append(piece, got);
   // Three rounds of all 256 byte values, so zero bytes and bytes above 127 are covered as well.
   std::string expected;
   for (int round = 0; round < 3; round++)
      for (int i = 0; i < 256; i++) expected += static_cast<char>(i);
   EXPECT_EQ(expected, data);
   contents["py/data.bin"] = expected;
   contents["py/empty"] = "";

   struct Query {
      int32_t flags;
      std::string patterns;  // "|" between patterns
   };
   // Each number goes to Find as it stands and to the script as text, so both work from the same
   // flags and patterns.
   const std::vector<Query> queries = {
      {0, "*.log"},          {4, "*.log"},      {4, "*.LOG"},       {0, "*.LOG"},
      {2, "*.log"},          {2 | 4, "*.TXT|*.txt"}, {2, "*.{log,txt}"}, {2 | 16, "*"},
      {2 | 8, "*"},          {0, "?.log"},      {2, "[a-c]*"},      {2 | 8 | 16, "*"},
      {2, "log.d.*|*.bin"},  {2 | 4, "t*"},     {0, "*"},           {2, ".*"},
   };
   std::string arguments = "inspect '" + root + "'";
   // The script answers in the order of its arguments, and the loop over the queries at the end
   // relies on that.
   for (const Query& q : queries) arguments += " " + std::to_string(q.flags) + " '" + q.patterns + "'";
   std::istringstream python(RunPython(arguments));

   // The entries: kinds, sizes, modes and contents.
   std::set<std::string> pythonEntries;
   std::string line;
   // Stops at the first "find " line and leaves it in the variable, where the first query expects
   // it.
   while (std::getline(python, line) && line.rfind("find ", 0) != 0) {
      std::vector<std::string> f = Split(line, ' ');
      // The fields are kind, path, size, octal mode and content in hex. Splitting at spaces works
      // because no path in the tree contains one.
      ASSERT_EQ(5u, f.size()) << line;
      pythonEntries.insert(f[0] + " " + f[1] + " " + f[2]);
      if (f[0] == "f") {
         // A file nobody announced ends the test here; the lookup below would otherwise add an
         // empty entry for it.
         ASSERT_TRUE(contents.count(f[1])) << "unexpected file " << f[1];
         EXPECT_EQ(Hex(contents[f[1]]), f[4]) << f[1];
      }
      if (modes.count(f[1])) {
         EXPECT_EQ(modes[f[1]] & ~umask, std::stoul(f[3], nullptr, 8)) << f[1];
      }
   }
   std::set<std::string> ours;
   Walk(root, *top, ours);
   EXPECT_EQ(pythonEntries, ours);
   // The comparison above would also pass if both sides missed the same thing, so a few known
   // facts are checked on their own: the link is listed, and the deleted file and tree are gone.
   EXPECT_TRUE(pythonEntries.count("l a/linkdir -1"));
   EXPECT_FALSE(pythonEntries.count("f gone.tmp 1"));
   EXPECT_FALSE(pythonEntries.count("d tree -1"));

   // Find, in python's order.
   for (const Query& q : queries) {
      SCOPED_TRACE(std::to_string(q.flags) + " " + q.patterns);
      // Holds the header of this query, read either by the entry loop or at the end of the
      // previous round.
      ASSERT_EQ(0u, line.rfind("find ", 0)) << line;
      std::vector<std::string> want;
      while (std::getline(python, line) && line != "end") want.push_back(line);
      std::vector<Ref<File>> found;
      top->Find(Split(q.patterns, '|'), q.flags, found);
      std::vector<std::string> got;
      for (const Ref<File>& f : found) got.push_back(Relative(root, f->GetFullPath()));
      // Compares sequences and not sets, so the order of the results has to agree too.
      EXPECT_EQ(want, got);
      // Steps past "end" to the header of the next query.
      std::getline(python, line);
   }
}

TEST(FileObjectTest, PathParts) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   std::string saved = std::filesystem::current_path().string();
   // The object is made inside the temporary directory, and the old working directory is restored
   // before anything is asked. The full path must still name the directory in force at
   // construction.
   ASSERT_EQ(0, chdir(temp.Path().c_str()));
   Ref<File> relative = MakeFile("a/b.txt");
   ASSERT_EQ(0, chdir(saved.c_str()));
   EXPECT_EQ(temp.Path() + "/a/b.txt", relative->GetFullPath());
   EXPECT_EQ("b.txt", relative->GetName());
   EXPECT_EQ(temp.Path() + "/a", relative->GetDirectoryName());
   EXPECT_EQ("txt", relative->GetExtension());
   // Answers for the path as it was given, although the full path is absolute.
   EXPECT_FALSE(relative->IsAbsolute());
   EXPECT_TRUE(MakeFile("/w/a")->IsAbsolute());

   // Edge cases of the split: a dot in a directory name only, a name that starts with its only
   // dot, two dots, a file directly below the root, whose directory name is empty, and a trailing
   // slash, which leaves the name empty.
   struct Case {
      const char* path;
      const char* name;
      const char* directory;
      const char* extension;
   } cases[] = {
      {"/w/dir.d/file", "file", "/w/dir.d", ""},
      {"/w/.profile", ".profile", "/w", "profile"},
      {"/w/a.tar.gz", "a.tar.gz", "/w", "gz"},
      {"/x", "x", "", ""},
      {"/w/d/", "", "/w/d", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      Ref<File> file = MakeFile(c.path);
      EXPECT_EQ(c.name, file->GetName());
      EXPECT_EQ(c.directory, file->GetDirectoryName());
      EXPECT_EQ(c.extension, file->GetExtension());
   }
   // A directory has no extension, whatever its name.
   ASSERT_TRUE(MakeFile(temp / "dir.d")->CreateDirectory(false));
   EXPECT_EQ("", MakeFile(temp / "dir.d")->GetExtension());

   Ref<File> rootDir = MakeFile("/");
   Ref<File> child;
   rootDir->GetChild("x", child);
   // GetChild joins with a slash without looking at the end of the path, so the root yields two.
   // List checks for that, and the loop below expects single slashes.
   EXPECT_EQ("//x", child->GetFullPath());
   std::deque<Ref<File>> entries;
   rootDir->List(entries);
   ASSERT_FALSE(entries.empty());
   for (const Ref<File>& entry : entries) {
      EXPECT_EQ(0u, entry->GetFullPath().rfind("/", 0));
      EXPECT_NE(0u, entry->GetFullPath().rfind("//", 0)) << entry->GetFullPath();
   }
   // A non-directory lists nothing and leaves the queue alone.
   size_t before = entries.size();
   // The queue still holds the root's entries, which shows that a fruitless listing neither clears
   // nor extends it.
   MakeFile(temp / "none")->List(entries);
   EXPECT_EQ(before, entries.size());
}

TEST(FileObjectTest, OperationsOnTheWrongKindOfPath) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   WriteFile(temp / "f", "x");
   Ref<File> file = MakeFile(temp / "f");
   Ref<File> dir = MakeFile(temp.Path());
   // Expects the exception with its plain message, so an error that carries extra text would fail
   // here.
   auto invalid = [](const std::function<void()>& call) {
      try {
         call();
         ADD_FAILURE() << "no exception";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ("Invalid argument", e.what());
      }
   };
   invalid([&] { dir->Delete(); });
   invalid([&] { file->DeleteEmptyDirectory(); });
   invalid([&] { file->DeleteDirectoryTree(); });
   std::vector<Ref<File>> found;
   invalid([&] { file->Find({"*"}, 0, found); });
   invalid([&] { dir->Find({}, 0, found); });
   // The valid pattern comes first, yet nothing may be found: the empty one has to be refused
   // before the search begins.
   invalid([&] { dir->Find({"*", ""}, 0, found); });
   EXPECT_TRUE(found.empty());
   // The unbalanced bracket is reported together with the pattern, so only the type of the
   // exception is checked.
   EXPECT_THROW(dir->Find({"[a"}, 0, found), InvalidArgumentException);
   // The refused calls must not have deleted anything.
   EXPECT_TRUE(dir->Exists());
   EXPECT_TRUE(file->Exists());
}

TEST(FileObjectTest, SymbolicLinks) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   WriteFile(temp / "one", "1");
   WriteFile(temp / "two", "2");
   Ref<File> one = MakeFile(temp / "one");
   Ref<File> two = MakeFile(temp / "two");
   ASSERT_TRUE(one->CreateSymLink(temp / "link", false));
   Ref<File> link = MakeFile(temp / "link");
   EXPECT_TRUE(link->IsSymLink());
   EXPECT_FALSE(one->IsSymLink());
   EXPECT_EQ(one->GetFullPath(), link->GetCanonicalPath());

   // Without replace an occupied link path gives false, and the link has to keep its first target.
   EXPECT_FALSE(two->CreateSymLink(temp / "link", false));
   char target[4096];
   ssize_t n = readlink((temp / "link").c_str(), target, sizeof target);
   // readlink adds no terminating zero, so the string is built from the returned length; a
   // failure, -1, becomes an empty string and fails the comparison.
   EXPECT_EQ(one->GetFullPath(), std::string(target, n > 0 ? n : 0));
   // With replace the same call succeeds and the link now names the second file.
   EXPECT_TRUE(two->CreateSymLink(temp / "link", true));
   n = readlink((temp / "link").c_str(), target, sizeof target);
   EXPECT_EQ(two->GetFullPath(), std::string(target, n > 0 ? n : 0));
}

TEST(FileObjectTest, AttributesAgreeWithStat) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   WriteFile(temp / "f", "12345");
   Ref<File> file = MakeFile(temp / "f");
   struct stat st;
   ASSERT_EQ(0, stat((temp / "f").c_str(), &st));
   EXPECT_EQ(5, file->GetSize());
   // The object reports microseconds, stat whole seconds.
   EXPECT_EQ(static_cast<int64_t>(st.st_mtime) * 1000000, file->GetModificationTime().ToMicros());
   struct passwd* owner = getpwuid(st.st_uid);
   // Follows the same rule as the object: the account name, or the decimal id where no account
   // exists.
   EXPECT_EQ(owner != nullptr ? owner->pw_name : std::to_string(st.st_uid), file->GetOwnerName());
   EXPECT_GT(file->GetCapacity(), 0);
   EXPECT_GE(file->GetFreeSpace(), 0);
   EXPECT_LE(file->GetFreeSpace(), file->GetCapacity());
   // A path that does not exist yet lies on its nearest existing parent's
   // file system.
   EXPECT_EQ(file->GetCapacity(), MakeFile(temp / "not/yet")->GetCapacity());
   Ref<File> missing = MakeFile(temp / "missing");
   // A missing file does not throw here: its size is -1 and its time is the epoch.
   EXPECT_EQ(-1, missing->GetSize());
   EXPECT_EQ(0, missing->GetModificationTime().ToMicros());
}

// Failures name their file and carry the system's error number.
TEST(FileObjectTest, ErrorsCarryTheirCause) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   const std::string missing = temp / "missing";
   try {
      // This failure arrives as a SystemException with the error number, whereas the owner query
      // below reports the same cause as a missing file with its path.
      MakeFile(missing)->GetCanonicalPath();
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(ENOENT, e.GetErrorCode());
   }
   try {
      MakeFile(missing)->GetOwnerName();
      ADD_FAILURE() << "no exception";
   } catch (const FileIONotFoundException& e) {
      EXPECT_EQ(missing, e.GetPath());
   }

   Ref<FileHandle> handle;
   GetSystemFactory()->CreateFileHandle(missing, handle);
   try {
      handle->Open(0, FileHandle::OpenAccessRead);
      ADD_FAILURE() << "no exception";
   } catch (const FileIONotFoundException& e) {
      EXPECT_EQ(missing, e.GetPath());
   }
   // A failed open must leave the handle closed, which is why the seek and the size query that
   // follow report EBADF.
   EXPECT_FALSE(handle->IsValid());
   try {
      handle->Seek(0, 0);
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(EBADF, e.GetErrorCode());
   }
   try {
      handle->GetSize();
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(EBADF, e.GetErrorCode());
   }

   WriteFile(temp / "exists", "abc");
   GetSystemFactory()->CreateFileHandle(temp / "exists", handle);
   try {
      // Action 3 is CreateNew, which refuses a file that is already there.
      handle->Open(3, FileHandle::OpenAccessRead | FileHandle::OpenAccessWrite);
      ADD_FAILURE() << "no exception";
   } catch (const FileIOAlreadyExistsException& e) {
      EXPECT_EQ(temp / "exists", e.GetPath());
   }
   try {
      Ref<FileHandle> inMissingDir;
      GetSystemFactory()->CreateFileHandle(temp / "no/such", inMissingDir);
      // Action 4 creates a missing file but not its missing directory, so this still counts as not
      // found.
      inMissingDir->Open(4, FileHandle::OpenAccessWrite);
      ADD_FAILURE() << "no exception";
   } catch (const FileIONotFoundException& e) {
      EXPECT_EQ(temp / "no/such", e.GetPath());
   }
}

TEST(FileHandleTest, PositionedReadsAndWrites) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   Ref<FileHandle> handle;
   GetSystemFactory()->CreateFileHandle(temp / "h", handle);
   handle->Open(3, FileHandle::OpenAccessRead | FileHandle::OpenAccessWrite);
   EXPECT_TRUE(handle->IsValid());
   EXPECT_EQ(10, handle->Write("0123456789", 10));
   // The position moves with each call. After ten digits, "xy" replaces bytes 4 and 5; two bytes
   // back from the end is position 8, where "89" remains. The full read then gives "0123xy6789".
   EXPECT_EQ(4, handle->Seek(4, 0));
   EXPECT_EQ(2, handle->Write("xy", 2));
   EXPECT_EQ(8, handle->Seek(-2, 2));
   char buffer[16] = {};
   // At the end the bytes still there come back, then none.
   EXPECT_EQ(2, handle->Read(buffer, sizeof buffer));
   EXPECT_EQ("89", std::string(buffer, 2));
   EXPECT_EQ(0, handle->Read(buffer, sizeof buffer));
   EXPECT_EQ(0, handle->Seek(0, 0));
   EXPECT_EQ(10, handle->Read(buffer, 10));
   EXPECT_EQ("0123xy6789", std::string(buffer, 10));
   EXPECT_TRUE(handle->Truncate(3));
   EXPECT_EQ(3, handle->GetSize());
   EXPECT_TRUE(handle->Sync());
   // 2,147,483,648 is one more than a call may move; it is refused before the small buffer could
   // be touched.
   EXPECT_THROW(handle->Read(buffer, int64_t{1} << 31), InvalidArgumentException);
   EXPECT_EQ(0, handle->Close());
   EXPECT_FALSE(handle->IsValid());
   EXPECT_EQ(1, handle->Close());  // nothing left to close

   struct stat st;
   ASSERT_EQ(0, stat((temp / "h").c_str(), &st));
   // The mask removes the file type bits, leaving the permissions to compare with 0600 less the
   // umask.
   EXPECT_EQ(0600u & ~CurrentUmask(), st.st_mode & 07777);

   // Action 1 empties an existing file; action 2 keeps it.
   WriteFile(temp / "h", "abc", 2);
   ASSERT_EQ(0, stat((temp / "h").c_str(), &st));
   EXPECT_EQ(3, st.st_size);
   WriteFile(temp / "h", "", 1);
   ASSERT_EQ(0, stat((temp / "h").c_str(), &st));
   EXPECT_EQ(0, st.st_size);

   // A handle dropped without Close has its bytes in the file.
   {
      Ref<FileHandle> dropped;
      GetSystemFactory()->CreateFileHandle(temp / "dropped", dropped);
      dropped->Open(4, FileHandle::OpenAccessWrite);
      dropped->Write("kept", 4);
   }
   // The closing brace above released the handle, and its destructor closed the file.
   EXPECT_EQ(4, MakeFile(temp / "dropped")->GetSize());
}

TEST(FileObjectTest, TempDirectoryIsPrivate) {
   TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   // The variable belongs to the whole process, so it is put back before the first assertion that
   // could leave the test early. An empty saved value means it was unset or empty, and it is
   // removed again.
   std::string saved = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
   setenv("TMPDIR", temp.Path().c_str(), 1);
   Ref<File> tmp;
   GetSystemFactory()->GetTempDirectory(tmp);
   Ref<File> again;
   // The second request has to return the directory of the first one, not make another.
   GetSystemFactory()->GetTempDirectory(again);
   if (saved.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", saved.c_str(), 1);

   ASSERT_TRUE(tmp->IsDirectory());
   EXPECT_EQ(temp.Path(), tmp->GetDirectoryName());
   EXPECT_EQ(0u, tmp->GetName().rfind("tamsic-", 0));
   EXPECT_EQ(tmp->GetFullPath(), again->GetFullPath());
   struct stat st;
   // lstat looks at the entry itself, so a link in its place would not pass for the directory it
   // points to. The mode must be exactly 0700 and the owner the effective user.
   ASSERT_EQ(0, lstat(tmp->GetFullPath().c_str(), &st));
   EXPECT_EQ(0700u, st.st_mode & 07777);
   EXPECT_EQ(geteuid(), st.st_uid);
}

}  // namespace
}  // namespace Fundix::System
