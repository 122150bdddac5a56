// Resetting the database password from the terminal: the new password is
// asked for twice without echo and stored in the registry in the form the
// server certificate protects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/qorCrypt.h"
#include "common/qordCertificate.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "lib/ssl/ssl.h"
#include "qord/util/qordKdb.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/outsideCommand.h"
#include "testing/ptyConsole.h"
#include "testing/tempDir.h"
#include "testing/tls/opensslTool.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::PtyConsole;
using TrevaloTesting::RunInChild;

// There is no key_3 here, so the one the first test looks for must have been written by the child.
// Log output to console and files is off; the tests read the log records through the capture in
// Reset.
const char kQordCfg[] =
    "<ConfigRoot><log><level>info</level><outputToConsole>false</outputToConsole>"
    "<outputToFiles>false</outputToFiles></log><fundix><sysCommand><enable>false</enable>"
    "</sysCommand><alertOnMissingQuickExit>false</alertOnMissingQuickExit></fundix>"
    "<registry><DB><key_2>qor</key_2></DB></registry></ConfigRoot>\n";

std::string ReadWhole(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The server certificate and qord.cfg in dir; the path of qord.cfg.
std::string ServerFolder(const TrevaloTesting::TempDir& dir) {
   std::filesystem::create_directories(dir / "ssl");
   std::filesystem::copy_file(TrevaloTesting::TlsCert("cn.crt"), dir / "ssl/rui.crt");
   // The first test decrypts the stored password with this same leaf.key, so the pair copied here
   // and the key named there have to stay in step.
   std::filesystem::copy_file(TrevaloTesting::TlsCert("leaf.key"), dir / "ssl/rui.key");
   TrevaloTesting::WriteWholeFile(dir / "qord.cfg", kQordCfg);
   return dir / "qord.cfg";
}

// In a child: the application over qord.cfg in dir and the server
// certificate, then the reset with the terminal as standard input.
ChildResult Reset(const std::string& dir, PtyConsole& console) {
   // The application setup and the swapped standard input belong to the whole process, so a child
   // takes them and the test process keeps its own.
   return RunInChild([&] {
      std::string path = dir + "/qord.cfg";
      Fundix::Ref<Fundix::Service::Config> config;
      Fundix::Service::CreateXmlConfig(path, -1, 0, config);
      config->Load();
      Fundix::Service::InitAppFromConfig(config.Get());
      SSLLoadSharedLibraries(nullptr, nullptr, 0);
      QorCrypt_Init();
      QordCert_SetCertDirectory(dir + "/ssl");
      if (!QordCertificate_Init(nullptr, "")) {
         printf("no certificate\n");
      }
      TrevaloTesting::LogCapture capture;
      // Standard output stays with ChildResult, which keeps the prompts on the terminal apart from
      // the result and log text the tests search.
      console.AttachToStandardInputAndError();
      printf("result %d\n", QordKdb_ResetDBPassword(nullptr));
      // The capture lives in the child, so its records are printed for the parent to read in
      // result.out.
      printf("%s", capture.Records().c_str());
      fflush(stdout);
   });
}

TEST(QordKdbReset, ThePasswordTypedTwiceIsStoredProtected) {
   TrevaloTesting::TempDir dir;
   std::string path = ServerFolder(dir);

   // Two answers that differ, then two that agree.
   PtyConsole console({{"Enter new DB password: ", "first try\n"},
                       {"again: ", "other\n"},
                       {"Enter new DB password: ", "n3w pass;word\n"},
                       {"again: ", "n3w pass;word\n"}});
   ASSERT_TRUE(console.Ready());
   ChildResult result = Reset(dir.Path(), console);
   std::string screen = console.Finish();
   ASSERT_TRUE(result.Exited(0)) << result.err;
   EXPECT_NE(std::string::npos, result.out.find("result 0\n")) << result.out;
   EXPECT_NE(std::string::npos, result.out.find("Reset DB password succeeded.")) << result.out;
   EXPECT_EQ(std::string::npos, result.out.find("n3w"));
   // Each prompt is followed directly by a line end, with no trace of the answer. After the
   // mismatch the dialogue starts again at the first prompt, not at "again: ".
   EXPECT_EQ(
       "Enter new DB password: \r\nagain: \r\nno match\r\nEnter new DB password: \r\nagain: \r\n",
       screen);

   std::string written = ReadWhole(path);
   EXPECT_EQ(std::string::npos, written.find("n3w")) << written;
   // The asterisk right after the tag marks the stored form; the protected text follows it.
   size_t begin = written.find("<key_3>*");
   ASSERT_NE(std::string::npos, begin) << written;
   // Skips the 8 characters of "<key_3>*", so that the text up to the closing tag is what gets
   // decoded.
   begin += 8;
   std::string stored = written.substr(begin, written.find("</key_3>") - begin);
   ASSERT_TRUE(TrevaloTesting::WriteBlockOfReversedBase64(stored, dir / "block"));
   // Decrypting with the private key must give the typed line without its newline, and with the
   // space and the semicolon intact.
   EXPECT_EQ("n3w pass;word",
             TrevaloTesting::Openssl("pkeyutl -decrypt -inkey '" + TrevaloTesting::TlsCert("leaf.key") +
                                     "' -pkeyopt rsa_padding_mode:pkcs1 -in '" +
                                     (dir / "block") + "'"));
}

TEST(QordKdbReset, TheEndOfInputChangesNothing) {
   TrevaloTesting::TempDir dir;
   std::string path = ServerFolder(dir);

   // The \x04 is Ctrl-D, which a terminal turns into end of input at the start of a line. The
   // missing second answer counts as a mismatch, but there is no further prompt: the reset ends
   // with 1.
   PtyConsole console({{"Enter new DB password: ", "typed\n"}, {"again: ", "\x04"}});
   ASSERT_TRUE(console.Ready());
   ChildResult result = Reset(dir.Path(), console);
   console.Finish();
   ASSERT_TRUE(result.Exited(0)) << result.err;
   EXPECT_NE(std::string::npos, result.out.find("result 1\n")) << result.out;
   EXPECT_NE(std::string::npos,
             result.out.find("Reset DB password failed: new passwords do not match."))
       << result.out;
   // The file must match byte for byte, so a failed reset may not even rewrite it in another
   // layout.
   EXPECT_EQ(kQordCfg, ReadWhole(path));
}

}  // namespace
