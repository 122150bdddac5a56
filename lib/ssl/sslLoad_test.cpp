/*
 * Checks how OpenSSL gets loaded at run time: where the search finds its pair of libraries, which
 * entry points resolve, and how locking callbacks, contexts and AES behave afterwards. A process
 * loads once, so tests that watch the first load skip themselves if it has already happened. Tests
 * of the search build a directory of symlinks to fakes or to the system's libraries, then load in
 * a death test's child with the system fallback off, which keeps both the setting and the loaded
 * state out of the parent.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslInternal.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "testing/baseLogCapture.h"
#include "testing/deathTest.h"

namespace {

using TrevaloTesting::Literal;
namespace fs = std::filesystem;

// The trailing slash matters: callers append a variant or directory name directly.
const std::string kFakes = TREVALO_BINARY_DIR "/testing/fakeOpenssl/";

// Where the system's libcrypto.so.3 and libssl.so.3 live.
std::string SystemLibrary(const char* soname) {
   // The dynamic linker does the searching by soname, and the link map then tells which file it
   // picked. The result is empty if either step fails.
   void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
   struct link_map* map = nullptr;
   std::string path;
   if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0) {
      path = map->l_name;
   }
   return path;
}

// Puts a pair of libraries at one of the search's locations below dir:
// 0 D/lib/N-x86-64/N, 1 D/lib/N/N, 2 D/lib/N, 3 D/N.
void PlacePair(const std::string& dir, int form, const std::string& crypto,
               const std::string& ssl) {
   // Forms 0 and 1 put the library's own name into the directory, so the two halves of a pair land
   // in different directories. Form 0 gives D/lib/libcrypto.so.3-x86-64/libcrypto.so.3 and
   // D/lib/libssl.so.3-x86-64/libssl.so.3.
   for (auto [name, target] : {std::pair{std::string("libcrypto.so.3"), crypto},
                               std::pair{std::string("libssl.so.3"), ssl}}) {
      std::string path;
      switch (form) {
         case 0:
            path = dir + "/lib/" + name + "-x86-64/" + name;
            break;
         case 1:
            path = dir + "/lib/" + name + "/" + name;
            break;
         case 2:
            path = dir + "/lib/" + name;
            break;
         default:
            path = dir + "/" + name;
            break;
      }
      fs::create_directories(fs::path(path).parent_path());
      // This overload throws if the path already exists, so a form can be placed once per
      // directory. A relative target would be resolved from the link's own directory, so targets
      // need to be absolute.
      fs::create_symlink(target, path);
   }
}

void PlaceFakes(const std::string& dir, int form, const std::string& variant) {
   PlacePair(dir, form, kFakes + variant + "/libcrypto.so.3", kFakes + variant + "/libssl.so.3");
}

// A library directory of its own for each test, at a path that the death
// test's child (which runs the test again) finds the same; emptied first.
std::string SearchDir() {
   std::string dir =
       kFakes + "search-" + testing::UnitTest::GetInstance()->current_test_info()->name();
   // A child that runs the test again places the same links again, and creating them would throw
   // if the parent's were still there.
   fs::remove_all(dir);
   fs::create_directories(dir);
   return dir;
}

// Tests of what the first load does need a process that has not loaded
// yet, as ctest gives every test.
#define REQUIRE_FRESH_PROCESS()                                      \
   if (SSL_IsLoaded()) {                                             \
      GTEST_SKIP() << "needs a process where OpenSSL is not loaded"; \
   }

// Rows of the loader's table that must hold no symbol. The set is compared for equality, so a row
// that gains a symbol fails the test just as one that loses it. Absent does not mean uncallable:
// tests below call several of these through Ossl.
const std::set<std::string> kAbsent = {"CRYPTO_set_locking_callback",
                                       "CRYPTO_set_id_callback",
                                       "CRYPTO_set_add_lock_callback",
                                       "CRYPTO_get_locking_callback",
                                       "CRYPTO_num_locks",
                                       "OpenSSL_add_all_ciphers",
                                       "OPENSSL_add_all_algorithms_noconf",
                                       "ERR_load_crypto_strings",
                                       "SSL_load_error_strings",
                                       "SSL_library_init",
                                       "SSL_CTX_set_tmp_rsa_callback",
                                       "aesni_ecb_encrypt",
                                       "aesni_cbc_encrypt",
                                       "aesni_set_encrypt_key",
                                       "aesni_set_decrypt_key",
                                       "ENGINE_cleanup",
                                       "ERR_free_strings",
                                       "EVP_cleanup",
                                       "CRYPTO_cleanup_all_ex_data",
                                       "SSLv2_method",
                                       "SSLv3_method",
                                       "SSLv2_server_method",
                                       "SSLv3_server_method",
                                       "SSLv3_client_method",
                                       "SSLv2_client_method",
                                       "EVP_sha",
                                       "RAND_egd",
                                       "RSA_get_ex_new_index",
                                       "X509_get_ex_new_index",
                                       "SSL_get_ex_new_index"};

TEST(SSLLoaderDeathTest, EntryPointsBeforeTheLoadPanicWithTheirName) {
   EXPECT_DEATH(Ossl::GENERAL_NAMES_free(nullptr),
                Literal("SSL wrapper: invoked uninitialized function GENERAL_NAMES_free!\n"));
   // Renamed in OpenSSL 3, and written by hand: both keep the old name.
   EXPECT_DEATH(Ossl::sk_num(nullptr),
                Literal("SSL wrapper: invoked uninitialized function sk_num!\n"));
   EXPECT_DEATH(Ossl::SSL_library_init(),
                Literal("SSL wrapper: invoked uninitialized function SSL_library_init!\n"));
   // SSL_New works before the load, since the callback check returns early while no callback is
   // installed. The assertion that fires opens SSL_ConnectAndVerifyWithContext, which SSL_Connect
   // reaches through SSL_ConnectAndVerify.
   EXPECT_DEATH(SSL_Connect(SSL_New(0, false)), "ASSERT .*sslSocket.cpp:[0-9]+ bugNr=37562\n");
}

int g_dirFunctionCalls = 0;
char* CountingDirFunction(const void*, int) {
   g_dirFunctionCalls++;
   return strdup("/nonexistent");
}

TEST(SSLLoader, LoadsTheSystemOpenSSLOnceWithEveryRowResolvedOrAbsent) {
   // The skip returns from the enclosing function, so the macro has to stand in the test body
   // itself, before anything that loads.
   REQUIRE_FRESH_PROCESS();
   // This directory cannot supply the libraries, so the load depends on the system fallback, which
   // stays enabled here.
   SSLLoadSharedLibraries(nullptr, "/nonexistent/trevalo", 0);
   ASSERT_TRUE(SSL_IsLoaded());
   // OpenSSL 3 keeps its major version in the top four bits, so 0x30000000 is the lowest value a
   // 3.x library reports.
   EXPECT_GE(SSLeayFn(), 0x30000000UL);

   size_t count = 0;
   const SSLTableRow* rows = SSLTable_Rows(&count);
   std::set<std::string> absent;
   std::set<std::string> names;
   for (size_t i = 0; i < count; i++) {
      // The insertion reports false for a name already seen, so this also catches duplicate rows.
      EXPECT_TRUE(names.insert(rows[i].name).second) << rows[i].name;
      if (rows[i].symbol == nullptr) {
         absent.insert(rows[i].name);
      } else {
         EXPECT_TRUE(rows[i].isResolved()) << rows[i].name;
      }
   }
   EXPECT_EQ(kAbsent, absent);

   EXPECT_NE(nullptr, SSL_GetDefaultContext());
   // Zero is a valid ex-data index; OpenSSL signals a failed registration with -1.
   EXPECT_GE(SSLVerifyIndex(), 0);
   EXPECT_STREQ("/etc/tamsic/ssl/dh1024.pem", SSLFixedPath(SSLFixedFile::DH1024));
   // The load leaves nothing in the thread's error queue.
   EXPECT_EQ(0UL, Ossl::ERR_peek_error());

   // Later calls return at once: not even the directory function runs.
   SSLLoadSharedLibraries(CountingDirFunction, nullptr, 0);
   SSLLoadSharedLibraries(nullptr, "/elsewhere", 0);
   EXPECT_EQ(0, g_dirFunctionCalls);
}

TEST(SSLLoaderDeathTest, ALowVersionIsPassedOverForTheNextLocation) {
   std::string dir = SearchDir();
   PlaceFakes(dir, 0, "low");
   // The real pair goes to the last of the four locations, so it is reached after the low one at
   // the first location has been turned down.
   PlacePair(dir, 3, SystemLibrary("libcrypto.so.3"), SystemLibrary("libssl.so.3"));
   // The child's exit code carries the result: 0 if a library of at least 3.0 was loaded, 1
   // otherwise.
   EXPECT_EXIT(
       {
          SSLTestSeam_SetSystemFallback(false);
          SSLLoadSharedLibraries(nullptr, dir.c_str(), 0);
          _exit(SSL_IsLoaded() && SSLeayFn() >= 0x30000000UL ? 0 : 1);
       },
       testing::ExitedWithCode(0), "");
   fs::remove_all(dir);
}

TEST(SSLLoaderDeathTest, NoAcceptableLocationPanicsNamingTheDirectory) {
   std::string dir = SearchDir();
   // D/lib/N as a file and D/lib/N/N exclude each other; three of the four.
   for (int form : {0, 1, 3}) {
      PlaceFakes(dir, form, "low");
   }
   EXPECT_DEATH(
       {
          SSLTestSeam_SetSystemFallback(false);
          SSLLoadSharedLibraries(nullptr, dir.c_str(), 0);
       },
       Literal("SSLLoadSharedLibraries: Failed to load OpenSSL libraries. libdir is " + dir +
               "\n"));
   // With neither a directory function nor a directory, the panic names the default directory. The
   // fakes play no part here, and the machine must have no acceptable pair under that default.
   EXPECT_DEATH(
       {
          SSLTestSeam_SetSystemFallback(false);
          SSLLoadSharedLibraries(nullptr, nullptr, 0);
       },
       Literal("Failed to load OpenSSL libraries. libdir is /usr/lib/tamsic\n"));
   fs::remove_all(dir);
}

TEST(SSLLoaderDeathTest, AMissingFunctionPanicsNamingTheFirstOneMissing) {
   std::string dir = SearchDir();
   // Unlike a low version, a missing function is not passed over: the expected panic comes from
   // resolving the symbol, not from the end of the search.
   PlaceFakes(dir, 2, "missing");
   EXPECT_DEATH(
       {
          SSLTestSeam_SetSystemFallback(false);
          SSLLoadSharedLibraries(nullptr, dir.c_str(), 0);
       },
       "DLSYM: Failed to resolve X509_digest: .*X509_digest");
   fs::remove_all(dir);
}

TEST(SSLLoader, AForeignLockingCallbackIsKeptAndNotReported) {
   REQUIRE_FRESH_PROCESS();
   auto foreign = [](int, int, const char*, int) {};
   // Must come before the load, which would otherwise install the loader's own callback. This
   // entry point works without the libraries.
   Ossl::CRYPTO_set_locking_callback(foreign);
   TrevaloTesting::BaseLogCapture log;
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   // The check compares callbacks only once the loader has marked its own as installed. Silence
   // here shows that the mark was not set for a foreign callback.
   SSLCheckLockingCallback();
   // The unary plus turns the lambda into a plain function pointer, so both sides compare as
   // pointers.
   EXPECT_EQ(+foreign, Ossl::CRYPTO_get_locking_callback());
   EXPECT_FALSE(log.Contains("locking callback overwritten"));
}

TEST(SSLLoader, ItsOwnLockingCallbackIsWatchedAndServesOneLock) {
   REQUIRE_FRESH_PROCESS();
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   EXPECT_EQ(&SSLLockingCallback, Ossl::CRYPTO_get_locking_callback());
   EXPECT_EQ(1, Ossl::CRYPTO_num_locks());

   // The callback saves errno on entry and restores it on exit, so this value must survive both
   // the acquire and the release.
   errno = EINTR;
   // With one lock, 0 is the sole number in range; the callback ignores others without locking.
   SSLLockingCallback(CRYPTO_LOCK, 0, __FILE__, __LINE__);
   SSLLockingCallback(CRYPTO_UNLOCK, 0, __FILE__, __LINE__);
   EXPECT_EQ(EINTR, errno);
   int counter = 5;
   // The callback returns the new value, not the old one: fetch_add yields 5, and adding 3 gives
   // 8.
   EXPECT_EQ(8, SSLAddLockCallback(&counter, 3, 0, __FILE__, __LINE__));
   EXPECT_EQ(8, counter);
   EXPECT_EQ(static_cast<unsigned long>(gettid()), SSLThreadIdCallback());

   TrevaloTesting::BaseLogCapture log;
   SSLCheckLockingCallback();
   EXPECT_TRUE(log.Lines().empty());
   auto other = [](int, int, const char*, int) {};
   Ossl::CRYPTO_set_locking_callback(other);
   SSLCheckLockingCallback();
   // Put back before the log is examined, because socket calls run the same check and would repeat
   // the warning.
   Ossl::CRYPTO_set_locking_callback(SSLLockingCallback);
   EXPECT_TRUE(log.Contains("SSLCheckLockingCallback: locking callback overwritten! Expected "));
}

bool Allows(SSL_CTX* context, uint64_t option) {
   // The options passed in are prohibitions, so a feature is allowed when its bit is clear.
   return (Ossl::SSL_CTX_get_options(context) & option) == 0;
}

TEST(SSLLoader, ContextsRefuseCompressionUnlessAskedFor) {
   REQUIRE_FRESH_PROCESS();
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   SSL_CTX* context = SSL_NewContext();
   EXPECT_FALSE(Allows(context, SSL_OP_NO_COMPRESSION));
   EXPECT_FALSE(Allows(context, SSL_OP_NO_TICKET));
   EXPECT_EQ(TLS1_2_VERSION,
             Ossl::SSL_CTX_ctrl(context, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr));
   SSL_FreeContext(context);
   // The load itself built this context, so it shows the setting as it stood at that time.
   EXPECT_FALSE(Allows(SSL_GetDefaultContext(), SSL_OP_NO_COMPRESSION));

   // Asked for after the load: later contexts allow it.
   SSL_SetUseCompression(true);
   context = SSL_NewContext();
   EXPECT_TRUE(Allows(context, SSL_OP_NO_COMPRESSION));
   SSL_FreeContext(context);
   // The setting belongs to the process, so it is reset for tests that run after this one.
   SSL_SetUseCompression(false);
}

TEST(SSLLoader, CompressionAskedForBeforeTheLoadReachesTheDefaultContext) {
   REQUIRE_FRESH_PROCESS();
   SSL_SetUseCompression(true);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   EXPECT_TRUE(Allows(SSL_GetDefaultContext(), SSL_OP_NO_COMPRESSION));
   SSL_SetUseCompression(false);
}

// The AES-NI entry points agree with OpenSSL's portable AES, whole blocks
// and a short last block, in place and apart.
TEST(SSLLoader, AesNiEntryPointsAgreeWithPortableAes) {
   // No fresh process is needed: if the libraries are already loaded, this returns at once.
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   unsigned char key[32];
   // 53 bytes are three whole blocks of 16 and a short one of 5. CBC output rounds up to 64, the
   // size of the buffers below.
   unsigned char data[53];
   for (size_t i = 0; i < sizeof key; i++) key[i] = static_cast<unsigned char>(i * 7 + 1);
   for (size_t i = 0; i < sizeof data; i++) data[i] = static_cast<unsigned char>(i * 13 + 5);

   for (int bits : {128, 192, 256}) {
      AES_KEY portable;
      AES_KEY fast;
      ASSERT_EQ(0, Ossl::AES_set_encrypt_key(key, bits, &portable));
      ASSERT_EQ(0, Ossl::aesni_set_encrypt_key(key, bits, &fast));
      unsigned char expected[64] = {};
      unsigned char got[64] = {};
      // The portable ECB call handles a single block, so it runs at offsets 0, 16 and 32, while
      // the other entry point takes all 48 bytes at once. The 5 left over are not used, as ECB has
      // no short block.
      for (size_t at = 0; at + 16 <= 48; at += 16) {
         Ossl::AES_ecb_encrypt(data + at, expected + at, &portable, AES_ENCRYPT);
      }
      Ossl::aesni_ecb_encrypt(data, got, 48, &fast, AES_ENCRYPT);
      EXPECT_EQ(0, memcmp(expected, got, 48)) << bits;

      // CBC updates the IV in place, so each implementation needs its own copy, and the decryption
      // below starts from a fresh one.
      unsigned char ivPortable[16] = {9, 8, 7};
      unsigned char ivFast[16] = {9, 8, 7};
      Ossl::AES_cbc_encrypt(data, expected, sizeof data, &portable, ivPortable, AES_ENCRYPT);
      memcpy(got, data, sizeof data);
      Ossl::aesni_cbc_encrypt(got, got, sizeof data, &fast, ivFast, AES_ENCRYPT);
      // All 64 bytes are compared, because the short last block is filled with zeros and written
      // out as a whole block.
      EXPECT_EQ(0, memcmp(expected, got, 64)) << bits;
      EXPECT_EQ(0, memcmp(ivPortable, ivFast, 16)) << bits;

      // Decryption needs its own key schedule, which replaces the encryption one in the same
      // object.
      ASSERT_EQ(0, Ossl::aesni_set_decrypt_key(key, bits, &fast));
      unsigned char ivBack[16] = {9, 8, 7};
      Ossl::aesni_cbc_encrypt(got, got, 64, &fast, ivBack, AES_DECRYPT);
      // The ciphertext is decrypted as 64 bytes, but the last 11 are padding, so the comparison
      // stops at 53.
      EXPECT_EQ(0, memcmp(data, got, sizeof data)) << bits;
   }
   AES_KEY unused;
   // The two failures have distinct codes: -2 for a key length other than 128, 192 or 256 bits,
   // and -1 for a null key.
   EXPECT_EQ(-2, Ossl::aesni_set_encrypt_key(key, 100, &unused));
   EXPECT_EQ(-1, Ossl::aesni_set_encrypt_key(nullptr, 128, &unused));
}

}  // namespace
