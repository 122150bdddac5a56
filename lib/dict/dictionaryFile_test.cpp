/*
 * Tests reading and writing of dictionary files by comparing exact texts, values and messages. A
 * test loads a dictionary from a temporary file or a buffer, looks at it through Text, changes
 * entries, then compares what WrittenText or Dictionary_Write gives back. Failed loads and writes
 * leave their messages on the calling thread, so the checks collect them right after the call.
 * Steps that change process-wide state, a file size limit or a mount, run in a forked child that
 * reports by its exit code. The encoding test has python3 and iconv as independent judges of the
 * bytes.
 */
#include "lib/dict/dictionaryFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/file/fileIO.h"
#include "lib/misc/msg.h"
#include "lib/unicode/unicode.h"
#include "testing/baseLogCapture.h"
#include "testing/forkedChild.h"
#include "testing/outsideCommand.h"
#include "testing/processMemory.h"
#include "testing/tempDir.h"
#include "testing/threadMessages.h"

namespace {

using TrevaloTesting::CommandOutput;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::WriteWholeFile;

using TrevaloTesting::TakeThreadMessages;

// Gives the unencrypted file text as a string and frees the writer's buffer. The size counts the
// NUL, so text.size() + 1 must equal it; a NUL inside the text would cut the string short and fail
// the same check.
std::string WrittenText(Dictionary* dict) {
   char* buffer = nullptr;
   size_t size = 0;
   EXPECT_TRUE(Dictionary_WriteToBuffer(dict, false, &buffer, &size));
   std::string text(buffer != nullptr ? buffer : "");
   EXPECT_EQ(text.size() + 1, size);
   free(buffer);
   return text;
}

// Dictionary_Get answers a pointer to the value, for a string a pointer to a char*, hence the cast
// and the dereference. The default is a null pointer, so an unset name shows up as "<null>". The
// result is a copy and outlives the dictionary.
std::string Text(Dictionary* dict, const char* name) {
   const char* none = nullptr;
   const char* value = *(char**)Dictionary_Get(dict, &none, DICT_STRING, name);
   return value != nullptr ? value : "<null>";
}

TEST(DictionaryFile, WritesBackWhatItReadLineForLine) {
   // Each line tests one form that must survive: leading "#" lines, a blank line, a trailing
   // comment, an unquoted value, an indented comment, a duplicate in other case and escaped bytes.
   const std::string original =
      "#!/usr/bin/runner\n"
      "# header comment\n"
      "\n"
      "first = \"one\"   # kept comment\n"
      "  unquoted=two\n"
      "\t# indented comment\n"
      "FIRST = \"again\"\n"
      "quoted = \"a|22b|7Cc\"\n";
   TrevaloTesting::TempDir dir;
   std::string path = dir / "config";
   WriteWholeFile(path, original);
   Dictionary* dict = Dictionary_Create();
   // The duplicate fails the load, but everything is read and kept.
   EXPECT_FALSE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_UTF8));
   EXPECT_EQ("File \"" + path + "\" line 7: Variable \"FIRST\" is already defined.\n",
             TakeThreadMessages());
   // The entries are first, unquoted and quoted; the duplicate adds none, though its line is kept
   // for writing.
   EXPECT_EQ(3, Dictionary_NumEntries(dict));
   EXPECT_EQ("two", Text(dict, "unquoted"));
   // "|22" is read as the quote and "|7C" as the bar itself, so a|22b|7Cc becomes a"b|c.
   EXPECT_EQ("a\"b|c", Text(dict, "quoted"));

   // The writer adds the encoding line after the leading "#" lines and before the first other
   // line, here the blank one.
   const std::string header = "#!/usr/bin/runner\n# header comment\n.encoding = \"UTF-8\"\n";
   // The search stops at the newline that ends the header comment; adding 1 makes the body start
   // with the blank line's own newline.
   const std::string body = original.substr(original.find("\n\n") + 1);
   EXPECT_EQ(header + body, WrittenText(dict));

   // One changed entry rewrites only its line; new entries follow in
   // creation order; entries that getters made from defaults stay out.
   const char* changed = "x\"y";
   // "Unquoted" finds the entry "unquoted" and changes it, so no second entry appears. The
   // rewritten line keeps the name's first spelling but loses its indentation.
   Dictionary_Set(dict, &changed, DICT_STRING, "Unquoted");
   int32_t seven = 7;
   // The name is unset, so the getter makes an entry from the default 7. It must not show up in
   // the expected text below.
   Dictionary_Get(dict, &seven, DICT_LONG, "fromDefault");
   bool yes = true;
   Dictionary_Set(dict, &yes, DICT_BOOL, "newB");
   const char* added = "tab\there\nline";
   Dictionary_Set(dict, &added, DICT_STRING, "newA");
   std::string expected = header + body;
   // 15 is the length of the old line: two spaces, eight letters, "=", three letters and the
   // newline.
   expected.replace(expected.find("  unquoted=two\n"), 15, "unquoted = \"x|22y\"\n");
   // A tab is written as it is, while a newline would end the line and so is escaped as "|0A".
   expected += "newB = \"TRUE\"\nnewA = \"tab\there|0Aline\"\n";
   EXPECT_EQ(expected, WrittenText(dict));

   // What was written reads back to the same values.
   std::string again = WrittenText(dict);
   Dictionary* reread = Dictionary_Create();
   // The kept duplicate line makes this load fail as the first one did, yet the values are read
   // and can be compared.
   EXPECT_FALSE(Dictionary_LoadFromBuffer(reread, again.c_str(), false, STRING_ENCODING_UTF8));
   TakeThreadMessages();  // the duplicate line is still there
   EXPECT_EQ("x\"y", Text(reread, "unquoted"));
   EXPECT_EQ("tab\there\nline", Text(reread, "newA"));
   EXPECT_EQ("a\"b|c", Text(reread, "quoted"));
   Dictionary_Free(reread);
   Dictionary_Free(dict);
}

TEST(DictionaryFile, HeaderLinesAndTypedValues) {
   Dictionary* dict = Dictionary_Create();
   // The text has "\r\n" ends, and the expected text further down has plain "\n": the "\r" is
   // dropped on reading and does not come back.
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, "# top\r\na = \"1\"\r\n", false,
                                         STRING_ENCODING_UTF8));
   EXPECT_TRUE(Dictionary_SetExecutableHeader(dict, "/bin/tool"));
   // The first line now begins with "#!", so the second call changes nothing and answers false;
   // the expected text still names /bin/tool.
   EXPECT_FALSE(Dictionary_SetExecutableHeader(dict, "/bin/other"));
   int32_t tri = -1;
   double ratio = 2.5;
   // The constant must be 64 bits wide before the shift by 40, which would be undefined for a
   // 32-bit int. The value is -1099511627776, outside the range of int32_t.
   int64_t big = -(INT64_C(1) << 40);
   Dictionary_Set(dict, &tri, DICT_TRISTATE, "t");
   Dictionary_Set(dict, &ratio, DICT_DOUBLE, "d");
   Dictionary_Set(dict, &big, DICT_INT64, "i");
   EXPECT_EQ("#!/bin/tool\n# top\n.encoding = \"UTF-8\"\na = \"1\"\nt = \"DEFAULT\"\n"
             "d = \"2.5\"\ni = \"-1099511627776\"\n",
             WrittenText(dict));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, HostileInputsFailWithAMessage) {
   const struct {
      // A std::string, since one case holds a NUL byte. That case passes its length, 15, because a
      // plain literal would end at the NUL.
      std::string text;
      const char* message;  // part of the message
   } cases[] = {
      {"a = \"unclosed\n", "Syntax error."},
      {"a = \"x\" trailing\n", "Syntax error."},
      {"a = x y\n", "Syntax error."},
      {"= \"no name\"\n", "Syntax error."},
      {"just words\n", "Syntax error."},
      {std::string("a = \"nul\0here\"\n", 15), "Syntax error."},
      {"a = \"carriage\rreturn\"\n", "Syntax error."},
      {"a = \"x\"\na = \"y\"\n", "Variable \"a\" is already defined."},
      {".encoding = \"no-such-set\"\n", "(no-such-set) that is not supported"},
      {".encoding = \"UTF-8\"\na = \"\xff\"\n", "is not valid in encoding \"UTF-8\""},
      {".encoding = \"UTF-8\"\n.encoding = \"ISO-8859-1\"\n", "already has encoding \"UTF-8\""},
      {"a = \"\xe9\"\n.encoding = \"US-ASCII\"\n", "is not valid in encoding"},
   };
   TrevaloTesting::TempDir dir;
   std::string path = dir / "hostile";
   for (const auto& c : cases) {
      WriteWholeFile(path, c.text);
      // A new dictionary for each case keeps the name "a" of one case from counting as a duplicate
      // in the next.
      Dictionary* dict = Dictionary_Create();
      EXPECT_FALSE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_UTF8)) << c.text;
      EXPECT_NE(std::string::npos, TakeThreadMessages().find(c.message)) << c.text;
      Dictionary_Free(dict);
   }
   // A bar without two hex digits is an ordinary byte; a very long line
   // is read whole.
   std::string longValue(1 << 20, 'v');
   WriteWholeFile(path, "bar = \"a|zz|4\"\nlong = \"" + longValue + "\"\n");
   Dictionary* dict = Dictionary_Create();
   EXPECT_TRUE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_UTF8));
   // In "|zz" the digits are not hexadecimal, and "|4" has one digit before the closing quote, so
   // both bars stay.
   EXPECT_EQ("a|zz|4", Text(dict, "bar"));
   EXPECT_EQ(longValue, Text(dict, "long"));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, DuplicateLimit) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "dups";
   // One duplicate, the last count that is tolerated, and the first that stops the reading.
   for (int duplicates : {1, 100, 101}) {
      std::string text = "name = \"first\"\n";
      for (int i = 0; i < duplicates; i++) text += "NAME = \"again\"\n";
      text += "last = \"read\"\n";
      WriteWholeFile(path, text);
      Dictionary* dict = Dictionary_Create();
      TrevaloTesting::BaseLogCapture log;
      // A single duplicate already fails the load, so the result is false in all three rounds; the
      // log and the entry count tell them apart.
      EXPECT_FALSE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_UTF8));
      TakeThreadMessages();
      bool quit = log.Contains("too many duplicate entries in dictionary, quitting.");
      // With 101 duplicates reading stops before the line "last", which leaves one entry; with 100
      // it reaches that line and there are two.
      EXPECT_EQ(duplicates > 100, quit) << duplicates;
      // Below the limit reading goes on to the end.
      EXPECT_EQ(duplicates > 100 ? 1 : 2, Dictionary_NumEntries(dict)) << duplicates;
      Dictionary_Free(dict);
   }
}

TEST(DictionaryFile, ByteOrderMarkAndEncodingUpgrade) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "bom";
   WriteWholeFile(path, "\xEF\xBB\xBFname = \"caf\xC3\xA9\"\n");
   Dictionary* dict = Dictionary_Create();
   // The default is US-ASCII, which cannot hold the two bytes of the accented letter. The load
   // succeeds because the mark at the start overrides the default with UTF-8.
   ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_US_ASCII)) << TakeThreadMessages();
   EXPECT_EQ(STRING_ENCODING_UTF8, Dictionary_GetEncoding(dict));
   EXPECT_EQ("caf\xC3\xA9", Text(dict, "name"));
   Dictionary_Free(dict);

   // Without the mark the same bytes are not ASCII.
   WriteWholeFile(path, "name = \"caf\xC3\xA9\"\n");
   dict = Dictionary_Create();
   EXPECT_FALSE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_US_ASCII));
   EXPECT_NE(std::string::npos,
             TakeThreadMessages().find("using the default character encoding"));

   // A value outside the file's encoding moves the file to UTF-8.
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, ".encoding = \"ISO-8859-1\"\nold = \"\xE9t\xE9\"\n",
                                         false, STRING_ENCODING_UTF8));
   const char* euro = "\xE2\x82\xAC";
   // The euro sign has no place in ISO-8859-1, so this one value forces the whole dictionary to
   // UTF-8 at the next write.
   Dictionary_Set(dict, &euro, DICT_STRING, "price");
   TrevaloTesting::BaseLogCapture log;
   std::string text = WrittenText(dict);
   EXPECT_TRUE(log.Contains("Dictionary_WriteToBuffer: upgrading encoding from ISO-8859-1 to UTF-8"));
   EXPECT_TRUE(log.Contains("is not valid in the \"ISO-8859-1\" encoding"));
   // The unchanged entry is converted too: its byte E9 becomes C3 A9, to agree with the new
   // encoding line.
   EXPECT_EQ(".encoding = \"UTF-8\"\nold = \"\xC3\xA9t\xC3\xA9\"\nprice = \"\xE2\x82\xAC\"\n", text);
   Dictionary_Free(dict);
}

// The line buffer of a first line that starts with a byte order mark is
// wiped whole before it is freed, its last three bytes too. What a wipe
// that missed them would leave is looked for in the process's memory: the
// wiped bytes, then the line's last three and its terminator.
TEST(DictionaryFile, FirstLineWithByteOrderMarkIsWipedWhole) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "the sanitizers reserve terabytes of shadow and heap space, which the search "
                   "of the process's memory cannot read page by page";
#endif
   constexpr size_t kLineSize = 240;
   TrevaloTesting::SecretPage leftOver(kLineSize + 1);
   ASSERT_TRUE(leftOver.Ok());
   char* pattern = leftOver.MutableData();
   // The pattern is 237 zero bytes, three bytes left as the page supplied them, and a NUL. A wipe
   // by the length without the mark, 240 - 3 = 237, would leave just this in the line buffer.
   memset(pattern, 0, kLineSize - 3);
   pattern[kLineSize] = '\0';
   std::string line = "\xEF\xBB\xBF# ";
   // Fills the comment up to 237 bytes, mark included, so that the page's three bytes end the
   // 240-byte line. With 'c' in front of them rather than zeros, neither this string nor the
   // file's text matches the pattern.
   line.append(kLineSize - 3 - line.size(), 'c');
   line.append(pattern + kLineSize - 3, 3);
   TrevaloTesting::TempDir dir;
   std::string path = dir / "bom";
   WriteWholeFile(path, line + "\nname = \"value\"\n");
   // The count must be 0 before the load, or the one after it would say nothing about the line
   // buffer.
   ASSERT_EQ(0, TrevaloTesting::CountSecretCopies(leftOver));

   Dictionary* dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_US_ASCII))
       << TakeThreadMessages();
   EXPECT_EQ("value", Text(dict, "name"));
   Dictionary_Free(dict);
   EXPECT_EQ(0, TrevaloTesting::CountSecretCopies(leftOver));
}

// python3 writes a file in each encoding; the reader must see the texts
// python3 encoded, and what the writer writes back must decode to them.
TEST(DictionaryFile, EncodingsAgreeWithPython) {
   const struct {
      const char* codec;     // python3's name
      const char* header;    // the metavariable line, or empty
      const char* iconvName; // for the check of the written bytes
   } cases[] = {
      {"iso-8859-1", ".encoding = \"ISO-8859-1\"\\n", "ISO-8859-1"},
      {"iso-8859-1", "config.encoding = \"latin1\"\\n", "ISO-8859-1"},
      {"cp1252", ".encoding = \"windows-1252\"\\n", "WINDOWS-1252"},
      {"shift_jis", ".encoding = \"Shift_JIS\"\\n", "SHIFT_JIS"},
      {"utf-8-sig", "", "UTF-8"},
      {"utf-8-sig", ".encoding = \"UTF-8\"\\n", "UTF-8"},
   };
   TrevaloTesting::TempDir dir;
   std::string script = dir / "gen.py";
   // Text and header arrive as ASCII with backslash escapes, which the script decodes itself, so
   // neither the shell nor the locale can alter them. The fixed newline keeps line ends as "\n",
   // and the codec utf-8-sig puts the byte order mark in front.
   WriteWholeFile(script,
                  "import sys\n"
                  "codec, header, text, path = sys.argv[1:5]\n"
                  "text = text.encode().decode('unicode_escape')\n"
                  "header = header.encode().decode('unicode_escape')\n"
                  "with open(path, 'w', encoding=codec, newline='\\n') as out:\n"
                  "    out.write(header + '# comment\\nname = \"' + text + '\"\\n')\n");
   for (const auto& c : cases) {
      // The texts: Latin accents for the single-byte sets, kana for Shift_JIS.
      bool japanese = std::string(c.codec) == "shift_jis";
      // The cp1252 text has the euro sign, which windows-1252 holds and ISO-8859-1 does not, so
      // mixing up the two sets would show.
      std::string text = japanese ? "\\u65e5\\u672c\\u8a9e \\u30c6\\u30b9\\u30c8"
                                  : (std::string(c.codec) == "cp1252" ? "caf\\u00e9 \\u20ac5"
                                                                      : "caf\\u00e9 na\\u00efve");
      std::string path = dir / "py.cfg";
      int status = -1;
      CommandOutput("python3 " + script + " '" + c.codec + "' '" + c.header + "' '" + text +
                       "' " + path,
                    status);
      ASSERT_EQ(0, status) << c.codec;
      std::string expectedUtf8 = CommandOutput(
         "python3 -c 'import sys; sys.stdout.buffer.write(sys.argv[1].encode().decode(\"unicode_escape\").encode())' '" +
            text + "'",
         status);

      Dictionary* dict = Dictionary_Create();
      // With US-ASCII as the default, the accented or Japanese bytes load only if the encoding was
      // taken from the metavariable line or the byte order mark.
      ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), STRING_ENCODING_US_ASCII))
         << c.codec << ": " << TakeThreadMessages();
      EXPECT_EQ(expectedUtf8, Text(dict, "name")) << c.codec;

      // Changed and new values are written in the file's encoding.
      std::string newValue = expectedUtf8 + "!";
      const char* value = newValue.c_str();
      Dictionary_Set(dict, &value, DICT_STRING, "name");
      Dictionary_Set(dict, &value, DICT_STRING, "copy");
      std::string written = dir / "written.cfg";
      ASSERT_TRUE(Dictionary_Write(dict, written.c_str())) << TakeThreadMessages();
      Dictionary_Free(dict);

      // python3's utf-8-sig drops a mark at the start, while plain utf-8 shows the bytes as
      // written.
      std::string pyCodec = std::string(c.codec) == "utf-8-sig" ? "utf-8" : c.codec;
      std::string decoded = CommandOutput(
         "python3 -c 'import sys; t = open(sys.argv[1], encoding=\"" + pyCodec +
            "\").read(); sys.stdout.buffer.write(t.encode())' " + written,
         status);
      EXPECT_EQ(0, status) << c.codec;
      // Decoding with the case's own codec also shows that the writer kept the encoding: an
      // accented e written as UTF-8, C3 A9, would decode as two characters in ISO-8859-1.
      EXPECT_NE(std::string::npos, decoded.find("name = \"" + newValue + "\"\n")) << c.codec;
      EXPECT_NE(std::string::npos, decoded.find("copy = \"" + newValue + "\"\n")) << c.codec;
      std::string viaIconv =
         CommandOutput("iconv -f " + std::string(c.iconvName) + " -t UTF-8 " + written, status);
      EXPECT_EQ(0, status) << c.codec;
      EXPECT_EQ(decoded, viaIconv) << c.codec;
   }
}

TEST(DictionaryFile, WriteModesAndFailures) {
   TrevaloTesting::TempDir dir;
   Dictionary* dict = Dictionary_Create();
   const char* secret = "s3cret";
   Dictionary_Set(dict, &secret, DICT_STRING, "value");

   // New files are the owner's only; existing ones keep their mode.
   std::string fresh = dir / "fresh.cfg";
   ASSERT_TRUE(Dictionary_Write(dict, fresh.c_str())) << TakeThreadMessages();
   struct stat st;
   ASSERT_EQ(0, stat(fresh.c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   std::string existing = dir / "existing.cfg";
   WriteWholeFile(existing, "old = \"1\"\n");
   ASSERT_EQ(0, chmod(existing.c_str(), 0644));
   ASSERT_TRUE(Dictionary_Write(dict, existing.c_str())) << TakeThreadMessages();
   ASSERT_EQ(0, stat(existing.c_str(), &st));
   EXPECT_EQ(0644u, st.st_mode & 0777);
   // The dictionary was not loaded from the existing file, so the old entry is gone and both files
   // hold the same text.
   EXPECT_EQ(ReadWholeFile(fresh), ReadWholeFile(existing));
   // 0644 lets owner, group and others read, so all three gain execute permission: 0755.
   EXPECT_TRUE(Dictionary_MakeExecutable(existing.c_str()));
   ASSERT_EQ(0, stat(existing.c_str(), &st));
   EXPECT_EQ(0755u, st.st_mode & 0777);

   // A write that fails part way (the file size limit stops it) leaves the
   // old file whole.
   std::string before = ReadWholeFile(existing);
   std::string big(1 << 16, 'b');
   const char* bigValue = big.c_str();
   Dictionary_Set(dict, &bigValue, DICT_STRING, "big");
   // The limit and the ignored signal stay in the child; here they would hold for the rest of the
   // test program.
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      // The signal's default action would end the child at the limit. Ignored, it lets the write
      // fail with an error the writer can report. The value alone is 65536 bytes, far over the
      // 4096 allowed.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      bool written = Dictionary_Write(dict, existing.c_str());
      // Messages belong to the child's thread, so they reach the parent by way of its output. The
      // flush is needed because _exit does not write out stdio buffers.
      fputs(Msg_GetMessagesAndReset(), stdout);
      fflush(stdout);
      // Exit code 0 stands for the expected outcome, a failed write.
      _exit(written ? 1 : 0);
   });
   EXPECT_TRUE(child.Exited(0)) << child.out << child.err;
   EXPECT_NE(std::string::npos, child.out.find("An error occurred while writing configuration file"))
      << child.out << "|" << child.err;
   EXPECT_EQ(before, ReadWholeFile(existing));

   // Open failures name the file.
   EXPECT_FALSE(Dictionary_Write(dict, (dir / "no/such/dir.cfg").c_str()));
   EXPECT_NE(std::string::npos, TakeThreadMessages().find("Cannot open configuration file"));
   Dictionary_Free(dict);
}

// A file bind-mounted over another cannot be renamed over: the writer
// writes it in place.
TEST(DictionaryFile, BindMountedFileIsWrittenInPlace) {
   TrevaloTesting::TempDir dir;
   std::string source = dir / "source.cfg";
   std::string target = dir / "target.cfg";
   WriteWholeFile(source, "a = \"1\"\n");
   // A bind mount of a file needs an existing file to cover, even an empty one.
   WriteWholeFile(target, "");
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      // The child gets its own mount namespace, made private so that the bind mount does not
      // spread to the parent; it disappears with the child.
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
         // 77 marks missing permission for mounts and becomes a skip, apart from 2 for a failed
         // load and 3 for a failed write.
         _exit(77);
      }
      Dictionary* dict = Dictionary_Create();
      if (!Dictionary_Load(dict, target.c_str(), STRING_ENCODING_UTF8)) _exit(2);
      const char* two = "2";
      Dictionary_Set(dict, &two, DICT_STRING, "a");
      _exit(Dictionary_Write(dict, target.c_str()) ? 0 : 3);
   });
   if (child.Exited(77)) {
      GTEST_SKIP() << "no private mount namespace here";
   }
   EXPECT_TRUE(child.Exited(0)) << child.out << child.err;
   // In the child the target is the source file itself, so an in-place write shows up here under
   // the source's name.
   EXPECT_EQ(".encoding = \"UTF-8\"\na = \"2\"\n", ReadWholeFile(source));
}

TEST(DictionaryFile, OpenFilesAndDerivedNames) {
   TrevaloTesting::TempDir dir;
   std::string path = dir / "vm.cfg";
   WriteWholeFile(path, "nvram = \"vm.nvram\"\nlog.file = \"\"\n");
   int fd = open(path.c_str(), O_RDONLY);
   ASSERT_GE(fd, 0);
   // Offset 5 lies just behind the name "nvram". A load that began there would meet a line without
   // a name, so success shows that reading starts at 0; the position must be 5 again afterwards.
   ASSERT_EQ(5, lseek(fd, 5, SEEK_SET));
   FileIODescriptor file;
   FileIO_Invalidate(&file);
   file.fd = fd;
   Dictionary* dict = Dictionary_Create();
   EXPECT_TRUE(Dictionary_LoadFile(dict, &file, STRING_ENCODING_UTF8)) << TakeThreadMessages();
   EXPECT_EQ(5, lseek(fd, 0, SEEK_CUR));
   close(fd);

   // Without an extension the entry name is the key itself. The value replaces the last part of
   // the base path, and the caller frees the result.
   char* derived = Dictionary_DeriveFileName(dict, path.c_str(), "nvram", nullptr);
   EXPECT_EQ(dir / "vm.nvram", derived != nullptr ? derived : "");
   free(derived);
   // Key and extension join to "log.file", which is set but empty and so gives null, as does the
   // absent name after it.
   EXPECT_EQ(nullptr, Dictionary_DeriveFileName(dict, path.c_str(), "log", "file"));
   EXPECT_EQ(nullptr, Dictionary_DeriveFileName(dict, path.c_str(), "absent", nullptr));
   Dictionary_Free(dict);
}

}  // namespace
