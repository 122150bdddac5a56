#include "lib/misc/msgFmt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/misc/msgList.h"

namespace {

struct Captured {
   bool ok = false;
   std::vector<MsgFmtArg> args;
   std::string error;
};

Captured Capture(const char* format, ...) {
   va_list va;
   va_start(va, format);
   MsgFmtArg* args = nullptr;
   int count = -1;
   char* error = nullptr;
   Captured out;
   out.ok = MsgFmt_GetArgs(format, va, &args, &count, &error);
   va_end(va);
   if (out.ok) {
      out.args.assign(args, args + count);
      // The caller of the test frees through Free below.
      free(args);
   } else {
      out.error = error;
      free(error);
   }
   return out;
}

// Frees the texts that Capture left in the copied records.
void Free(Captured& captured) {
   MsgFmtArg* array = (MsgFmtArg*)malloc(sizeof(MsgFmtArg) * (captured.args.size() + 1));
   std::copy(captured.args.begin(), captured.args.end(), array);
   MsgFmt_FreeArgs(array, (int)captured.args.size());
   captured.args.clear();
}

std::string Format(const char* format, const std::vector<MsgFmtArg>& args) {
   char* text = MsgFmt_Asprintf(nullptr, format, args.data(), (int)args.size());
   if (text == nullptr) {
      return "<null>";
   }
   std::string out = text;
   free(text);
   return out;
}

TEST(MsgFmt, PositionsAreFetchedInOrderAndPrintedAsWritten) {
   Captured c = Capture("%2$s is %1$d", 42, "answer");
   ASSERT_TRUE(c.ok);
   ASSERT_EQ(2u, c.args.size());
   EXPECT_EQ(MFA_INT32, c.args[0].type);
   EXPECT_EQ(42, c.args[0].v.signed32);
   EXPECT_EQ(MFA_STRING, c.args[1].type);
   EXPECT_STREQ("answer", c.args[1].v.string8char);
   EXPECT_EQ("answer is 42", Format("%2$s is %1$d", c.args));
   Free(c);
}

TEST(MsgFmt, FormatErrorsAreReportedAsTexts) {
   struct Case {
      const char* format;
      std::string error;
   };
   const std::vector<Case> cases = {
      {"%s %1$d", "MsgFmt_GetArgs: error in format string"},
      {"%2$d", "MsgFmt_GetArgs: gap in arguments at position 1"},
      {"%1$d %1$s",
       "MsgFmtGetArg1: incompatible specifiers for argument 1, old type 1, new type 6, pos "
       "\"1\", type \"s\""},
      {"%Lf", "MsgFmtGetArg1: %Lf not supported, pos \"1\", type \"Lf\""},
      {"%n", "MsgFmtGetArg1: %n not supported, pos \"1\", type \"n\""},
      {"%99999999999$d",
       "MsgFmtGetArg1: bad specifier, status -2, pos \"99999999999\", type \"d\""},
      {"%0$d", "MsgFmt_GetArgs: error in format string"},
      {"open %", "MsgFmt_GetArgs: error in format string"},
      {"%y", "MsgFmt_GetArgs: error in format string"},
   };
   for (const Case& c : cases) {
      Captured captured = Capture(c.format, 1, "x");
      EXPECT_FALSE(captured.ok) << c.format;
      EXPECT_EQ(c.error, captured.error) << c.format;
   }
}

TEST(MsgFmt, KindsFollowConversionAndLength) {
   Captured c = Capture("%lf %I64d %lld %hd %p %.3s %ls %zu %c", 1.5, (int64_t)1 << 40,
                        (long long)-7, 3, (void*)0x1234, "abcdef", L"wide", (size_t)9, 'q');
   ASSERT_TRUE(c.ok);
   std::vector<int> kinds;
   for (const MsgFmtArg& arg : c.args) kinds.push_back(arg.type);
   EXPECT_EQ((std::vector<int>{MFA_DOUBLE, MFA_INT64, MFA_INT64, MFA_INT32, MFA_POINTER,
                               MFA_STRING, MFA_WSTRING, MFA_INT64, MFA_INT32}),
             kinds);
   EXPECT_STREQ("abc", c.args[5].v.string8char);
   EXPECT_EQ("1.500000 1099511627776 -7 3 1234 abc wide 9 q",
             Format("%lf %I64d %lld %hd %p %.3s %ls %zu %c", c.args));
   Free(c);
}

TEST(MsgFmt, ErrnoTextsAreRecognised) {
   const char* text = Err_Errno2String(ENOENT);
   Captured c = Capture("%s", text);
   ASSERT_TRUE(c.ok);
   EXPECT_EQ(MFA_ERRNO_STRING, c.args[0].type);
   EXPECT_EQ(MSGFMT_ERROR_POSIX, c.args[0].e.type);
   EXPECT_EQ(ENOENT, c.args[0].e.number);
   Free(c);
}

TEST(MsgFmt, PercentLiteralsAndMismatchedRecords) {
   Captured c = Capture("100%%");
   ASSERT_TRUE(c.ok);
   EXPECT_TRUE(c.args.empty());
   EXPECT_EQ("100%", Format("100%%", c.args));

   Captured n = Capture("%d %s %s", 5, nullptr, "@&!*@*@(msg.inner)Inner text");
   ASSERT_TRUE(n.ok);
   EXPECT_EQ("5 (null) Inner text", Format("%d %s %s", n.args));
   // A record must fit its conversion; a missing position fails too.
   EXPECT_EQ("<null>", Format("%s", n.args));
   EXPECT_EQ("<null>", Format("%lld", n.args));
   EXPECT_EQ("5", Format("%ld", n.args));  // l takes a 32-bit value as well
   EXPECT_EQ("<null>", Format("%4$d", n.args));
   EXPECT_EQ("<null>", Format("%n", n.args));
   EXPECT_EQ("a", Format("%a", n.args));  // a prints itself
   Free(n);
}

TEST(MsgFmt, CopyIsDeep) {
   Captured c = Capture("%s %d", "text", 3);
   ASSERT_TRUE(c.ok);
   MsgFmtArg* copy = MsgFmt_CopyArgs(c.args.data(), (int)c.args.size());
   ASSERT_NE(nullptr, copy);
   EXPECT_NE(copy[0].v.string8char, c.args[0].v.string8char);
   EXPECT_STREQ("text", copy[0].v.string8char);
   EXPECT_EQ(3, copy[1].v.signed32);
   MsgFmt_FreeArgs(copy, 2);
   Free(c);
}

std::vector<std::string> logged;
void Collect(int, const char* line) { logged.emplace_back(line); }

TEST(MsgList, NewestFirstLiteralTextsAndLogging) {
   Log_SetOutputFunction(Collect);
   MsgList* list = nullptr;
   MsgList_Append(&list, "@&!*@*@(msg.first)A %d", 1);
   MsgList_Append(&list, "@&!*@*@(msg.second)B %s", "two");
   MsgList_AppendStr(&list, "disk full");
   MsgList_AppendStr(&list, "@&!*@*@(msg.raw)Not parsed %d\n");
   ASSERT_NE(nullptr, list);
   EXPECT_STREQ("msg.raw", list->id);
   EXPECT_EQ(0, list->numArgs);
   EXPECT_STREQ("msg.literal", list->next->id);
   EXPECT_STREQ("msg.second", list->next->next->id);
   EXPECT_STREQ("msg.first", list->next->next->next->id);

   logged.clear();
   MsgList_Log(list);
   EXPECT_EQ((std::vector<std::string>{"[msg.raw] Not parsed %d\n", "[msg.literal] disk full\n",
                                       "[msg.second] B two\n", "[msg.first] A 1\n"}),
             logged);
   MsgList_Free(list);

   MsgList_Append(nullptr, "@&!*@*@(msg.nowhere)ignored %d", 1);  // no head: nothing
   Log_SetOutputFunction(nullptr);
}

TEST(MsgListDeathTest, BadFormatEndsTheProcess) {
   EXPECT_DEATH(
      {
         MsgList* list = nullptr;
         MsgList_Append(&list, "@&!*@*@(msg.bad)%1$d %1$s", 1);
      },
      "PANIC .*msgList.cpp");
}

}  // namespace
