#include "trevalo/commandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/configDir/runProgram.h"

namespace Trevalo {
namespace {

// The probe parses its own command line as the tool does and prints what it
// took and what /proc/self/cmdline shows of it.
struct ProbeOutput {
   std::string parsed;
   std::string cmdline;
};

ProbeOutput RunProbe(const std::vector<std::string>& options) {
   std::vector<std::string> args = {TREVALO_BINARY_DIR "/trevaloCommandLineProbe"};
   args.insert(args.end(), options.begin(), options.end());
   TrevaloTesting::ChildResult result = TrevaloTesting::RunProgram(args);
   EXPECT_TRUE(result.Exited(0)) << result.err;
   ProbeOutput out;
   size_t split = result.out.find("\ncmdline=");
   out.parsed = result.out.substr(0, split);
   if (split != std::string::npos) {
      out.cmdline = result.out.substr(split + 9);
   }
   return out;
}

TEST(ParseCommandLine, ModesOptionsAndSkippedArguments) {
   struct Case {
      std::vector<std::string> options;
      const char* parsed;
   };
   const Case cases[] = {
       {{}, "mode=none i=(null) o=(null) D=(null) U=(null) P=(absent)"},
       // The last of -q and -x decides.
       {{"-q", "-x", "-o", "out"}, "mode=check i=(null) o=out D=(null) U=(null) P=(absent)"},
       {{"-x", "-q", "-o", "out"}, "mode=list i=(null) o=out D=(null) U=(null) P=(absent)"},
       // -f takes its argument and is ignored; an unknown option and an
       // operand are skipped.
       {{"-f", "-i", "-z", "-q", "operand", "-o", "out"},
        "mode=list i=(null) o=out D=(null) U=(null) P=(absent)"},
       // The last occurrence of an option wins; attached arguments count.
       {{"-x", "-i", "first", "-isecond", "-o", "out", "-D", "dsn", "-U", "sa"},
        "mode=check i=second o=out D=dsn U=sa P=(absent)"},
       // A missing argument is skipped like an unknown option.
       {{"-q", "-o"}, "mode=list i=(null) o=(null) D=(null) U=(null) P=(absent)"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(RunProbe(c.options).parsed, c.parsed) << testing::PrintToString(c.options);
   }
}

TEST(ParseCommandLine, PasswordIsKeptButWipedFromTheProcessList) {
   struct Case {
      std::vector<std::string> options;
      const char* parsed;
   };
   const Case cases[] = {
       {{"-q", "-P", "Secret-1", "-o", "out"},
        "mode=list i=(null) o=out D=(null) U=(null) P=Secret-1"},
       {{"-PSecret-2", "-q"}, "mode=list i=(null) o=(null) D=(null) U=(null) P=Secret-2"},
       // Every occurrence is wiped; the last one is used.
       {{"-P", "Secret-3", "-P", "Secret-4"},
        "mode=none i=(null) o=(null) D=(null) U=(null) P=Secret-4"},
   };
   for (const Case& c : cases) {
      ProbeOutput out = RunProbe(c.options);
      EXPECT_EQ(out.parsed, c.parsed);
      EXPECT_EQ(out.cmdline.find("Secret-"), std::string::npos) << out.cmdline;
      // The other arguments are still shown.
      EXPECT_NE(out.cmdline.find("-P"), std::string::npos) << out.cmdline;
   }
}

}  // namespace
}  // namespace Trevalo
