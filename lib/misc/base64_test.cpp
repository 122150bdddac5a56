/*
 * Checks the Base64 functions against python3's base64 module and against hand-written edge cases.
 * Fixed pseudo-random blocks are turned into lines of hex or Base64, one script run answers a
 * whole batch, and the answers are matched to the blocks by index. This needs python3 on the path
 * and a writable /tmp.
 */
#include "lib/misc/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/string/hexDigits.h"

namespace {

// Writes the high half of each byte first, so 0x4F gives "4f", the same form as Python's
// bytes.hex(). An empty block gives an empty string.
std::string Hex(const uint8_t* data, size_t length) {
   std::string out;
   for (size_t i = 0; i < length; i++) {
      out += kHexDigitsLower[data[i] >> 4];
      out += kHexDigitsLower[data[i] & 15];
   }
   return out;
}

// Runs a python3 script that reads lines on standard input and answers one
// line for each.
std::vector<std::string> Python(const std::string& script, const std::vector<std::string>& lines) {
   // mkstemp replaces the six X characters in place, so this must be a writable array; afterwards
   // it holds the real file name.
   char inputPath[] = "/tmp/trevaloPyInXXXXXX";
   int fd = mkstemp(inputPath);
   EXPECT_GE(fd, 0);
   FILE* input = fdopen(fd, "w");
   for (const std::string& line : lines) {
      fprintf(input, "%s\n", line.c_str());
   }
   // Closing flushes the buffered lines to disk before the script starts to read them.
   fclose(input);
   // The shell sees the script between single quotes, so a script must not contain a single quote
   // itself.
   std::string command = "python3 -c '" + script + "' < " + inputPath;
   FILE* pipe = popen(command.c_str(), "r");
   EXPECT_NE(nullptr, pipe);
   std::vector<std::string> answers;
   // fgets would split a line that does not fit into several answers. The longest block, 4097
   // bytes, needs 8194 hex digits, far below 65536.
   char buffer[1 << 16];
   while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') {
         line.pop_back();
      }
      answers.push_back(line);
   }
   // pclose waits for the script and returns its exit status, which is not zero when Python raised
   // an exception.
   EXPECT_EQ(0, pclose(pipe));
   unlink(inputPath);
   return answers;
}

// The seed is fixed, so each call returns the same blocks. Lengths 0 to 7 cover every remainder
// modulo 3, and with it every amount of padding.
std::vector<std::vector<uint8_t>> RandomBlocks() {
   std::mt19937 generator(12345);
   std::vector<std::vector<uint8_t>> blocks;
   for (size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 100, 255, 1000, 4097}) {
      std::vector<uint8_t> block(length);
      for (uint8_t& b : block) {
         b = (uint8_t)generator();
      }
      blocks.push_back(block);
   }
   return blocks;
}

TEST(Base64, AgreesWithPythonBothWays) {
   auto blocks = RandomBlocks();
   std::vector<std::string> hexes;
   std::vector<std::string> encoded;
   for (const auto& block : blocks) {
      hexes.push_back(Hex(block.data(), block.size()));
      char* text = nullptr;
      ASSERT_TRUE(Base64_EasyEncode(block.data(), block.size(), &text));
      encoded.push_back(text);
      free(text);
   }
   // Python encodes what we decode and decodes what we encode.
   auto pythonEncoded = Python(
      "import sys,base64\n"
      "for l in sys.stdin: print(base64.b64encode(bytes.fromhex(l.strip())).decode())",
      hexes);
   auto pythonDecoded = Python(
      "import sys,base64\n"
      "for l in sys.stdin: print(base64.b64decode(l.strip()).hex())",
      encoded);
   // The loop below indexes the answers by block, so a short answer list must end the test here.
   ASSERT_EQ(blocks.size(), pythonEncoded.size());
   ASSERT_EQ(blocks.size(), pythonDecoded.size());
   for (size_t i = 0; i < blocks.size(); i++) {
      EXPECT_EQ(pythonEncoded[i], encoded[i]);
      EXPECT_EQ(hexes[i], pythonDecoded[i]);
      uint8_t* decoded = nullptr;
      size_t length = 0;
      ASSERT_TRUE(Base64_EasyDecode(pythonEncoded[i].c_str(), &decoded, &length))
         << pythonEncoded[i];
      EXPECT_EQ(hexes[i], Hex(decoded, length));
      free(decoded);
   }
}

TEST(Base64, SkipsWhiteSpaceLikePythonsMimeDecoder) {
   auto blocks = RandomBlocks();
   std::vector<std::string> hexes;
   for (const auto& block : blocks) {
      hexes.push_back(Hex(block.data(), block.size()));
   }
   // encodebytes wraps every 76 characters; tab, CR and blanks are added too.
   auto wrapped = Python(
      "import sys,base64\n"
      "for l in sys.stdin:\n"
      " t=base64.encodebytes(bytes.fromhex(l.strip())).decode()\n"
      " print(repr(\" \\t\"+t.replace(\"\\n\",\"\\r\\n \")))",
      hexes);
   ASSERT_EQ(blocks.size(), wrapped.size());
   for (size_t i = 0; i < blocks.size(); i++) {
      // Undo repr's quoting of the escapes.
      std::string text;
      const std::string& quoted = wrapped[i];
      // The bounds leave out the quotes that repr puts around the text, and the inner ++j consumes
      // the character after a backslash.
      for (size_t j = 1; j + 1 < quoted.size(); j++) {
         if (quoted[j] == '\\') {
            char c = quoted[++j];
            text += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
         } else {
            text += quoted[j];
         }
      }
      // The eight spare bytes keep the buffer from being empty for the block of length 0.
      std::vector<uint8_t> decoded(blocks[i].size() + 8);
      size_t length = 0;
      ASSERT_TRUE(Base64_Decode(text.c_str(), decoded.data(), decoded.size(), &length));
      EXPECT_EQ(hexes[i], Hex(decoded.data(), length));
   }
}

TEST(Base64, EdgeCases) {
   char out[8];
   size_t length = 99;
   // Three bytes become four characters plus the NUL, so a capacity of 4 fails and 5 is just
   // enough. The 99 stored before shows that a failure resets the length.
   EXPECT_FALSE(Base64_Encode("abc", 3, out, 4, &length));
   EXPECT_EQ(0u, length);
   EXPECT_TRUE(Base64_Encode("abc", 3, out, 5, &length));
   EXPECT_STREQ("YWJj", out);
   EXPECT_EQ(4u, length);
   EXPECT_TRUE(Base64_Encode("A", 1, out, sizeof out, nullptr));
   EXPECT_STREQ("QQ==", out);
   EXPECT_EQ(5u, Base64_EncodedLength(nullptr, 3));

   uint8_t bytes[8];
   EXPECT_TRUE(Base64_Decode("QQ==", bytes, sizeof bytes, &length));
   EXPECT_EQ(1u, length);
   EXPECT_EQ(0x41, bytes[0]);
   EXPECT_FALSE(Base64_Decode("QQ*=", bytes, sizeof bytes, &length));
   // Eight characters without padding hold six bytes, one more than the capacity given.
   EXPECT_FALSE(Base64_Decode("YWJjYWJj", bytes, 5, &length));
   EXPECT_EQ(1u, Base64_DecodedLength("QQ==", 4));
   EXPECT_EQ(0u, Base64_DecodedLength("QQ", 2));

   // Starts from a junk pointer, so that the null found afterwards must have been written by the
   // failing call.
   uint8_t* block = (uint8_t*)1;
   EXPECT_FALSE(Base64_EasyDecode("QQ", &block, &length));
   EXPECT_EQ(nullptr, block);
   EXPECT_EQ(0u, length);
   EXPECT_TRUE(Base64_EasyDecode("", &block, &length));
   EXPECT_EQ(0u, length);
   free(block);

   EXPECT_TRUE(Base64_ValidEncoding("", 0));
   // Validation accepts "=" at any position but rejects a blank, which the decoder would skip.
   EXPECT_TRUE(Base64_ValidEncoding("=a=+/9", 6));
   EXPECT_FALSE(Base64_ValidEncoding("ab c", 4));
}

}  // namespace
