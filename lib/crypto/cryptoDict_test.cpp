#include "lib/crypto/cryptoDict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/crypto/cryptoPeers.h"

namespace {

using TrevaloTesting::Bytes;
using TrevaloTesting::FreshLogCapture;

// A dictionary read from a text (given with its length), freed at the end.
class Dict {
public:
   Dict() { EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_Create(&_dict)); }
   explicit Dict(const std::string& text) {
      // Bytes after the length must not be read.
      std::string padded = text + "=junk:more=junk";
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_Import(padded.data(), text.size(), &_dict));
   }
   ~Dict() { CryptoDict_Free(_dict); }
   Dict(const Dict&) = delete;
   Dict& operator=(const Dict&) = delete;
   CryptoDict* Get() const { return _dict; }
   std::string Value(const char* name) const { return CryptoDict_Get(_dict, name); }
   std::string Export(bool lineForm = false) const {
      char* text = nullptr;
      size_t length = 0;
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_Export(_dict, lineForm, &text, &length));
      std::string out(text, length);
      EXPECT_EQ('\0', text[length]);
      free(text);
      return out;
   }

private:
   CryptoDict* _dict = nullptr;
};

TEST(CryptoDict, EscapedBytesReadBackUnchanged) {
   Dict dict;
   const std::string value = std::string("a:b=c%d\x01\x1f\x7f\x80\xff\n", 13) + "~ end";
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_Set(dict.Get(), "na:me", value.c_str()));
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_Set(dict.Get(), "second", "plain text"));
   std::string text = dict.Export();
   EXPECT_EQ("na%3ame=a%3ab%3dc%25d%01%1f%7f%80%ff%0a~ end:second=plain text", text);
   EXPECT_EQ("na%3ame=a%3ab%3dc%25d%01%1f%7f%80%ff%0a~ end\nsecond=plain text\n",
             dict.Export(true));
   Dict back(text);
   EXPECT_EQ(value, back.Value("na:me"));
   EXPECT_EQ(text, back.Export());

   Dict empty;
   EXPECT_EQ("", empty.Export());
   EXPECT_EQ("", empty.Export(true));
   Dict fromNothing("");
   EXPECT_EQ("", fromNothing.Export());
}

TEST(CryptoDict, SeparatorRunsMissingEqualsAndRepeatedNames) {
   Dict dict("\r\n::a=1\n\r:b\n:c=\r\n:a=x=y::d=%");
   EXPECT_EQ("a=x%3dy:b=:c=:d=%25", dict.Export());
   EXPECT_EQ("x=y", dict.Value("a"));
   EXPECT_EQ("", dict.Value("b"));
   EXPECT_EQ(CryptoDict_NotFound, CryptoDict_Get(dict.Get(), "e"));
   EXPECT_STREQ("", CryptoDict_Get(dict.Get(), "e"));
   EXPECT_EQ(CryptoDict_NotFound, CryptoDict_Get(dict.Get(), "A"));

   // A replaced value keeps its place; a new name is appended.
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_Set(dict.Get(), "b", "2"));
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_SetUInt(dict.Get(), "e", 4000000000ul));
   EXPECT_EQ("a=x%3dy:b=2:c=:d=%25:e=4000000000", dict.Export());
   EXPECT_FALSE(CryptoDict_HadError(dict.Get()));
}

TEST(CryptoDict, PercentSequences) {
   struct Case {
      std::string text;
      std::string name;
      std::string value;
   };
   for (const Case& c : std::vector<Case>{
            {"n=%41%4a%4A", "n", "AJJ"},
            {"n=%", "n", "%"},
            {"n=%4", "n", "%4"},
            {"n=%zz%4g", "n", "%zz%4g"},
            {"n=%%41", "n", "%A"},
            // Not across the end of the name.
            {"n%4=1", "n%4", "1"},
            {"%6e%3d=v", "n=", "v"},
            {"n=%00after", "n", ""},
        }) {
      Dict dict(c.text);
      EXPECT_EQ(c.value, dict.Value(c.name.c_str())) << c.text;
   }
}

TEST(CryptoDict, UnsignedNumbersInCsAutomaticBase) {
   struct Case {
      const char* value;
      CryptoError result;
      unsigned long number;
   };
   for (Case c :
        {Case{"1000", CRYPTO_ERROR_SUCCESS, 1000}, Case{"0x1f", CRYPTO_ERROR_SUCCESS, 31},
         Case{"0X1F", CRYPTO_ERROR_SUCCESS, 31}, Case{"017", CRYPTO_ERROR_SUCCESS, 15},
         Case{"", CRYPTO_ERROR_SUCCESS, 0}, Case{"0", CRYPTO_ERROR_SUCCESS, 0},
         Case{"12a", CRYPTO_ERROR_OPERATION_FAILED, 0},
         Case{"08", CRYPTO_ERROR_OPERATION_FAILED, 0}, Case{"0x", CRYPTO_ERROR_OPERATION_FAILED, 0},
         Case{"-1", CRYPTO_ERROR_OPERATION_FAILED, 0}, Case{" 5", CRYPTO_ERROR_OPERATION_FAILED, 0},
         Case{"99999999999999999999999", CRYPTO_ERROR_OPERATION_FAILED, 0}}) {
      Dict dict;
      CryptoDict_Set(dict.Get(), "n", c.value);
      unsigned long number = 77;
      EXPECT_EQ(c.result, CryptoDict_GetUInt(dict.Get(), "n", &number)) << c.value;
      EXPECT_EQ(c.number, number) << c.value;
   }
   Dict dict;
   unsigned long number = 77;
   EXPECT_EQ(CRYPTO_ERROR_NAME_NOT_FOUND, CryptoDict_GetUInt(dict.Get(), "n", &number));
   EXPECT_EQ(0u, number);
}

TEST(CryptoDict, Base64Values) {
   Dict dict;
   const std::string key = "sixteen key byte";
   EXPECT_EQ(CRYPTO_ERROR_SUCCESS,
             CryptoDict_SetBase64(dict.Get(), "key", reinterpret_cast<const uint8_t*>(key.data()),
                                  key.size()));
   EXPECT_EQ("c2l4dGVlbiBrZXkgYnl0ZQ==", dict.Value("key"));
   EXPECT_EQ("key=c2l4dGVlbiBrZXkgYnl0ZQ%3d%3d", dict.Export());
   CryptoDict_Set(dict.Get(), "empty", "");
   CryptoDict_Set(dict.Get(), "bad", "not*base64");

   uint8_t* bytes = nullptr;
   size_t length = 0;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_GetBase64(dict.Get(), "key", &bytes, &length));
   EXPECT_EQ(key, Bytes(bytes, length));
   free(bytes);
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoDict_GetBase64(dict.Get(), "empty", &bytes, &length));
   EXPECT_EQ(0u, length);
   free(bytes);

   FreshLogCapture log;
   EXPECT_EQ(CRYPTO_ERROR_OPERATION_FAILED,
             CryptoDict_GetBase64(dict.Get(), "bad", &bytes, &length));
   EXPECT_EQ(nullptr, bytes);
   EXPECT_EQ(0u, length);
   EXPECT_EQ(std::vector<std::string>{"base-64 decoding failed\n"}, log.Lines());
   EXPECT_EQ(CRYPTO_ERROR_NAME_NOT_FOUND,
             CryptoDict_GetBase64(dict.Get(), "missing", &bytes, &length));
}

}  // namespace
