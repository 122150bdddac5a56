/*
 * Checks the host layer against independent sources on the running machine, such as uname, /proc,
 * /sys and shell commands, and its parsers against tables of input and expected output. Tests of
 * log output share one vector: they clear it, install the collector, make the calls, remove the
 * collector and only then compare. Tests that need files or scripts use a fixture that writes them
 * into a temporary directory. The process reset runs in a forked child that reports through its
 * exit status, so the test program keeps its own descriptors, signals and timers.
 */
#include "lib/misc/hostinfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/log/log.h"
#include "lib/misc/hostinfoInternal.h"
#include "lib/misc/id.h"
#include "testing/tempDir.h"

namespace {

// Lines stay here from one test to the next, so a test clears it before it starts collecting.
std::vector<std::string> logged;

// The number passed with a line is ignored, so the expectations cover the text alone.
void Collect(int, const char* line) {
   logged.emplace_back(line);
}

// The first line a command prints, without its line end.
std::string FirstLineOf(const std::string& command) {
   FILE* pipe = popen(command.c_str(), "r");
   EXPECT_NE(nullptr, pipe);
   char line[1024] = "";
   // A command without output gives an empty string. A line of more than 1023 characters is cut
   // there.
   if (fgets(line, sizeof line, pipe) == nullptr) {
      line[0] = '\0';
   }
   pclose(pipe);
   std::string out(line);
   // A cut line, or a last line without a line end, has nothing to strip.
   if (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

// A file that cannot be opened gives an empty string, which the callers below treat as a missing
// source.
std::string ReadFile(const std::string& path) {
   std::ifstream in(path);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

// The fixture has the same name as the helper it holds, so the helper is written with its
// namespace.
class TempDir : public testing::Test {
protected:
   // A fatal failure here keeps the test body from running; with an empty _dir, Write would create
   // its files in the root directory.
   void SetUp() override { ASSERT_FALSE(_dir.empty()); }
   std::string Write(const std::string& name, const std::string& text, mode_t mode = 0644) {
      std::string path = _dir + "/" + name;
      // The unnamed stream is destroyed at the end of this statement, which closes the file. Linux
      // refuses to execute a file that is still open for writing, so the scripts depend on this.
      std::ofstream(path) << text;
      // A newly created file has no execute permission, and the umask may take away more, so the
      // mode is set explicitly.
      chmod(path.c_str(), mode);
      return path;
   }

   // _temp must stay declared before _dir: members are initialised in the order of declaration,
   // and _dir reads its path from _temp.
   TrevaloTesting::TempDir _temp;
   std::string _dir = _temp.Path();
};

TEST(Hostinfo, TimerIsMonotonic) {
   uint64_t previous = Hostinfo_SystemTimerNS();
   for (int i = 0; i < 1000; i++) {
      uint64_t now = Hostinfo_SystemTimerNS();
      // Equal readings are allowed, since two calls may see the same clock value.
      ASSERT_GE(now, previous);
      previous = now;
   }
   // The timer is the monotonic clock: a read between two of its reads lies
   // between them.
   auto monotonic = [] {
      // Uses the same clock and the same conversion as the timer, so the readings can be compared
      // directly.
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
   };
   uint64_t before = monotonic();
   uint64_t timer = Hostinfo_SystemTimerNS();
   uint64_t after = monotonic();
   EXPECT_LE(previous, before);
   EXPECT_LE(before, timer);
   EXPECT_LE(timer, after);
}

TEST(Hostinfo, WallClockFallbackNeverRunsBackwards) {
   // With all fields zero, the first step returns the wall time itself.
   HostinfoFallbackTimer timer = {0, 0, 0};
   const uint64_t start = 1700000000000000;  // microseconds
   struct Step {
      uint64_t wall;
      uint64_t expected;
   } steps[] = {
      {start, start},
      {start + 500, start + 500},
      {start - 10000000, start + 501},  // stepped back 10 s: last + 1
      {start - 10000000 + 2000, start + 2501},  // then advances with the wall clock
      {start - 20000000, start + 2502},  // and again
      {start + 7000000, start + 27002502},
   };
   // The steps share one state, so their order matters. At the third step the wall time is below
   // last = start + 500, so base becomes that wall time and offset becomes start + 501. The fourth
   // reads 2000 more than base and gives start + 2501. The last one is 27000000 past the base of
   // the fifth, whose offset is start + 2502, which gives start + 27002502.
   for (const Step& step : steps) {
      // The table is in microseconds, the result in nanoseconds.
      EXPECT_EQ(step.expected * 1000, HostinfoFallbackTimerStep(&timer, step.wall));
   }
   // A wall time of 0 returns 0 at once and must leave the state alone, or the next real reading
   // would be compared with a wrong last value.
   HostinfoFallbackTimer before = timer;
   EXPECT_EQ(0u, HostinfoFallbackTimerStep(&timer, 0));
   EXPECT_EQ(before.last, timer.last);
}

TEST(Hostinfo, ModulePaths) {
   char self[4096];
   // readlink does not terminate the text, so one byte is held back for the terminator added
   // below.
   ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
   ASSERT_GT(n, 0);
   self[n] = '\0';
   // Value 0 takes the path through the root switch and 1 does not; both must name the same file.
   for (uint32_t privilege : {0u, 1u}) {
      char* path = Hostinfo_GetModulePath(privilege);
      EXPECT_STREQ(self, path);
      free(path);
   }

   logged.clear();
   Log_SetOutputFunction(Collect);
   EXPECT_EQ(nullptr, Hostinfo_GetModulePath(2));
   // The collector is removed before the assertions, because a failed ASSERT leaves the test at
   // once and would leave it installed.
   Log_SetOutputFunction(nullptr);
   ASSERT_EQ(1u, logged.size());
   EXPECT_EQ("Hostinfo_GetModulePath: invalid privilege parameter\n", logged[0]);

   char* module = Hostinfo_GetModulePathOfAddress((void*)&Hostinfo_GetModulePath);
   ASSERT_NE(nullptr, module);
   char* resolved = realpath(module, nullptr);  // the loader names the program as started
   EXPECT_STREQ(self, resolved);
   free(resolved);
   free(module);
   // An address in the C library must lead to the library's file and not to the program.
   module = Hostinfo_GetModulePathOfAddress((void*)&gethostid);
   ASSERT_NE(nullptr, module);
   EXPECT_NE(nullptr, strstr(module, "libc"));
   free(module);
}

TEST(Hostinfo, Bitness) {
   std::string machine = FirstLineOf("uname -m");
   EXPECT_EQ(machine.find("x86_64") != std::string::npos ? 64 : 32,
             Hostinfo_GetSystemBitness());
}

TEST(Hostinfo, ResetProcessStateKeepsOnlyTheListedDescriptors) {
   pid_t child = fork();
   if (child == 0) {
      // dup returns the lowest free descriptor, so once it returns 9 or more, all of 0 to 9 are
      // open.
      while (dup(0) < 9) {
      }
      signal(SIGUSR1, SIG_IGN);
      // The first expiry is 100 seconds away, so no SIGALRM can end the child before the reset
      // disarms the timer.
      struct itimerval timer = {{1, 0}, {100, 0}};
      setitimer(ITIMER_REAL, &timer, nullptr);
      const int keep[] = {5};
      Hostinfo_ResetProcessState(keep, 1);
      int wrong = 0;
      for (int fd = 0; fd <= 9; fd++) {
         bool open = fcntl(fd, F_GETFD) != -1;
         // Adds 1 for a descriptor whose state differs from the expected one: 0, 1, 2 and 5 open,
         // the others closed.
         wrong += open != (fd <= 2 || fd == 5);
      }
      struct sigaction action;
      sigaction(SIGUSR1, nullptr, &action);
      wrong += action.sa_handler != SIG_DFL;
      getitimer(ITIMER_REAL, &timer);
      wrong += timer.it_value.tv_sec != 0 || timer.it_interval.tv_sec != 0;
      // _exit skips the exit handlers and buffered output copied from the parent. The count is at
      // most 12, so it fits into an exit status, and 0 means that all checks held.
      _exit(wrong);
   }
   int status = 0;
   waitpid(child, &status, 0);
   // A child ended by a signal has no exit status to compare, so this is checked first.
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(Hostinfo, ProcessExists) {
   EXPECT_EQ(1, ProcessExists(getpid()));
   EXPECT_EQ(1, ProcessExists(1));  // another user's (or root's own) process
   pid_t child = fork();
   if (child == 0) {
      _exit(0);
   }
   // The child must be reaped before the check: until then it remains as a zombie, and kill still
   // finds it.
   waitpid(child, nullptr, 0);
   EXPECT_EQ(0, ProcessExists(child));
}

TEST(Hostinfo, SuperUserSwitch) {
   uid_t euid = geteuid();
   // The former id is returned whether or not the switch to root is granted, so the test also
   // holds for an ordinary user.
   uid_t previous = Id_BeginSuperUser();
   if (euid == 0) {
      EXPECT_EQ((uid_t)-1, previous);
   } else {
      EXPECT_EQ(euid, previous);
   }
   Id_EndSuperUser(previous);
   EXPECT_EQ(euid, geteuid());
   // The marker for "was already root" must change nothing.
   Id_EndSuperUser((uid_t)-1);
   EXPECT_EQ(euid, geteuid());
   // -1 leaves an id as it is, and setting the effective group to its present value needs no
   // privilege.
   EXPECT_EQ(0, Id_SetRESGid((gid_t)-1, getegid(), (gid_t)-1));
}

TEST(Hostinfo, KernelVersionParsing) {
   // Numbers that the release text leaves out are expected as 0, so "5" stands for 5.0.0.0.
   struct Case {
      const char* release;
      bool ok;
      int numbers[4];
   } cases[] = {
      {"3.10.0-862.el7.x86_64", true, {3, 10, 0, 862}},
      {"2.6.18-194.el5", true, {2, 6, 18, 194}},
      {"2.4.21", true, {2, 4, 21, 0}},
      {"6.1.0-13-amd64", true, {6, 1, 0, 13}},
      {"5", true, {5, 0, 0, 0}},
      {"linux", false, {0, 0, 0, 0}},
   };
   for (const Case& c : cases) {
      HostinfoOSVersion version;
      EXPECT_EQ(c.ok, HostinfoParseOSVersion(c.release, &version)) << c.release;
      // The numbers are compared only where parsing should succeed; a refused text puts no demand
      // on them.
      for (int i = 0; c.ok && i < 4; i++) {
         EXPECT_EQ(c.numbers[i], version.numbers[i]) << c.release << " " << i;
      }
   }
   // The rows lie on both sides of the borders: 2.6 and later share one name, 2.4 and 2.5 another,
   // and older kernels a third.
   struct Names {
      int major;
      int minor;
      const char* shortName;
   } names[] = {
      {3, 10, "other26xlinux"}, {2, 6, "other26xlinux"}, {2, 4, "other24xlinux"},
      {2, 5, "other24xlinux"},  {2, 2, "otherlinux"},    {1, 9, "otherlinux"},
   };
   for (const Names& n : names) {
      const char* description;
      const char* shortName;
      HostinfoDefaultLinuxNames(n.major, n.minor, &description, &shortName);
      EXPECT_STREQ(n.shortName, shortName) << n.major << "." << n.minor;
   }
}

TEST(Hostinfo, ShortNamesOfDescriptions) {
   // Many descriptions contain the words of several rules, so the table also fixes which rule
   // wins: "SUSE Linux Enterprise Server 11" must give sles11 and not the general suse.
   struct Case {
      const char* description;
      const char* shortName;
   } cases[] = {
      {"Red Hat Enterprise Linux Server release 5.5 (Tikanga)", "rhel5"},
      {"Red Hat Enterprise Linux", "rhel"},
      {"Red Hat Linux release 9", "redhat"},
      {"openSUSE 11.1", "opensuse"},
      {"SUSE Linux Enterprise Server 11 (x86_64)", "sles11"},
      {"SUSE Linux Enterprise Desktop 10", "sles10"},
      {"SUSE Linux Enterprise", "sles"},
      {"SuSE for Sun", "sjds"},  // both "suse" and "sun"
      {"Novell SUSE Desktop", "nld9"},
      {"SuSE Linux 9.3", "suse"},
      {"CentOS release 6.4 (Final)", "centos"},
      {"The CentOS Project", "default"},  // the prefix rule does not match
      {"Debian GNU/Linux 5.0.4", "debian5"},
      {"Debian GNU/Linux 12 (bookworm)", "default"},
      {"Ubuntu 22.04.3 LTS", "ubuntu"},
      {"Fedora release 38", "Fedora"},
      {"Oracle Linux Server 8", "oraclelinux"},
      {"Enterprise Linux Enterprise Linux Server release 5", "oraclelinux"},
      {"Arch Linux", "Arch"},
      {"Asianux Server 3 (Quartet)", "asianux3"},
      {"Gentoo Base System release 2.14", "Gentoo"},
      {"Yellow Dog Linux 6.2", "Yellow Dog"},
      {"Something else", "default"},
   };
   logged.clear();
   Log_SetOutputFunction(Collect);
   for (const Case& c : cases) {
      char shortName[128];
      // The fallback name is passed as "default", which makes it visible when no rule has matched.
      ASSERT_TRUE(HostinfoGetOSShortName(c.description, "default", shortName, sizeof shortName));
      EXPECT_STREQ(c.shortName, shortName) << c.description;
   }
   Log_SetOutputFunction(nullptr);
   // Only the Red Hat Enterprise row without a release number logs a line; the SUSE Enterprise row
   // without one stays silent.
   ASSERT_EQ(1u, logged.size());
   EXPECT_EQ("HostinfoGetOSShortName: could not read Red Hat Enterprise release version\n",
             logged[0]);
}

TEST(Hostinfo, DistroFileTexts) {
   // Values of the DISTRIB_ keys come out in a fixed order, not that of the file, without quotes
   // and each followed by a blank; hence the blank at the end. Text without such keys is copied
   // without its line end.
   struct Case {
      const char* text;
      const char* description;
   } cases[] = {
      {"DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"
       "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\n",
       "Ubuntu 22.04 jammy Ubuntu 22.04.3 LTS "},
      {"DISTRIB_DESCRIPTION=\"Ubuntu 9.04\"\nDISTRIB_ID=Ubuntu\n", "Ubuntu Ubuntu 9.04 "},
      {"CentOS release 6.4 (Final)\n", "CentOS release 6.4 (Final)"},
      {"12.11\n", "12.11"},
   };
   for (const Case& c : cases) {
      char description[255];
      HostinfoParseDistroText(c.text, description, sizeof description);
      EXPECT_STREQ(c.description, description);
   }
}

TEST_F(TempDir, DistroFilesAreReadWholeOrRefused) {
   char text[255];
   logged.clear();
   Log_SetOutputFunction(Collect);
   EXPECT_FALSE(HostinfoReadDistroFile((_dir + "/missing").c_str(), text, sizeof text));
   EXPECT_FALSE(HostinfoReadDistroFile(Write("empty", "").c_str(), text, sizeof text));
   // The buffer holds 255 bytes including the terminator, so 255 characters are refused and 254
   // are the longest text that fits.
   EXPECT_FALSE(HostinfoReadDistroFile(Write("big", std::string(255, 'x')).c_str(), text,
                                       sizeof text));
   EXPECT_TRUE(HostinfoReadDistroFile(Write("fits", std::string(254, 'x')).c_str(), text,
                                      sizeof text));
   EXPECT_EQ(254u, strlen(text));
   Log_SetOutputFunction(nullptr);
   std::vector<std::string> expected = {
      "HostinfoReadDistroFile: Cannot work with empty file.\n",
      "HostinfoReadDistroFile: input buffer too small\n",
   };
   // Comparing the whole list also shows that the successful read logged nothing.
   EXPECT_EQ(expected, logged);  // a missing file is skipped silently
}

TEST_F(TempDir, LsbReleaseIsRunWithoutAShell) {
   char description[255];
   // The script fails unless its first argument is -sd, so this also checks the argument. Its
   // quotes and its second line must not reach the description.
   std::string quoted = Write("quoted",
                              "#!/bin/sh\n[ \"$1\" = -sd ] || exit 1\n"
                              "echo '\"Red Hat Enterprise Linux Server release 5.5 (Tikanga)\"'\n"
                              "echo second line\n",
                              0755);
   ASSERT_TRUE(HostinfoLsbDescription(quoted.c_str(), description, sizeof description));
   EXPECT_STREQ("Red Hat Enterprise Linux Server release 5.5 (Tikanga)", description);

   std::string plain = Write("plain", "#!/bin/sh\necho 'Debian GNU/Linux 12 (bookworm)'\n", 0755);
   ASSERT_TRUE(HostinfoLsbDescription(plain.c_str(), description, sizeof description));
   EXPECT_STREQ("Debian GNU/Linux 12 (bookworm)", description);

   // Output that does not fit, or none, leaves it to the distribution files.
   std::string endless = Write("endless", "#!/bin/sh\nexec yes abcdefghij\n", 0755);
   // 300 characters exceed the 254 that fit.
   std::string longLine = Write("long", "#!/bin/sh\nhead -c 300 /dev/zero | tr '\\0' x\n", 0755);
   std::string silent = Write("silent", "#!/bin/sh\nexit 0\n", 0755);
   // The line end that echo adds is not stored, so 254 characters before it still fit.
   std::string fits = Write("fits", "#!/bin/sh\nhead -c 254 /dev/zero | tr '\\0' y; echo\n", 0755);
   EXPECT_FALSE(HostinfoLsbDescription(longLine.c_str(), description, sizeof description));
   EXPECT_FALSE(HostinfoLsbDescription(silent.c_str(), description, sizeof description));
   // The command never stops by itself, so the call can return only if it leaves off reading after
   // the first line.
   EXPECT_TRUE(HostinfoLsbDescription(endless.c_str(), description, sizeof description));
   EXPECT_STREQ("abcdefghij", description);
   EXPECT_TRUE(HostinfoLsbDescription(fits.c_str(), description, sizeof description));
   EXPECT_EQ(254u, strlen(description));

   logged.clear();
   Log_SetOutputFunction(Collect);
   EXPECT_FALSE(HostinfoLsbDescription((_dir + "/missing").c_str(), description,
                                       sizeof description));
   // A name without a slash is not looked up on PATH.
   EXPECT_FALSE(HostinfoLsbDescription("sh", description, sizeof description));
   Log_SetOutputFunction(nullptr);
   ASSERT_EQ(2u, logged.size());
   // The message shows a fixed command text and not the path that was tried.
   EXPECT_EQ("Unable to get output of command \"lsb_release -sd\"\n", logged[0]);
}

// On this machine: uname gives the kernel, lsb_release (or the Debian
// version file) the distribution.
TEST(Hostinfo, OSNameAgreesWithUnameAndTheDistribution) {
   std::string system = FirstLineOf("uname -s");
   std::string release = FirstLineOf("uname -r");
   char* name = Hostinfo_GetOSName();
   ASSERT_NE(nullptr, name);
   std::string full(name);
   free(name);
   std::string prefix = system + " " + release + " ";
   // This must be fatal: the substr below throws when the name is shorter than the prefix.
   ASSERT_EQ(prefix, full.substr(0, prefix.size()));
   std::string description = full.substr(prefix.size());

   std::string expected;
   // The sources are tried in the order the library is expected to use: the command first, the
   // Debian file when it yields nothing.
   if (access("/usr/bin/lsb_release", X_OK) == 0) {
      expected = FirstLineOf("/usr/bin/lsb_release -sd 2>/dev/null");
      if (!expected.empty() && expected[0] == '"') {
         // For "ab" in quotes the second quote is at index 3, so two characters are taken from
         // index 1 and both quotes drop out.
         expected = expected.substr(1, expected.find('"', 1) - 1);
      }
   }
   std::string debianVersion = ReadFile("/etc/debian_version");
   if (expected.empty()) {
      // Cuts the line end. For an empty text, size() - 1 wraps to the largest value and the result
      // stays empty.
      expected = debianVersion.substr(0, debianVersion.size() - 1);
   }
   EXPECT_EQ(expected, description);
   if (!debianVersion.empty()) {
      // Both sources name the same major release.
      std::string major = debianVersion.substr(0, debianVersion.find('.'));
      // A file text of 12.11 gives 12, which the description must contain.
      EXPECT_NE(std::string::npos, description.find(major)) << description;
      char fromFile[255];
      ASSERT_TRUE(HostinfoReadDistroFile("/etc/debian_version", fromFile, sizeof fromFile));
      char parsed[255];
      HostinfoParseDistroText(fromFile, parsed, sizeof parsed);
      EXPECT_EQ(debianVersion.substr(0, debianVersion.size() - 1), parsed);
   }

   HostinfoOSVersion version;
   ASSERT_TRUE(HostinfoParseOSVersion(release.c_str(), &version));
   for (unsigned i = 0; i < 4; i++) {
      EXPECT_EQ(version.numbers[i], Hostinfo_OSVersion(i));
   }
   // Only indexes 0 to 3 name a number; the one after them gives 0.
   EXPECT_EQ(0, Hostinfo_OSVersion(4));

   // The Hostinfo_GetOSName call above has to leave its results in the cache.
   EXPECT_EQ(1, HostinfoOSNameCacheValid.load());
   EXPECT_EQ(full, HostinfoCachedOSFullName);
   char shortName[128];
   const char* defaultDescription;
   const char* defaultShortName;
   // Rebuilds the short name from its parts: the kernel version selects the fallback, the
   // description the name, and a 64-bit kernel adds the suffix.
   HostinfoDefaultLinuxNames(version.numbers[0], version.numbers[1], &defaultDescription,
                             &defaultShortName);
   ASSERT_TRUE(HostinfoGetOSShortName(description.c_str(), defaultShortName, shortName,
                                      sizeof shortName));
   std::string expectedShort(shortName);
   if (Hostinfo_GetSystemBitness() == 64) {
      expectedShort += "-64";
   }
   EXPECT_EQ(expectedShort, HostinfoCachedOSName);
}

TEST(Hostinfo, HostNameAgreesWithHostname) {
   char* name = Hostinfo_HostName();
   ASSERT_NE(nullptr, name);
   std::string ours(name);
   free(name);
   std::string shortName = FirstLineOf("hostname");
   std::string fullName = FirstLineOf("hostname -f 2>/dev/null");
   // The host may be configured with a short or a full name, so either is accepted, as is the
   // short name followed by any domain. rfind with position 0 tests for a prefix.
   EXPECT_TRUE(ours == shortName || ours == fullName || ours.rfind(shortName + ".", 0) == 0)
      << ours << " vs " << shortName << " / " << fullName;
}

TEST(Hostinfo, MachineIdentity) {
   // The hash starts at 5381, multiplies by 33 and adds the character: 5381 * 33 + 97 = 177670. An
   // empty name leaves the start value.
   EXPECT_EQ(177670u, HostinfoHostNameHash("a"));
   EXPECT_EQ(5381u, HostinfoHostNameHash(""));

   uint32_t hash = 0;
   uint64_t hardware = 0;
   Hostinfo_MachineID(&hash, &hardware);
   char* name = Hostinfo_HostName();
   EXPECT_EQ(HostinfoHostNameHash(name), hash);
   free(name);

   // The address of the first of eth0 .. eth7, as the kernel shows it.
   uint64_t expected = 0;
   for (int i = 0; i < 8; i++) {
      std::string address = ReadFile("/sys/class/net/eth" + std::to_string(i) + "/address");
      unsigned b[6];
      if (sscanf(address.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4],
                 &b[5]) == 6) {
         for (int k = 0; k < 6; k++) {
            // The first byte of the address becomes the lowest: 00:11:22:33:44:55 gives
            // 0x554433221100. Without any such interface the expected value stays 0.
            expected |= (uint64_t)b[k] << (8 * k);
         }
         break;
      }
   }
   EXPECT_EQ(expected, hardware);
   // Starting from 1 shows that the second call writes both results too.
   uint32_t again = 1;
   uint64_t hardwareAgain = 1;
   Hostinfo_MachineID(&again, &hardwareAgain);
   EXPECT_EQ(hash, again);
   EXPECT_EQ(hardware, hardwareAgain);
}

TEST(Hostinfo, CpuidAgreesWithProcCpuinfo) {
   HostinfoCpuIdInfo info;
   ASSERT_TRUE(Hostinfo_GetCpuid(&info));
   std::ifstream cpuinfo("/proc/cpuinfo");
   std::string line;
   std::string vendor;
   int family = -1;
   int model = -1;
   int stepping = -1;
   // Stops at the first flags line, so only the first processor's entry is read.
   while (std::getline(cpuinfo, line) && line.find("flags") != 0) {
      // Skips the colon and the blank after it.
      auto value = [&line] { return line.substr(line.find(':') + 2); };
      if (line.rfind("vendor_id", 0) == 0) {
         vendor = value();
      } else if (line.rfind("cpu family", 0) == 0) {
         family = atoi(value().c_str());
      } else if (line.rfind("model\t", 0) == 0) {
         // The tab in the pattern keeps the "model name" line from matching.
         model = atoi(value().c_str());
      } else if (line.rfind("stepping", 0) == 0) {
         stepping = atoi(value().c_str());
      }
   }
   EXPECT_EQ(vendor == "GenuineIntel" ? 2 : vendor == "AuthenticAMD" ? 3 : 0, info.vendor);
   // The record holds the base fields; the kernel adds the extended ones.
   EXPECT_EQ(family < 15 ? family : 15, info.family);
   // Only the low four bits are kept: a kernel model of 85, which is 0x55, is recorded as 5.
   EXPECT_EQ(model & 0xF, info.model);
   EXPECT_EQ(stepping, info.stepping);
   EXPECT_EQ(info.version & 0xF, info.stepping);
}

TEST(Hostinfo, HostType) {
   struct Case {
      const char* osType;
      int type;
   } cases[] = {
      {"Kelvo64", 4}, {"UserRealm/Kelvo64", 3}, {"Kelvo", 2}, {"UserRealm/Kelvo", 1},
      {"Linux", 0},   {"Kelvo6", 0},            {"kelvo", 0}, {"", 0},
   };
   // The match is exact and depends on case: "Kelvo6" and "kelvo" both give 0.
   for (const Case& c : cases) {
      EXPECT_EQ(c.type, HostTypeOfOSType(c.osType)) << c.osType;
   }
   EXPECT_EQ("Linux", ReadFile("/proc/sys/kernel/ostype").substr(0, 5));
   EXPECT_EQ(0, HostType_KelvoType());
   EXPECT_FALSE(HostType_OSIsKelvo());
   EXPECT_FALSE(HostType_OSIsPureKelvo());
}

TEST(Hostinfo, ConcurrentFirstCallsAgree) {
   std::vector<std::thread> threads;
   // Sized before the threads start, so each thread writes its own element without a lock and
   // nothing is reallocated under it.
   std::vector<std::string> names(6);
   std::vector<uint64_t> ids(6);
   for (int t = 0; t < 6; t++) {
      // t is captured by value, because the loop changes it while the threads run.
      threads.emplace_back([t, &names, &ids] {
         char* name = Hostinfo_GetOSName();
         names[t] = name != nullptr ? name : "";
         free(name);
         uint32_t hash;
         uint64_t hardware;
         Hostinfo_MachineID(&hash, &hardware);
         // Folds the numeric results into one value, so a single comparison per thread covers
         // them.
         ids[t] = hash ^ hardware ^ (uint64_t)Hostinfo_OSVersion(0) ^
                  (uint64_t)HostType_KelvoType();
         Hostinfo_SystemTimerNS();
      });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   for (int t = 1; t < 6; t++) {
      EXPECT_EQ(names[0], names[t]);
      EXPECT_EQ(ids[0], ids[t]);
   }
   // A null name was recorded as an empty text, so this catches the case where all threads agree
   // on a failure.
   EXPECT_FALSE(names[0].empty());
}

}  // namespace
