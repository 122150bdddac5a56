/*
 * Tests encrypted dictionaries end to end, through real files in a temporary directory. Before
 * each test the fixture writes one encrypted file with clear entries and two secrets, which the
 * tests then open, damage or overwrite. Text reads entries through the dictionary, while LineValue
 * looks at the raw file, so secrecy is checked on disk and readability after unlocking. Failed
 * unlocks are judged by the return value, the state left in the dictionary and, for damaged data,
 * the log.
 */
#include "lib/keyLocator/dictionaryLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/dict/dictionaryFile.h"
#include "lib/keyLocator/keySafe.h"
#include "lib/misc/msg.h"
#include "lib/unicode/unicode.h"
#include "testing/baseLogCapture.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"

namespace {

using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::WriteWholeFile;

// A user key ring made from one pass phrase.
class Ring {
public:
   // The check is an EXPECT because the fatal ASSERT macros cannot be used in a constructor.
   explicit Ring(const char* phrase) {
      KeySafeUserRing_Create(&_ring);
      EXPECT_EQ(KEYSAFE_ERROR_SUCCESS, CryptoSecretList_Add(_ring, phrase, "AES-128"));
   }
   ~Ring() { CryptoSecretList_Free(_ring); }
   // The destructor frees the raw pointer, so a copy would free the same ring twice.
   Ring(const Ring&) = delete;
   Ring& operator=(const Ring&) = delete;
   const KeySafeUserRing* Get() const { return _ring; }

private:
   KeySafeUserRing* _ring = nullptr;
};

// Dictionary_Get returns the address of the value, here of a char pointer, hence the cast and the
// dereference. The null default makes a missing entry read as "<null>", which differs from an
// empty text. Passing DICT_PLAIN in flags reaches the clear entries of an unlocked dictionary.
std::string Text(Dictionary* dict, const char* name, int flags = 0) {
   const char* none = nullptr;
   const char* value = *(char**)Dictionary_Get(dict, &none, DICT_STRING | flags, name);
   return value != nullptr ? value : "<null>";
}

// The value of an entry line in a file's text.
std::string LineValue(const std::string& text, const std::string& name) {
   // The line break ties the name to the start of a line, so "other" is not found inside
   // "another". An entry on the very first line is not found either.
   size_t at = text.find("\n" + name + " = \"");
   if (at == std::string::npos) return "";
   // Skips the line break and the four characters between name and value. With "a" in a line a =
   // "1" whose line break is at 0, the value starts at 0 + 1 + 5 = 6 and the closing quote at 7
   // leaves one character.
   at += name.size() + 5;
   return text.substr(at, text.find('"', at) - at);
}

class DictionaryLock : public ::testing::Test {
protected:
   void SetUp() override {
      // An encrypted file: a header, a sticky entry, a plain entry and
      // secrets.
      Dictionary* dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, "# encrypted settings\n", false,
                                            STRING_ENCODING_UTF8));
      // Gives the so far unencrypted dictionary its first key, which makes the write below
      // encrypt.
      ASSERT_TRUE(Dictionary_Rekey(dict, ring.Get()));
      const char* version = "7";
      const char* name = "visible name";
      const char* secret = "the secret";
      // The quote inside the value must be escaped on writing and restored on reading, or the
      // entry would end early.
      const char* other = "x|y\"z";
      // The flags decide where an entry ends up: the sticky and the plain one stay readable in the
      // file, the two without such a flag go into encryption.data.
      Dictionary_Set(dict, &version, DICT_STRING | DICT_STICKY, "config.version");
      Dictionary_Set(dict, &name, DICT_STRING | DICT_PLAIN, "displayName");
      Dictionary_Set(dict, &secret, DICT_STRING, "user.password");
      Dictionary_Set(dict, &other, DICT_STRING, "other");
      ASSERT_TRUE(Dictionary_Write(dict, path.c_str())) << Msg_GetMessagesAndReset();
      Dictionary_Free(dict);
   }

   // Replaces the fixture's file by the damaged content. A false result alone could also come from
   // loading, so the log text ties the failure to the intended step. The null key safe shows that
   // the half-opened state was released.
   void ExpectLockedFailure(const std::string& content, const char* logText) {
      WriteWholeFile(path, content);
      Dictionary* dict = Dictionary_Create();
      TrevaloTesting::BaseLogCapture log;
      EXPECT_FALSE(Dictionary_LoadAndUnlock(dict, path.c_str(), ring.Get(), nullptr));
      EXPECT_TRUE(log.Contains(logText)) << logText;
      EXPECT_EQ(nullptr, Dictionary_GetKeySafe(dict));
      EXPECT_FALSE(Dictionary_IsDefined(dict, "user.password"));
      EXPECT_FALSE(Dictionary_IsDefined(dict, "other"));
      Dictionary_Free(dict);
   }

   Ring ring{"correct horse"};
   TrevaloTesting::TempDir dir;
   // Members are initialised in the order of their declaration, so path must follow dir.
   std::string path = dir / "secret.cfg";
};

TEST_F(DictionaryLock, RoundTripKeepsSecretsOutOfTheClearPart) {
   std::string text = ReadWholeFile(path);
   // A position of 0 fixes the exact start of the file: the header, the encoding line, the two
   // clear entries and then the key safe.
   EXPECT_EQ(0u, text.find("# encrypted settings\n.encoding = \"UTF-8\"\n"
                           "config.version = \"7\"\ndisplayName = \"visible name\"\n"
                           "encryption.keySafe = \""))
      << text;
   EXPECT_EQ(std::string::npos, text.find("the secret"));
   // Part of the name user.password: the names of secret entries must stay out of the clear text
   // as well as their values.
   EXPECT_EQ(std::string::npos, text.find("password"));
   EXPECT_FALSE(LineValue(text, "encryption.data").empty());

   Dictionary* dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadAndUnlock(dict, path.c_str(), ring.Get(), nullptr));
   // The key safe stays with the dictionary after unlocking, so the write further down can encrypt
   // without being given the ring again.
   EXPECT_NE(nullptr, Dictionary_GetKeySafe(dict));
   EXPECT_EQ("the secret", Text(dict, "user.password"));
   EXPECT_EQ("x|y\"z", Text(dict, "other"));
   // The clear part's entries answer only callers that ask for plain ones.
   EXPECT_EQ("<null>", Text(dict, "config.version"));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "displayName"));
   EXPECT_EQ("7", Text(dict, "config.version", DICT_PLAIN));
   EXPECT_EQ("visible name", Text(dict, "displayName", DICT_PLAIN));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "encryption.keySafe"));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "encryption.data"));

   // Written again with the same key: the clear part stays as it was and
   // the result still opens.
   ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
   // Only the part ahead of the key safe is compared; the encrypted part just has to open again.
   EXPECT_EQ(0u, ReadWholeFile(path).find(text.substr(0, text.find("encryption.keySafe"))));
   Dictionary* again = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadAndUnlock(again, path.c_str(), ring.Get(), nullptr));
   EXPECT_EQ("the secret", Text(again, "user.password"));
   EXPECT_EQ("visible name", Text(again, "displayName", DICT_PLAIN));

   // A copy of the crypto state writes a file the ring opens too.
   Dictionary* copy = Dictionary_Create();
   const char* value = "copied";
   Dictionary_Set(copy, &value, DICT_STRING, "copy.secret");
   // This dictionary never had a ring of its own; the cloned key safe and the shared key are
   // enough to write an encrypted file.
   ASSERT_TRUE(Dictionary_CopyCryptoState(copy, again));
   std::string copyPath = dir / "copy.cfg";
   ASSERT_TRUE(Dictionary_Write(copy, copyPath.c_str()));
   EXPECT_EQ(std::string::npos, ReadWholeFile(copyPath).find("copied"));
   Dictionary* reopened = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadAndUnlock(reopened, copyPath.c_str(), ring.Get(), nullptr));
   EXPECT_EQ("copied", Text(reopened, "copy.secret"));

   // Rekeyed to none, the file is plain again.
   ASSERT_TRUE(Dictionary_Rekey(again, nullptr));
   ASSERT_TRUE(Dictionary_Write(again, path.c_str()));
   text = ReadWholeFile(path);
   EXPECT_EQ(std::string::npos, text.find("encryption."));
   EXPECT_EQ("the secret", LineValue(text, "user.password"));
   Dictionary_Free(reopened);
   Dictionary_Free(copy);
   Dictionary_Free(again);
   Dictionary_Free(dict);
}

TEST_F(DictionaryLock, WrongRingAndDamagedDataFail) {
   std::string text = ReadWholeFile(path);
   {
      Ring wrong("wrong horse");
      Dictionary* dict = Dictionary_Create();
      // Loading works without the right ring; only the unlock fails.
      ASSERT_TRUE(Dictionary_LoadDefault(dict, path.c_str()));
      EXPECT_FALSE(Dictionary_Unlock(dict, wrong.Get(), nullptr));
      EXPECT_EQ(nullptr, Dictionary_GetKeySafe(dict));
      EXPECT_FALSE(Dictionary_IsDefined(dict, "user.password"));
      // Without any ring a locked dictionary stays locked.
      EXPECT_FALSE(Dictionary_Unlock(dict, nullptr, nullptr));
      Dictionary_Free(dict);
   }
   std::string data = LineValue(text, "encryption.data");
   ASSERT_GT(data.size(), 40u);
   size_t at = text.find(data);

   std::string flipped = text;
   // Changes one character in the middle to another base-64 letter, A to B and anything else to A.
   // It still decodes, so only the MAC check can notice.
   flipped[at + data.size() / 2] = flipped[at + data.size() / 2] == 'A' ? 'B' : 'A';
   ExpectLockedFailure(flipped, "CryptoKey_DecryptWithMAC failed");

   std::string cut = text;
   // Base-64 text comes in groups of four. Taking off 5 characters breaks the last group, as 64
   // would become 59.
   cut.erase(at + data.size() - 5, 5);
   ExpectLockedFailure(cut, "Dictionary_Unlock: base-64 decoding failed");

   std::string shortened = text;
   // Takes out the last group but one, so the length stays a multiple of four, as in 64 to 60, and
   // any padding remains at the end.
   shortened.erase(at + data.size() - 8, 4);  // still base64, but not the whole text
   ExpectLockedFailure(shortened, "CryptoKey_DecryptWithMAC failed");
}

TEST_F(DictionaryLock, PlainFilesNeedNoRing) {
   WriteWholeFile(path, "a = \"1\"\n");
   Dictionary* dict = Dictionary_Create();
   // Without a key safe entry there is nothing to open, so unlocking succeeds with neither ring
   // nor key source.
   EXPECT_TRUE(Dictionary_LoadAndUnlock(dict, path.c_str(), nullptr, nullptr));
   EXPECT_EQ("1", Text(dict, "a"));
   // Rekeying a locked dictionary drops its encrypted part with a warning.
   ASSERT_TRUE(Dictionary_LoadDefault(dict, path.c_str()));
   // The presence of this entry is enough to count as locked. Rekeying never opens its value, so
   // "x" will do.
   ASSERT_TRUE(Dictionary_AddLine(dict, "encryption.keySafe=x"));
   TrevaloTesting::BaseLogCapture log;
   EXPECT_TRUE(Dictionary_Rekey(dict, nullptr));
   EXPECT_TRUE(log.Contains("Dictionary_Rekey: called on a locked, encrypted dictionary."));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "encryption.keySafe"));
   Dictionary_Free(dict);
}

}  // namespace
