/*
 * Tests the certificate unit against the openssl tool, used as an independent source of expected
 * DER, fingerprints and encrypted blocks. The fixture puts a certificate and key into a temporary
 * directory and points the unit there; tests then call QordCertificate_Init and check the
 * process-wide objects through the getters. That state outlives a single test, so a test that
 * needs certain objects has to initialize them itself. Log output is compared as exact text, which
 * makes the unit's messages part of what is tested. The last test replaces the objects while other
 * threads decrypt.
 */
#include "common/qordCertificate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/qorPasswordMunge.h"
#include "common/qorPasswordMungeTesting.h"
#include "common/qordOsLayer.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbTesting.h"
#include "lib/ardb/ardbHeapTesting.h"
#include "lib/misc/base64.h"
#include "lib/ssl/sslTesting.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/tls/opensslTool.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::LogCapture;
using TrevaloTesting::Openssl;
using TrevaloTesting::OpensslBytes;
using TrevaloTesting::ReadWholeFile;
using TrevaloTesting::TlsCert;
using TrevaloTesting::WriteWholeFile;

// Gives each test its own directory with a fresh rui.crt and rui.key. Writing the files does not
// change the objects in place; only the next QordCertificate_Init picks them up.
class QordCertificateTest : public testing::Test {
protected:
   // Runs once for the suite, and in this order: QorCrypt_Init needs OpenSSL to be loaded.
   static void SetUpTestSuite() {
      SSLTesting::LoadWithCertificates();
      QorCrypt_Init();
   }

   void SetUp() override {
      // The two must belong together: blocks made under cn.crt are opened with leaf.key throughout
      // the tests.
      UseFiles(TlsCert("cn.crt"), TlsCert("leaf.key"));
      QordCert_SetCertDirectory(_dir.Path());
   }
   // The directory setting is global and would otherwise still name this test's temporary
   // directory in the tests that follow.
   void TearDown() override { QordCert_SetCertDirectory(std::string()); }

   void UseFiles(const std::string& certificate, const std::string& key) {
      WriteWholeFile(_dir / "rui.crt", ReadWholeFile(certificate));
      WriteWholeFile(_dir / "rui.key", ReadWholeFile(key));
   }

   // The stored form of plain as openssl encrypts it under a certificate,
   // the block reversed and base64'd by python3.
   std::string StoredByOpenssl(const std::string& plain,
                               const std::string& certificate = TlsCert("cn.crt")) {
      // The password goes through a file, not the command line, so it may hold a NUL or characters
      // special to the shell.
      WriteWholeFile(_dir / "plain", plain);
      Openssl("pkeyutl -encrypt -certin -inkey '" + certificate +
              "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + (_dir / "plain") + "' -out '" +
              (_dir / "block") + "'");
      return "*" + TrevaloTesting::ReversedBase64OfFile(_dir / "block");
   }

   // Decrypts with the current decrypter and returns the buffer's text. strnlen keeps the read
   // inside the buffer even if no NUL was written.
   std::string Decrypted(const std::string& stored, size_t size, bool* ok) {
      Fundix::Ref<QorDecrypter> decrypter;
      QordCert_GetDecrypter(decrypter);
      // Filled with 'x' so that a failure that does not empty the buffer shows up as text.
      std::vector<char> buffer(size, 'x');
      *ok = QordCert_DecryptPassword(decrypter.Get(), stored, buffer.data(), size);
      return std::string(buffer.data(), strnlen(buffer.data(), size));
   }

   TrevaloTesting::TempDir _dir;
};

TEST(QordCertPath, DirectoryOrConfigurationFolder) {
   QordCert_SetCertDirectory("/opt/certs");
   EXPECT_EQ(QordCert_GetCertPath(true), "/opt/certs/rui.key");
   EXPECT_EQ(QordCert_GetCertPath(false), "/opt/certs/rui.crt");
   QordCert_SetCertDirectory("/opt/certs/");
   EXPECT_EQ(QordCert_GetCertPath(true), "/opt/certs//rui.key");
   QordCert_SetCertDirectory("");
   // The configuration directory is global too, so the old value is put back at the end.
   std::string saved = QordOsLayer::GetConfigDir();
   QordOsLayer::SetConfigDir("/etc/tamsic-qor/");
   EXPECT_EQ(QordCert_GetCertPath(true), "/etc/tamsic-qor/ssl/rui.key");
   EXPECT_EQ(QordCert_GetCertPath(false), "/etc/tamsic-qor/ssl/rui.crt");
   QordOsLayer::SetConfigDir(saved);
}

TEST_F(QordCertificateTest, ReadingTheCertificateFile) {
   std::vector<uint8_t> der =
       OpensslBytes("x509 -in '" + TlsCert("cn.crt") + "' -outform DER", _dir / "der");
   std::string pem = ReadWholeFile(TlsCert("cn.crt"));
   std::string crlf;
   // Turns each LF into CRLF; the scan has to strip both characters before it compares markers.
   for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
   // Joins the whole body into one line, which then spans several pieces of 1023 bytes, with the
   // markers on lines of their own.
   std::string oneLine = "-----BEGIN CERTIFICATE-----\n";
   std::string body = pem.substr(pem.find('\n') + 1);
   body = body.substr(0, body.find("-----END"));
   for (char c : body) {
      if (c != '\n') oneLine += c;
   }
   oneLine += "\n-----END CERTIFICATE-----\n";
   // Puts a blank and a tab before each line feed, then restores both marker lines without them,
   // because a marker with trailing blanks is not recognized.
   std::string blanked;
   for (char c : pem) blanked += c == '\n' ? std::string(" \t\n") : std::string(1, c);
   blanked = "-----BEGIN CERTIFICATE-----\n" + blanked.substr(blanked.find('\n') + 1);
   blanked = blanked.substr(0, blanked.find("-----END")) + "-----END CERTIFICATE-----\n";
   std::string path = _dir / "rui.crt";
   struct Case {
      const char* what;
      std::string content;
      std::string logged;  // empty: the DER is read
   };
   // In the case of the marker with a trailing blank, substr(28) drops the original BEGIN line: 27
   // characters and its line feed. In the two-block case the expected DER is that of the first
   // certificate alone.
   const Case cases[] = {
       {"LF", pem, ""},
       {"CRLF", crlf, ""},
       {"text around the block", "subject=CN=x\nissuer=CN=y\n" + pem + "trailer\n", ""},
       {"END without a line end", pem.substr(0, pem.size() - 1), ""},
       {"one body line longer than a piece", oneLine, ""},
       // Blanks inside the body are skipped: the DER ends with the data.
       {"blanks after body lines", blanked, ""},
       // Only the first block: a second one is never glued to it.
       {"two blocks", pem + ReadWholeFile(TlsCert("inter.crt")), ""},
       {"no END line", pem.substr(0, pem.find("-----END")),
        "[error] [QordCertificate] Failed: unrecognized file format: " + path + "\n"},
       {"marker with a trailing blank", "-----BEGIN CERTIFICATE----- \n" + pem.substr(28),
        "[error] [QordCertificate] Failed: unrecognized file format: " + path + "\n"},
       {"empty file", "",
        "[error] [QordCertificate] Failed: unrecognized file format: " + path + "\n"},
       {"empty block", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
        "[error] [QordCertificate] Failed: unrecognized file format: " + path + "\n"},
       {"not base64", "-----BEGIN CERTIFICATE-----\nab!d\n-----END CERTIFICATE-----\n",
        "[error] [QordCertificate] Failed: error decoding data\n"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteWholeFile(path, c.content);
      LogCapture capture;
      // Starts with two bytes, so a read that appended instead of replacing would not equal the
      // expected DER.
      std::vector<uint8_t> read = {1, 2};
      bool ok = QordCertificate_Read(read);
      // For a successful read this also checks that nothing was logged.
      EXPECT_EQ(capture.Records(), c.logged);
      if (c.logged.empty()) {
         EXPECT_TRUE(ok);
         EXPECT_EQ(read, der);
      } else {
         EXPECT_FALSE(ok);
      }
   }

   // Without the file the failure comes from opening it, with a message of its own.
   std::filesystem::remove(path);
   LogCapture capture;
   std::vector<uint8_t> read;
   EXPECT_FALSE(QordCertificate_Read(read));
   EXPECT_EQ(capture.Records(),
             "[error] [QordCertificate] Failed: cannot open certificate file: " + path + "\n");
}

TEST_F(QordCertificateTest, InitMakesDecrypterEncrypterAndThumbprint) {
   LogCapture capture;
   // A null database is allowed here because the path is empty and nothing is published.
   ASSERT_TRUE(QordCertificate_Init(nullptr, ""));
   EXPECT_EQ(capture.Records(), "");
   EXPECT_EQ(QordCert_GetThumbprint(), TrevaloTesting::OpensslSha1Fingerprint(TlsCert("cn.crt")));
   // A 2048-bit key has 256-byte blocks, and PKCS #1 v1.5 padding takes at least 11 of them: 256 -
   // 11 = 245.
   EXPECT_EQ(QordCert_GetMaxPasswordLength(), 245u);
   Fundix::Ref<QorDecrypter> decrypter;
   QordCert_GetDecrypter(decrypter);
   Fundix::Ref<QorEncrypter> encrypter;
   QordCert_GetEncrypter(encrypter);
   ASSERT_TRUE(decrypter && encrypter);

   // A key file that is missing or holds no key: a logged failure, and the
   // objects in place stay.
   const std::string key = _dir / "rui.key";
   // The empty string stands for a missing file, not for an empty one.
   for (const std::string& content : std::vector<std::string>{"", "not a key\n"}) {
      if (content.empty()) {
         std::filesystem::remove(key);
      } else {
         WriteWholeFile(key, content);
      }
      LogCapture failure;
      EXPECT_FALSE(QordCertificate_Init(nullptr, ""));
      EXPECT_EQ(failure.Records(),
                "[error] [QordCertificate] Failed to read certificate: cannot read a private key "
                "from " +
                    key + "\n");
      Fundix::Ref<QorDecrypter> current;
      QordCert_GetDecrypter(current);
      // Comparing addresses shows that the very same object stayed, not an equal one built again.
      EXPECT_EQ(current.Get(), decrypter.Get());
   }

   // A certificate block the scanner reads but OpenSSL does not: the key
   // was good, yet nothing is replaced.
   WriteWholeFile(key, ReadWholeFile(TlsCert("ca.key")));
   // AAAA is valid base64 for three zero bytes, so the scan and the decoding succeed and the
   // failure comes from building the encrypter.
   WriteWholeFile(_dir / "rui.crt",
                  "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
   {
      LogCapture failure;
      EXPECT_FALSE(QordCertificate_Init(nullptr, ""));
      EXPECT_EQ(failure.Records(),
                "[error] [QordCertificate] Failed to read certificate: cannot read a certificate "
                "from " +
                    (_dir / "rui.crt") + "\n");
      Fundix::Ref<QorDecrypter> current;
      QordCert_GetDecrypter(current);
      EXPECT_EQ(current.Get(), decrypter.Get());
      EXPECT_EQ(QordCert_GetThumbprint(),
                TrevaloTesting::OpensslSha1Fingerprint(TlsCert("cn.crt")));
   }

   // A new pair replaces all three together.
   UseFiles(TlsCert("ca.crt"), TlsCert("ca.key"));
   ASSERT_TRUE(QordCertificate_Init(nullptr, ""));
   EXPECT_EQ(QordCert_GetThumbprint(), TrevaloTesting::OpensslSha1Fingerprint(TlsCert("ca.crt")));
   Fundix::Ref<QorDecrypter> replaced;
   QordCert_GetDecrypter(replaced);
   // The test still holds the first decrypter, so its memory cannot have been reused and a
   // different address proves a new object.
   EXPECT_NE(replaced.Get(), decrypter.Get());
}

// Where the procedural log's warnings go depends on what the process set up
// before: the records are compared in a process of its own.
TEST_F(QordCertificateTest, TheCertificateIsPublishedInTheConfigurationDatabase) {
   TrevaloTesting::InFreshProcess([&] {
      std::vector<uint8_t> der =
          OpensslBytes("x509 -in '" + TlsCert("cn.crt") + "' -outform DER", _dir / "der");
      char* base64 = nullptr;
      ASSERT_TRUE(Base64_EasyEncode(der.data(), der.size(), &base64));
      // Copied into a string so that the encoder's buffer can be freed at once.
      std::string expected = base64;
      free(base64);
      ArdbTesting::CountingHeap heap;
      ArdbDb* db = nullptr;
      ASSERT_EQ(ArdbDbAlloc(heap.Heap(), nullptr, &db), 0);
      ArdbTesting::AddSchema(
          db, {{"/host/", ARDB_TYPE_NODE}, {"/host/certificate/", ARDB_TYPE_BINARY}});

      // Publishes without a trailing slash, while the schema and the read below use one; both name
      // the same entry.
      ASSERT_TRUE(QordCertificate_Init(db, "/host/certificate"));
      // The baseline for the failing cases, taken after the value is stored so that its memory is
      // included.
      long live = heap.Live();
      {
         // The inner block ends the reader's context before the reference count is checked.
         // Otherwise the test's own context would be part of that check.
         ArdbTesting::Context reader(db);
         EXPECT_EQ(ArdbTesting::Read(reader, "/host/certificate/"), expected);
      }
      // The unit's context is gone again.
      EXPECT_EQ(db->record->refCount, 1);
      EXPECT_EQ(db->record->contextStates, 0u);

      // A failed store, a context that cannot be made, a null database: the
      // failure is logged and nothing else is made or replaced.
      struct Case {
         ArdbDb* db;
         const char* path;
         long allocations;  // allowed before the heap fails, -1 for all
         const char* logged;
      };
      const Case cases[] = {
          {db, "/host/elsewhere", -1,
           "Failed to init certificate: Error[ArdbError] (-2) Schema path not found\n"},
          {db, "/host/certificate", 0,
           "Failed to init certificate: Error[ArdbError] (-7) Not enough memory\n"},
          {nullptr, "/host/certificate", -1,
           "Failed to init certificate: Error[ArdbError] (-6) Invalid argument\n"},
      };
      // The baseline objects come from cn.crt and each round offers the ca pair, so a replacement
      // despite the failure would change the thumbprint.
      for (const Case& c : cases) {
         UseFiles(TlsCert("ca.crt"), TlsCert("ca.key"));
         LogCapture capture;
         // With 0 the first allocation already fails, which is the one for the context. The limit
         // is lifted right after the call so that it affects nothing else.
         heap.FailAfter(c.allocations);
         EXPECT_FALSE(QordCertificate_Init(c.db, c.path));
         heap.FailAfter(-1);
         EXPECT_EQ(capture.Records(), std::string("[error] [QordCertificate] ") + c.logged);
         EXPECT_EQ(QordCert_GetThumbprint(),
                   TrevaloTesting::OpensslSha1Fingerprint(TlsCert("cn.crt")));
         EXPECT_EQ(db->record->refCount, 1);
         // The same count as before the call shows that the failed attempt kept no memory.
         EXPECT_EQ(heap.Live(), live) << c.logged;
      }
      ArdbDbRelease(db);
      // With the database released, the stored value must be gone as well.
      EXPECT_EQ(heap.Live(), 0);
   });
}

TEST_F(QordCertificateTest, StoredPasswordsInEveryForm) {
   ASSERT_TRUE(QordCertificate_Init(nullptr, ""));
   // The longest password this key can encrypt, used below to test the buffer limit from both
   // sides.
   const std::string plain245(245, 'q');
   const std::string stored245 = StoredByOpenssl(plain245);
   // The star and the base64 of 256 bytes: 1 + 4 * 86 = 345.
   ASSERT_EQ(stored245.size(), 345u);
   const std::string otherKey = StoredByOpenssl("secret", TlsCert("ca.crt"));
   std::string shortBlock = StoredByOpenssl("secret");
   // 256 bytes leave one byte for the last base64 group, so cutting four characters leaves valid
   // base64 of 255 bytes. The text decodes, and the failure comes from the block's length.
   shortBlock = shortBlock.substr(0, shortBlock.size() - 4);

   struct Case {
      const char* what;
      std::string stored;
      size_t size;
      bool ok;
      std::string plain;
      std::string logged;
   };
   // The buffer size is part of each case: the same stored text succeeds with 246 bytes and fails
   // with 245, where the NUL no longer fits. The failing cases expect empty text as well as false.
   const Case cases[] = {
       {"empty", "", 16, true, "", ""},
       {"openssl's encryption", StoredByOpenssl("pa55 word"), 1024, true, "pa55 word", ""},
       {"legacy munged form", Qor_MungePassword("old;password"), 256, true, "old;password", ""},
       {"245 bytes into 246", stored245, 246, true, plain245, ""},
       {"245 bytes into 245", stored245, 245, false, "",
        "[error] [QordCert] Decoded password too long: 245\n"},
       {"another certificate's key", otherKey, 256, false, "",
        "[error] [QordCert] Failed to decrypt password: applying key to encrypted data failed "
        "(likely the wrong key)\n"},
       {"a block of the wrong length", shortBlock, 256, false, "",
        "[error] [QordCert] Failed to decrypt password: key and ciphertext size mismatch "
        "(likely the wrong key)\n"},
       {"not base64 after the star", "*ab!d", 256, false, "",
        "[error] [QordCert] Failed to decrypt password: the ciphertext is not base64\n"},
       {"legacy text of the wrong length", "abc", 256, false, "",
        "[error] [QordCert] Encoded password could not be unmunged. Returning empty string\n"},
       {"legacy text outside the alphabet", "ab!d", 256, false, "",
        "[error] [QordCert] Encoded password could not be unmunged. Returning empty string\n"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      LogCapture capture;
      bool ok = false;
      std::string plain = Decrypted(c.stored, c.size, &ok);
      EXPECT_EQ(ok, c.ok);
      EXPECT_EQ(plain, c.plain);
      // The crypto wrappers add their own line to a failed RSA operation.
      std::string records = capture.Records();
      // Skips the lines of the crypto wrappers, which come before the unit's own message, and
      // compares from that message on.
      size_t own = records.find("[error] [QordCert]");
      EXPECT_EQ(own == std::string::npos ? "" : records.substr(own), c.logged) << records;
      // A password that was read must not show up anywhere in the log, the wrappers' lines
      // included.
      if (!c.plain.empty()) {
         EXPECT_EQ(records.find(c.plain), std::string::npos);
      }
   }
   EXPECT_EQ(QordCert_DecryptPasswordToString(StoredByOpenssl("to string")), "to string");
   // Here failure looks the same as an empty password; only the log tells them apart.
   EXPECT_EQ(QordCert_DecryptPasswordToString(otherKey), "");
}

// The length counts the password's bytes past a NUL it holds, in each
// stored form, while the buffer's text ends at the NUL: a caller that
// needs the whole password tells the two apart.
TEST_F(QordCertificateTest, TheLengthCountsThePasswordsBytesPastANul) {
   ASSERT_TRUE(QordCertificate_Init(nullptr, ""));
   Fundix::Ref<QorDecrypter> decrypter;
   QordCert_GetDecrypter(decrypter);
   // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
   // would end after "P".
   const std::string withNul("P\0tail", 6);
   const struct {
      const char* what;
      std::string stored;
      const char* text;
      size_t length;
   } cases[] = {
       {"empty", "", "", 0},
       {"encrypted", StoredByOpenssl("pa55 word"), "pa55 word", 9},
       {"encrypted, with a NUL", StoredByOpenssl(withNul), "P", 6},
       {"munged", Qor_MungePassword("old;pw"), "old;pw", 6},
       {"munged, with a NUL", QorTesting::MungedBytes(withNul), "P", 6},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      char buffer[64];
      // Starts at a value no case expects, so that the empty password has to set the length to 0
      // itself.
      size_t length = 99;
      ASSERT_TRUE(
          QordCert_DecryptPassword(decrypter.Get(), c.stored, buffer, sizeof buffer, &length));
      // Compares only up to the first NUL, which is why the length is checked separately.
      EXPECT_STREQ(c.text, buffer);
      EXPECT_EQ(c.length, length);
   }
}

TEST_F(QordCertificateTest, NewStoredFormsAreEncryptedAndDecryptWithOpenssl) {
   ASSERT_TRUE(QordCertificate_Init(nullptr, ""));
   std::string first = QordCert_EncryptPassword("same password");
   std::string second = QordCert_EncryptPassword("same password");
   ASSERT_EQ(first.size(), 345u);
   EXPECT_EQ(first[0], '*');
   // The padding is random: two different texts for one password.
   EXPECT_NE(first, second);
   // Checks each text twice, with the unit's own decrypter and with openssl, so an error made
   // alike in encrypting and decrypting would still be found.
   for (const std::string& stored : {first, second}) {
      bool ok = false;
      EXPECT_EQ(Decrypted(stored, 256, &ok), "same password");
      EXPECT_TRUE(ok);
      // Undoes the stored form for openssl: substr(1) drops the star, then the block is decoded
      // and its bytes are put back in order.
      ASSERT_TRUE(TrevaloTesting::WriteBlockOfReversedBase64(stored.substr(1), _dir / "block"));
      EXPECT_EQ(Openssl("pkeyutl -decrypt -inkey '" + TlsCert("leaf.key") +
                        "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + (_dir / "block") + "'"),
                "same password");
   }

   // 245 bytes is the limit of this key; one more makes the call throw instead of returning an
   // empty string.
   EXPECT_EQ(QordCert_EncryptPassword(std::string(245, 'x').c_str()).size(), 345u);
   try {
      QordCert_EncryptPassword(std::string(246, 'x').c_str());
      ADD_FAILURE() << "no exception";
   } catch (const QorCryptException& e) {
      EXPECT_STREQ(e.what(), "data buffer too large");
   }

   // Re-encryption: a munged form becomes an encrypted one of the same
   // password; one that cannot be read stays as it was.
   Fundix::Ref<QorDecrypter> decrypter;
   QordCert_GetDecrypter(decrypter);
   std::string stored = Qor_MungePassword("legacy pw");
   // Reads the munged text, which needs no key, and writes it back under the current encrypter.
   ASSERT_TRUE(QordCert_ReencryptPassword(decrypter.Get(), stored));
   EXPECT_EQ(stored[0], '*');
   EXPECT_EQ(QordCert_DecryptPasswordToString(stored), "legacy pw");
   std::string unreadable = "*ab!d";
   // The decryption fails first, so the swap at the end is never reached.
   EXPECT_FALSE(QordCert_ReencryptPassword(decrypter.Get(), unreadable));
   EXPECT_EQ(unreadable, "*ab!d");
}

TEST_F(QordCertificateTest, WithoutADecrypterNothingIsDecrypted) {
   std::string stored = StoredByOpenssl("secret");
   LogCapture capture;
   char buffer[64] = "left over";
   // Passes null directly because an earlier test may have left a decrypter in the shared state.
   EXPECT_FALSE(QordCert_DecryptPassword(nullptr, stored, buffer, sizeof buffer));
   // The old text must be gone although the call failed.
   EXPECT_STREQ(buffer, "");
   EXPECT_EQ(capture.Records(), "[error] [QordCert] Failed to decrypt password: no server key\n");
}

// Pool threads decrypt on the handles they hold while start-up replaces the
// decrypter under them.
TEST_F(QordCertificateTest, ThreadsDecryptWhileTheDecrypterIsReplaced) {
   ASSERT_TRUE(QordCertificate_Init(nullptr, ""));
   // Stays readable for the whole test, since each QordCertificate_Init below reads the same key
   // file again.
   const std::string stored = QordCert_EncryptPassword("concurrent pw");
   std::atomic<int> failures{0};
   std::atomic<bool> stop{false};
   std::vector<std::thread> threads;
   for (int i = 0; i < 16; i++) {
      threads.emplace_back([&] {
         // Runs at least 8 rounds and then goes on until stop is set, so the threads are still
         // decrypting while the main thread replaces the objects.
         for (int round = 0; round < 8 || !stop.load(); round++) {
            // A new handle in each round picks up replacements, and holding it keeps that
            // decrypter alive until the round ends.
            Fundix::Ref<QorDecrypter> decrypter;
            QordCert_GetDecrypter(decrypter);
            char buffer[64];
            if (!QordCert_DecryptPassword(decrypter.Get(), stored, buffer, sizeof buffer) ||
                strcmp(buffer, "concurrent pw") != 0) {
               // Counted in an atomic and checked once after the join, in the main thread.
               failures++;
            }
            // The result is dropped; the call is there to copy the string while another thread may
            // be swapping it.
            QordCert_GetThumbprint();
         }
      });
   }
   for (int i = 0; i < 8; i++) {
      EXPECT_TRUE(QordCertificate_Init(nullptr, ""));
   }
   // Has to come before the joins, because the threads do not end until it is set.
   stop = true;
   for (std::thread& thread : threads) thread.join();
   EXPECT_EQ(failures.load(), 0);
}

}  // namespace
