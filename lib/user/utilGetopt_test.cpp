#include <gtest/gtest.h>

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/user/userUtil.h"

namespace {

int flag = 0;

// Long options, short ones, one with both, a short-only record, a long one
// that sets a flag and one whose value is no character.
const struct option table[] = {
   {"alpha", no_argument, nullptr, 'a'},
   {"beta", required_argument, nullptr, 'b'},
   {"gamma", optional_argument, nullptr, 'c'},
   {nullptr, no_argument, nullptr, 'v'},
   {"delta", no_argument, &flag, 7},
   {"long-only", required_argument, nullptr, 300},
   {nullptr, 0, nullptr, 0},
};

// The same options written by hand for getopt_long.
const struct option longOptions[] = {
   {"alpha", no_argument, nullptr, 'a'},
   {"beta", required_argument, nullptr, 'b'},
   {"gamma", optional_argument, nullptr, 'c'},
   {"delta", no_argument, &flag, 7},
   {"long-only", required_argument, nullptr, 300},
   {nullptr, 0, nullptr, 0},
};

// Every call of one parse: its result and what getopt left behind, and the
// argument vector at the end (permuting moves the arguments).
std::vector<std::string> Parse(const std::vector<std::string>& arguments,
                               const std::function<int(int, char**)>& next) {
   std::vector<std::string> storage = arguments;
   std::vector<char*> argv;
   for (std::string& argument : storage) {
      argv.push_back(argument.data());
   }
   argv.push_back(nullptr);
   int argc = (int)arguments.size();
   optind = 0;  // a fresh start of the C library's parser
   opterr = 0;
   flag = 0;
   std::vector<std::string> trace;
   for (int i = 0; i < 50; i++) {
      int result = next(argc, argv.data());
      trace.push_back(std::to_string(result) + " optind=" + std::to_string(optind) +
                      " optarg=" + (optarg != nullptr ? optarg : "(null)") +
                      " optopt=" + std::to_string(optopt) + " flag=" + std::to_string(flag));
      if (result == -1) {
         break;
      }
   }
   for (int i = 0; i < argc; i++) {
      trace.push_back(argv[i]);
   }
   return trace;
}

TEST(UtilGetoptFromTable, GivesWhatGetoptLongGives) {
   const std::vector<std::vector<std::string>> commandLines = {
      {"prog"},
      {"prog", "-a", "file", "-bvalue", "-b", "next", "-c", "-cinline", "--gamma", "x"},
      {"prog", "--alpha", "--beta=3", "--beta", "4", "--gamma=5", "--delta", "--long-only", "z"},
      {"prog", "one", "-v", "two", "--", "-a", "three"},
      {"prog", "-z", "--nope", "-b"},
      {"prog", "--be", "6", "--al", "-av", "-", "last"},
      {"prog", "--long-only"},
   };
   const struct {
      UtilNonOptionMode mode;
      const char* shortOptions;
   } modes[] = {
      {UTIL_NONOPT_PERMUTE, "ab:c::v"},
      {UTIL_NONOPT_STOP, "+ab:c::v"},
      {UTIL_NONOPT_ALL, "-ab:c::v"},
   };
   for (const auto& m : modes) {
      for (const auto& line : commandLines) {
         std::vector<std::string> ours = Parse(line, [&](int argc, char** argv) {
            return Util_GetoptFromTable(argc, argv, table, m.mode);
         });
         std::vector<std::string> theirs = Parse(line, [&](int argc, char** argv) {
            return getopt_long(argc, argv, m.shortOptions, longOptions, nullptr);
         });
         EXPECT_EQ(theirs, ours) << "mode " << m.mode << ", " << line.size() << " arguments";
      }
   }
}

}  // namespace
