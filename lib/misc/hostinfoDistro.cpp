// The Linux distribution: its description from lsb_release or a
// distribution file, and the guest-style short name it gives.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/log/log.h"
#include "lib/misc/hostinfoInternal.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"

extern char** environ;

namespace {

// Runs the program with "-sd" and reads at most limit bytes of its output;
// no shell, no search of PATH. False when it cannot be started.
bool RunLsbRelease(const char* program, char* output, size_t limit, size_t* length) {
   int pipeFds[2];
   if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      return false;
   }
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
   posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
   char name[] = "lsb_release";
   char option[] = "-sd";
   char* argv[] = {name, option, nullptr};
   pid_t child;
   int error = posix_spawn(&child, program, &actions, nullptr, argv, environ);
   posix_spawn_file_actions_destroy(&actions);
   close(pipeFds[1]);
   if (error != 0) {
      close(pipeFds[0]);
      return false;
   }
   *length = 0;
   while (*length < limit) {
      ssize_t n = read(pipeFds[0], output + *length, limit - *length);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0 || memchr(output + *length, '\n', (size_t)n) != nullptr) {
         *length += n > 0 ? (size_t)n : 0;
         break;
      }
      *length += (size_t)n;
   }
   // Closing the pipe ends a child that has more to say.
   close(pipeFds[0]);
   int status;
   while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
   }
   return true;
}

bool Contains(const char* text, const char* part) {
   return strstr(text, part) != nullptr;
}

// Appends a value and a blank, cutting the value where the room ends.
void Append(char* description, size_t capacity, const char* text, size_t length) {
   size_t used = strlen(description);
   if (used + 2 > capacity) {
      return;
   }
   if (length > capacity - used - 2) {
      length = capacity - used - 2;
   }
   memcpy(description + used, text, length);
   description[used + length] = ' ';
   description[used + length + 1] = '\0';
}

}  // namespace

bool HostinfoLsbDescription(const char* program, char* description, size_t capacity) {
   // Enough to see whether the first line (with its quotes) fits.
   size_t limit = capacity + 3;
   char* output = (char*)UTIL_SAFE_MALLOC(limit + 1);
   size_t length = 0;
   if (!RunLsbRelease(program, output, limit, &length)) {
      Warning("Unable to get output of command \"%s\"\n", "lsb_release -sd");
      free(output);
      return false;
   }
   output[length] = '\0';
   char* line = output;
   char* end = strchr(line, '\n');
   if (end == nullptr && length == limit) {
      free(output);
      return false;  // the first line does not fit
   }
   if (end != nullptr) {
      *end = '\0';
   }
   if (*line == '"') {
      line++;
   }
   char* quote = strchr(line, '"');
   if (quote != nullptr) {
      *quote = '\0';
   }
   bool usable = *line != '\0' && strlen(line) < capacity;
   if (usable) {
      Str_Strcpy(description, line, capacity);
   }
   free(output);
   return usable;
}

bool HostinfoReadDistroFile(const char* path, char* text, size_t capacity) {
   static const char* const caller = "HostinfoReadDistroFile";
   int fd = Posix_Open(path, O_RDONLY, 0);
   if (fd < 0) {
      return false;
   }
   bool ok = false;
   struct stat st;
   if (fstat(fd, &st) < 0) {
      Warning("%s: could not stat the file %s: %d\n", caller, path, errno);
   } else if (st.st_size == 0) {
      Warning("%s: Cannot work with empty file.\n", caller);
   } else if ((uint64_t)st.st_size >= capacity) {
      Warning("%s: input buffer too small\n", caller);
   } else {
      ssize_t n = read(fd, text, (size_t)st.st_size);
      if (n != (ssize_t)st.st_size) {
         Warning("%s: could not read file %s: %d\n", caller, path, errno);
      } else {
         text[n] = '\0';
         ok = true;
      }
   }
   close(fd);
   return ok;
}

void HostinfoParseDistroText(const char* text, char* description, size_t capacity) {
   static const char* const keys[] = {"DISTRIB_ID=", "DISTRIB_RELEASE=", "DISTRIB_CODENAME=",
                                      "DISTRIB_DESCRIPTION="};
   // The last byte is the line end.
   size_t textLength = strlen(text);
   char* body = UTIL_SAFE_STRNDUP(text, textLength > 0 ? textLength - 1 : 0);
   description[0] = '\0';
   bool anyKey = false;
   for (const char* key : keys) {
      const char* at = strstr(body, key);
      if (at == nullptr) {
         continue;
      }
      anyKey = true;
      const char* value = at + strlen(key);
      size_t length;
      if (*value == '"') {
         value++;
         const char* quote = strchr(value, '"');
         length = quote != nullptr ? (size_t)(quote - value) : strlen(value);
      } else {
         // As "%s" reads it: blanks before the value skipped.
         value += strspn(value, " \t\n\r\v\f");
         length = strcspn(value, " \t\n\r\v\f");
      }
      Append(description, capacity, value, length);
   }
   if (!anyKey) {
      Str_Strcpy(description, body, capacity);
   }
   free(body);
}

bool HostinfoGetOSShortName(const char* description, const char* defaultName, char* shortName,
                            size_t capacity) {
   char* lower = Str_AsciiLower(UTIL_SAFE_STRDUP(description));
   char rhel[32];
   const char* name = nullptr;
   if (Contains(lower, "red hat") && Contains(lower, "enterprise")) {
      int release = 0;
      const char* at = strstr(lower, "release");
      if (at == nullptr || sscanf(at, "release %d", &release) != 1 || release <= 0) {
         Warning("%s: could not read Red Hat Enterprise release version\n",
                 "HostinfoGetOSShortName");
         name = "rhel";
      } else {
         Str_Sprintf(rhel, sizeof rhel, "rhel%d", release);
         name = rhel;
      }
   } else if (Contains(lower, "red hat")) {
      name = "redhat";
   } else if (Contains(lower, "opensuse")) {
      name = "opensuse";
   } else if (Contains(lower, "suse") && Contains(lower, "enterprise")) {
      if (Contains(lower, "server 11") || Contains(lower, "desktop 11")) {
         name = "sles11";
      } else if (Contains(lower, "server 10") || Contains(lower, "desktop 10")) {
         name = "sles10";
      } else {
         name = "sles";
      }
   } else if (Contains(lower, "suse") && Contains(lower, "sun")) {
      name = "sjds";
   } else if (Contains(lower, "suse") && Contains(lower, "novell")) {
      name = "nld9";
   } else if (Contains(lower, "suse")) {
      name = "suse";
   } else if (Contains(lower, "mandrake")) {
      name = "mandrake";
   } else if (Contains(lower, "turbolinux")) {
      name = "turbolinux";
   } else if (Contains(lower, "sun")) {
      name = "sjds";
   } else if (Contains(lower, "annvix")) {
      name = "Annvix";
   } else if (Contains(lower, "arch")) {
      name = "Arch";
   } else if (Contains(lower, "arklinux")) {
      name = "Arklinux";
   } else if (Contains(lower, "asianux server 3") || Contains(lower, "asianux client 3")) {
      name = "asianux3";
   } else if (Contains(lower, "asianux server 4") || Contains(lower, "asianux client 4")) {
      name = "asianux4";
   } else if (Contains(lower, "aurox")) {
      name = "Aurox";
   } else if (Contains(lower, "black cat")) {
      name = "BlackCat";
   } else if (Contains(lower, "cobalt")) {
      name = "Cobalt";
   } else if (StrUtil_StartsWith(lower, "centos")) {
      name = "centos";
   } else if (Contains(lower, "conectiva")) {
      name = "Conectiva";
   } else if (Contains(lower, "debian")) {
      if (Contains(lower, "4.0")) {
         name = "debian4";
      } else if (Contains(lower, "5.0")) {
         name = "debian5";
      } else if (Contains(lower, "6.0")) {
         name = "debian6";
      }
   } else if (StrUtil_StartsWith(lower, "enterprise linux") || StrUtil_StartsWith(lower, "oracle")) {
      name = "oraclelinux";
   } else if (Contains(lower, "fedora")) {
      name = "Fedora";
   } else if (Contains(lower, "gentoo")) {
      name = "Gentoo";
   } else if (Contains(lower, "immunix")) {
      name = "Immunix";
   } else if (Contains(lower, "linux-from-scratch")) {
      name = "Linux-From-Scratch";
   } else if (Contains(lower, "linux-ppc")) {
      name = "Linux-PPC";
   } else if (Contains(lower, "mandriva")) {
      name = "mandriva";
   } else if (Contains(lower, "mklinux")) {
      name = "MkLinux";
   } else if (Contains(lower, "pld")) {
      name = "PLD";
   } else if (Contains(lower, "slackware")) {
      name = "Slackware";
   } else if (Contains(lower, "sme server")) {
      name = "SMEServer";
   } else if (Contains(lower, "tiny sofa")) {
      name = "Tiny Sofa";
   } else if (Contains(lower, "ubuntu")) {
      name = "ubuntu";
   } else if (Contains(lower, "ultra penguin")) {
      name = "UltraPenguin";
   } else if (Contains(lower, "united linux")) {
      name = "UnitedLinux";
   } else if (Contains(lower, "va linux")) {
      name = "VALinux";
   } else if (Contains(lower, "yellow dog")) {
      name = "Yellow Dog";
   }
   free(lower);
   if (name == nullptr) {
      name = defaultName;
   }
   if (strlen(name) + 1 > capacity) {
      Warning("%s: Error: buffer too small\n", "HostinfoOSData");
      return false;
   }
   Str_Strcpy(shortName, name, capacity);
   return true;
}
