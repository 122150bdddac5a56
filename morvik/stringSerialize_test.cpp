// Readable dumps: exact texts for the documented shapes, the masking of
// secrets, and a walk that fails half-way.
#include "morvik/stringSerialize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/printFormatter.h"
#include "idlex/core/types.h"
#include "idlex/test/links/types.h"
#include "idlex/test/shapes/types.h"
#include "testing/morvik/testTypes.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::Links::Node;
using TrevaloTesting::Links::Secrets;
using TrevaloTesting::Links::Strict;

class DumpTest : public ::testing::Test {
protected:
   // gtest calls this before every test of the fixture, so in one process the registration runs
   // repeatedly and has to tolerate that.
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }
};

// The returned Ref keeps the new pair alive. In Append(Pair(...).Get()) that temporary lasts until
// the end of the full statement, so the raw pointer stays valid throughout the call.
Ref<KeyAnyValue> Pair(const std::string& key, Any* value) {
   Ref<KeyAnyValue> pair = new KeyAnyValue();
   pair->SetKey(key);
   pair->SetValue(value);
   return pair;
}

// Each byte equals its index, so the hexadecimal text can be predicted: Bytes(3) holds 00 01 02,
// and Bytes(20) ends with 13.
std::vector<unsigned char> Bytes(int count) {
   std::vector<unsigned char> bytes;
   for (int i = 0; i < count; i++) {
      bytes.push_back(static_cast<unsigned char>(i));
   }
   return bytes;
}

TEST_F(DumpTest, LocalizableMessageAsDocumented) {
   Ref<LocalizableMessage> message = new LocalizableMessage();
   message->SetKey("msg.example");
   Ref<DataArray<KeyAnyValue>> args = new DataArray<KeyAnyValue>();
   args->Append(Pair("host", new Primitive<std::string>("node7")).Get());
   message->SetArg(args.Get());

   // Array items are separated, not terminated, so the only pair closes with a bare brace, while
   // message keeps its comma although it is the last property. The array label gives the element
   // type, and the item repeats its own.
   EXPECT_EQ(DumpToString(message.Get()),
             "(idlex.LocalizableMessage) {\n"
             "   dynamicType = <unset>,\n"
             "   key = \"msg.example\",\n"
             "   arg = (idlex.KeyAnyValue) [\n"
             "      (idlex.KeyAnyValue) {\n"
             "         dynamicType = <unset>,\n"
             "         key = \"host\",\n"
             "         value = \"node7\",\n"
             "      }\n"
             "   ],\n"
             "   message = <unset>,\n"
             "}");
}

TEST_F(DumpTest, DynamicArrayAsDocumented) {
   Ref<DynamicArray> dynamic = new DynamicArray();
   Ref<DataArray<Any>> values = new DataArray<Any>();
   values->Append(new Primitive<int>(5));
   values->Append(new Primitive<std::string>("x"));
   dynamic->SetVal(values.Get());

   // The closing bracket of val has no comma after it, unlike the array under value in
   // SecretPairHidesStructuredValues. Boxed primitives in the array appear without a type label;
   // only the quotes tell "x" from a number.
   EXPECT_EQ(DumpToString(dynamic.Get()),
             "(idlex.DynamicArray) {\n"
             "   dynamicType = <unset>,\n"
             "   val = (anyType) [\n"
             "      5,\n"
             "      \"x\"\n"
             "   ]\n"
             "}");
}

TEST_F(DumpTest, ShapesOfValues) {
   // The case holds its value through a Ref, so objects created in the inner blocks below are
   // still alive when the loop at the end dumps them.
   struct Case {
      const char* what;
      Ref<Any> value;
      std::string expected;
   };
   std::vector<Case> cases;

   cases.push_back({"null", nullptr, "(null)"});
   // The five characters a "b" come out as seven: the outer quotes are added and the inner ones
   // stay unescaped. A root value gets neither a label nor a trailing comma.
   cases.push_back({"boxed string at the root", new Primitive<std::string>("a \"b\""),
                    "\"a \"b\"\""});

   {
      // An empty array held by a property of kind any, on one line.
      Ref<Secrets> s = new Secrets();
      s->SetAnything(new DataArray<Any>());
      // options and names are unset arrays and have no line at all, whereas unset scalars print
      // <unset>. Setting an empty array is therefore visible in the dump, and leaving the array
      // unset is not.
      cases.push_back({"empty array in any", s,
                       "(test.links.Secrets) {\n"
                       "   dynamicType = <unset>,\n"
                       "   adminPassword = <unset>,\n"
                       "   ticket = <unset>,\n"
                       "   token = <unset>,\n"
                       "   note = <unset>,\n"
                       "   blob = <unset>,\n"
                       "   node = (test.links.Node) null,\n"
                       "   anything = (anyType) [],\n"
                       "}"});
   }
   {
      // Twenty bytes on two lines one level deeper, an ordinary string
      // shown, an unset optional data object as its type and null.
      Ref<Secrets> s = new Secrets();
      // Twenty crosses the line limit: 00 to 0f fill the first line with sixteen bytes, and 10 to
      // 13 go on the second. The comma follows the last byte only, and the space after "blob ="
      // stays before the line break.
      s->SetBlob(Bytes(20));
      s->SetNote(std::string("plain"));
      cases.push_back({"binary on two lines", s,
                       "(test.links.Secrets) {\n"
                       "   dynamicType = <unset>,\n"
                       "   adminPassword = <unset>,\n"
                       "   ticket = <unset>,\n"
                       "   token = <unset>,\n"
                       "   note = \"plain\",\n"
                       "   blob = \n"
                       "      00010203 04050607 08090a0b 0c0d0e0f\n"
                       "      10111213,\n"
                       "   node = (test.links.Node) null,\n"
                       "   anything = <unset>,\n"
                       "}"});
   }
   {
      Ref<Fault::InvalidArgument> fault = new Fault::InvalidArgument();
      // A property path has a kind of its own but is written in quotes like a string.
      fault->SetInvalidProperty(PropertyPath("spec.name"));
      // The message is a plain member, not a property with a setter, yet the dump lists it as msg
      // after the properties.
      fault->message = "bad name";
      cases.push_back({"fault with its message", fault,
                       "(idlex.fault.InvalidArgument) {\n"
                       "   dynamicType = <unset>,\n"
                       "   faultCause = (idlex.MethodFault) null,\n"
                       "   invalidProperty = \"spec.name\",\n"
                       "   msg = \"bad name\",\n"
                       "}"});
   }
   // EXPECT_EQ does not stop the loop, so one wrong shape does not hide the others, and what names
   // the case that failed.
   for (const Case& c : cases) {
      EXPECT_EQ(DumpToString(c.value.Get()), c.expected) << c.what;
   }
}

TEST_F(DumpTest, ByteArrayFormatterGroupsOfFour) {
   std::vector<unsigned char> bytes = Bytes(6);
   Fundix::FormatValue::Value v;
   v.p = bytes.data();
   // The options pointer carries the byte count in its own value: it is the number 6 cast to a
   // pointer, not the address of a text, and must not be dereferenced.
   const char* count = reinterpret_cast<const char*>(uintptr_t{6});
   EXPECT_EQ(Fundix::FormatValue(v, count, ByteArrayFormatter::Format).ToString(), "00010203 0405");
   // The same six-byte buffer with a count of 4 proves that the count sets the end. It also covers
   // an exact group, where no space may trail because nothing follows.
   const char* four = reinterpret_cast<const char*>(uintptr_t{4});
   EXPECT_EQ(Fundix::FormatValue(v, four, ByteArrayFormatter::Format).ToString(), "00010203");
}

TEST_F(DumpTest, SecretsAreMasked) {
   Ref<Secrets> s = new Secrets();
   s->SetAdminPassword(std::string("hunter2"));
   // Neither "ticket" nor "token" contains a masked word, so these two depend on the secret flag
   // of their fields and not on the name check.
   s->SetTicket(std::string("ticket-123"));
   s->SetToken(Bytes(3));
   Ref<DataArray<KeyAnyValue>> options = new DataArray<KeyAnyValue>();
   // The keys exercise the word match: "Password" differs in case, and "db.chapSecret" has its
   // word in the middle and holds a number instead of a text.
   options->Append(Pair("Password", new Primitive<std::string>("s3cret")).Get());
   options->Append(Pair("db.chapSecret", new Primitive<int>(4242)).Get());
   // An ordinary key after two secret ones: 902 must appear, so the masking of one pair may not
   // carry over to the next.
   options->Append(Pair("port", new Primitive<int>(902)).Get());
   s->SetOptions(options.Get());
   s->SetNote(std::string("visible"));
   Ref<Array<std::string>> names = new Array<std::string>();
   names->GetVector().push_back("one");
   s->SetNames(names.Get());

   // The mask is quoted for ticket but bare for the password, the bytes and the pair values. Keys
   // stay readable even when their values are hidden.
   EXPECT_EQ(DumpToString(s.Get()),
             "(test.links.Secrets) {\n"
             "   dynamicType = <unset>,\n"
             "   adminPassword = (not shown),\n"
             "   ticket = \"(not shown)\",\n"
             "   token = (not shown),\n"
             "   options = (idlex.KeyAnyValue) [\n"
             "      (idlex.KeyAnyValue) {\n"
             "         dynamicType = <unset>,\n"
             "         key = \"Password\",\n"
             "         value = (not shown),\n"
             "      },\n"
             "      (idlex.KeyAnyValue) {\n"
             "         dynamicType = <unset>,\n"
             "         key = \"db.chapSecret\",\n"
             "         value = (not shown),\n"
             "      },\n"
             "      (idlex.KeyAnyValue) {\n"
             "         dynamicType = <unset>,\n"
             "         key = \"port\",\n"
             "         value = 902,\n"
             "      }\n"
             "   ],\n"
             "   note = \"visible\",\n"
             "   blob = <unset>,\n"
             "   node = (test.links.Node) null,\n"
             "   names = (string) [\n"
             "      \"one\"\n"
             "   ],\n"
             "   anything = <unset>,\n"
             "}");
   // None of the secrets reaches the text in any form.
   std::string text = DumpToString(s.Get());
   // "000102" is how the token bytes would read in hexadecimal. The search is independent of the
   // long expected text, so it still catches a leak if that text is ever updated to match a wrong
   // dump.
   for (const char* secret : {"hunter2", "ticket-123", "000102", "s3cret", "4242"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
   }
}

TEST_F(DumpTest, SecretPairHidesStructuredValues) {
   // The value of a secret pair is hidden whatever it holds; its type label
   // stays.
   Ref<DataArray<Any>> parts = new DataArray<Any>();
   // The item has no telling name of its own. It is hidden because its array was reached through
   // the value of a pair whose key contains "password", so the masking has to pass down to nested
   // levels.
   parts->Append(new Primitive<std::string>("part-one"));
   Ref<KeyAnyValue> pair = Pair("adminPassword", parts.Get());
   EXPECT_EQ(DumpToString(pair.Get()),
             "(idlex.KeyAnyValue) {\n"
             "   dynamicType = <unset>,\n"
             "   key = \"adminPassword\",\n"
             "   value = (anyType) [\n"
             "      (not shown)\n"
             "   ],\n"
             "}");
}

TEST_F(DumpTest, UnsetRequiredReferenceEndsWithFormatFault) {
   Ref<Strict> strict = new Strict();
   // Both strings are set and node is not, so the missing reference is what the walk stops on.
   strict->SetFirst("a");
   strict->SetLast("z");
   std::string text = DumpToString(strict.Get());
   // Not even first appears, although it is set: the walk fails after the opening line and before
   // any property is written. The blank line comes from the newline after the brace followed by
   // the one that starts the fault text.
   const std::string head = "(test.links.Strict) {\n\nFormat Fault ";
   // Only the start is compared exactly; the exception's own wording is searched for two fragments
   // below. A wrong start ends the test here.
   ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
   EXPECT_NE(text.find("Not initialized"), std::string::npos) << text;
   EXPECT_NE(text.find("node"), std::string::npos) << text;

   // Through "%1" of the print formatter, as a log line gets it.
   std::string line = Fundix::Format1("dump: %1", DumpArg(strict.Get()));
   // The failure stays inside the argument's text, so the caller of Format1 gets a complete line
   // and no exception.
   EXPECT_EQ(line, "dump: " + text);
}

}  // namespace
}  // namespace Morvik
