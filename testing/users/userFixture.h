// A private user database and PAM configuration for tests, to be placed
// over /etc with withPrivateEntries (testing/configDir/privateEntries.h):
//
// - passwd and group: the machine's entries and a test user "trevalotest"
//   (uid and gid 4242) with two supplementary groups, 4243 and 4244;
// - shadow: root locked, the test user with a SHA-512 hash of its password
//   made by `openssl passwd -6`;
// - pam.d: the services "trevalo-unix" (pam_unix for auth and account),
//   "trevalo-permit", "trevalo-deny", and "trevalo-errormsg", whose auth
//   module sends an error message through the conversation
//   (testing/users/pamErrorMessage.c).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace TrevaloTesting {

struct TestUser {
   static constexpr char kName[] = "trevalotest";
   static constexpr unsigned kUid = 4242;
   static constexpr unsigned kGid = 4242;
   static constexpr char kPassword[] = "Tr3valo test password";
};

class UserFixture {
public:
   // Writes the files into dir, which becomes readable for everyone: the
   // links of the private /etc lead there, also for switched threads.
   explicit UserFixture(const std::string& dir) : _dir(dir) {
      std::string hash = Hash(TestUser::kPassword);
      if (hash.empty()) {
         return;
      }
      namespace fs = std::filesystem;
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
      std::ofstream(dir + "/passwd") << ReadAll("/etc/passwd") << TestUser::kName
                                     << ":x:4242:4242:Trevalo Test:/nonexistent:/bin/sh\n";
      std::ofstream(dir + "/group") << ReadAll("/etc/group") << TestUser::kName << ":x:4242:\n"
                                    << "trevalogroup1:x:4243:" << TestUser::kName << "\n"
                                    << "trevalogroup2:x:4244:daemon," << TestUser::kName
                                    << "\n";
      std::ofstream(dir + "/shadow") << "root:*:19000:0:99999:7:::\n"
                                     << TestUser::kName << ":" << hash
                                     << ":19000:0:99999:7:::\n";
      chmod((dir + "/shadow").c_str(), 0600);
      fs::create_directory(dir + "/pam.d");
      // nodelay: a failed attempt does not wait two seconds.
      Service("trevalo-unix", "pam_unix.so nodelay", "pam_unix.so");
      Service("trevalo-permit", "pam_permit.so", "pam_permit.so");
      Service("trevalo-deny", "pam_deny.so", "pam_deny.so");
      Service("trevalo-errormsg", TREVALO_BINARY_DIR "/testing/libtrevaloPamErrorMessage.so",
              "pam_permit.so");
      _made = true;
   }

   bool Made() const { return _made; }

private:
   void Service(const std::string& name, const std::string& auth, const std::string& account) {
      std::ofstream(_dir + "/pam.d/" + name) << "auth required " << auth << "\n"
                                             << "account required " << account << "\n";
   }

   static std::string ReadAll(const std::string& path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      std::string all = text.str();
      if (!all.empty() && all.back() != '\n') {
         all += '\n';
      }
      return all;
   }

   // The crypt(3) form of the password, from the openssl tool.
   static std::string Hash(const std::string& password) {
      std::string command = "openssl passwd -6 -salt trevalosalt '" + password + "'";
      FILE* pipe = popen(command.c_str(), "r");
      if (pipe == nullptr) {
         return "";
      }
      char line[512] = {};
      bool read = fgets(line, sizeof line, pipe) != nullptr;
      pclose(pipe);
      std::string hash = read ? line : "";
      while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
         hash.pop_back();
      }
      return hash.rfind("$6$", 0) == 0 ? hash : "";
   }

   std::string _dir;
   bool _made = false;
};

}  // namespace TrevaloTesting
