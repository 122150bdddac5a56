/*
 * Checks the counters, checksums and string hash against fixed values and against independent
 * renderings of the same rules. The random test queues each question as text alongside the
 * library's own answer, then has one python3 process answer the whole batch, so the two lists must
 * stay in step index by index. Python 3 must be on the path and /tmp writable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/string/hexDigits.h"
#include "lib/user/userUtil.h"

namespace {

TEST(UtilReportOccurrence, ThinsOutByPowersOfAHundred) {
   for (uint32_t count : {0u, 1u, 99u, 100u, 200u, 9900u, 10000u, 20000u, 990000u, 1000000u,
                          2000000u, 4000000000u}) {
      EXPECT_TRUE(Util_ReportOccurrence(count)) << count;
   }
   // 10100 is a multiple of 100 but lies past 10,000, where only multiples of 10,000 count;
   // 1010000 fails the same way one stage later, where only whole millions count.
   for (uint32_t count : {101u, 9999u, 10100u, 1010000u, 1000001u, 4294967295u}) {
      EXPECT_FALSE(Util_ReportOccurrence(count)) << count;
   }
}

TEST(UtilMinStdStep, IsTheMinimalStandardStep) {
   EXPECT_EQ(16807u, Util_MinStdStep(1));
   // 2147483646 is -1 modulo 2^31 - 1, so its product is -16807, which is the modulus less 16807.
   EXPECT_EQ(2147483647u - 16807u, Util_MinStdStep(2147483646u));
   // x * 16807 mod (2^31 - 1) along the sequence from 1 and from a large seed.
   for (uint32_t seed : {1u, 2147483000u}) {
      uint32_t x = seed;
      // Held in 64 bits, as a 31-bit state times 16807 needs up to 46 bits.
      uint64_t reference = seed;
      for (int i = 0; i < 10000; i++) {
         x = Util_MinStdStep(x);
         reference = reference * 16807 % 2147483647;
         ASSERT_EQ(reference, x) << "step " << i << " from " << seed;
      }
   }
}

// Two digits a byte, high half first, as bytes.fromhex reads them; no bytes give an empty text.
std::string Hex(const std::vector<uint8_t>& bytes) {
   std::string out;
   for (uint8_t b : bytes) {
      out += kHexDigitsLower[b >> 4];
      out += kHexDigitsLower[b & 15];
   }
   return out;
}

// Asks python3 one question a line ("crc HEX", "xor HEX", "djb HEX" or
// "vec HEX,HEX,..."); one decimal answer a line.
std::vector<uint32_t> AskPython(const std::vector<std::string>& questions) {
   // The words are read as little-endian here but in native order by Util_XorWords, so the answers
   // agree on little-endian machines. The running length wraps at 256 like the library's 8-bit
   // offset, which keeps its value modulo 4 because 256 is a multiple of 4.
   static const char script[] =
      "import sys, zlib, struct\n"
      "def xor(b):\n"
      "    r = 0\n"
      "    whole = len(b) // 4 * 4\n"
      "    for i in range(0, whole, 4):\n"
      "        r ^= struct.unpack('<I', b[i:i + 4])[0]\n"
      "    for k in range(len(b) - whole):\n"
      "        r ^= b[whole + k] << (8 * k)\n"
      "    return r\n"
      "def rotl(v, n):\n"
      "    n %= 32\n"
      "    return ((v << n) | (v >> (32 - n))) & 0xffffffff if n else v\n"
      "def vec(parts):\n"
      "    r, t = 0, 0\n"
      "    for p in parts:\n"
      "        r ^= rotl(xor(p), 8 * (t % 4))\n"
      "        t = (t + len(p)) % 256\n"
      "    return r\n"
      "def djb(b):\n"
      "    h = 5381\n"
      "    for c in b:\n"
      "        h = (h * 33 + (c - 256 if c > 127 else c)) & 0xffffffff\n"
      "    return h\n"
      "for line in sys.stdin:\n"
      "    op, _, arg = line.rstrip('\\n').partition(' ')\n"
      "    if op == 'vec':\n"
      "        print(vec([bytes.fromhex(p) for p in arg.split(',')]))\n"
      "    else:\n"
      "        b = bytes.fromhex(arg)\n"
      "        print({'crc': zlib.crc32, 'xor': xor, 'djb': djb}[op](b))\n";
   // mkstemp replaces the X characters in place, so these must be writable arrays and not pointers
   // to literals.
   char scriptPath[] = "/tmp/trevaloChecksumPyXXXXXX";
   char inputPath[] = "/tmp/trevaloChecksumInXXXXXX";
   int scriptFd = mkstemp(scriptPath);
   int inputFd = mkstemp(inputPath);
   EXPECT_GE(scriptFd, 0);
   EXPECT_GE(inputFd, 0);
   FILE* scriptFile = fdopen(scriptFd, "w");
   fputs(script, scriptFile);
   fclose(scriptFile);
   FILE* input = fdopen(inputFd, "w");
   for (const std::string& question : questions) {
      fprintf(input, "%s\n", question.c_str());
   }
   // Closing flushes the questions to disk before python3 opens the file. Since popen gives a pipe
   // in one direction only, the input goes through a file.
   fclose(input);
   std::string command = std::string("python3 ") + scriptPath + " < " + inputPath;
   FILE* pipe = popen(command.c_str(), "r");
   std::vector<uint32_t> answers;
   unsigned long value;
   // Reading stops at the first text that is not a number, so a failing script shows up as too few
   // answers, which the caller checks by size.
   while (pipe != nullptr && fscanf(pipe, "%lu", &value) == 1) {
      answers.push_back((uint32_t)value);
   }
   // pclose waits for the process and returns its status, so the files are removed only after
   // python3 has finished with them.
   EXPECT_EQ(0, pipe != nullptr ? pclose(pipe) : -1);
   unlink(scriptPath);
   unlink(inputPath);
   return answers;
}

std::vector<uint8_t> RandomBytes(std::mt19937& generator, size_t length) {
   std::vector<uint8_t> bytes(length);
   for (uint8_t& b : bytes) {
      b = (uint8_t)generator();
   }
   return bytes;
}

TEST(UtilCrc32, StandardCheckValues) {
   EXPECT_EQ(0xCBF43926u, Util_Crc32("123456789", 9));
   // With a length of zero the pointer is never read, and the initial value XORed with the same
   // final mask leaves 0.
   EXPECT_EQ(0u, Util_Crc32(nullptr, 0));
   EXPECT_EQ(0u, Util_Crc32("", 0));
}

// CRC-32, the XOR checksums and the string hash against python3 (zlib and
// a plain rendering of the rules) on random input of random lengths.
TEST(UtilChecksums, AgreeWithPython) {
   // The fixed seed gives the same sequence on each run, so a mismatch can be repeated.
   std::mt19937 generator(20240611);
   std::vector<std::string> questions;
   std::vector<uint32_t> ours;
   for (int i = 0; i < 200; i++) {
      // The first twelve rounds use lengths 0 to 11, covering every remainder modulo 4 with zero,
      // one and two whole words; later ones are random below 3000.
      size_t length = i < 12 ? (size_t)i : generator() % 3000;
      // Start one byte into a buffer so the words are unaligned now and then.
      std::vector<uint8_t> buffer = RandomBytes(generator, length + 1);
      std::vector<uint8_t> bytes(buffer.begin() + 1, buffer.end());
      questions.push_back("crc " + Hex(bytes));
      ours.push_back(Util_Crc32(buffer.data() + 1, length));
      questions.push_back("xor " + Hex(bytes));
      ours.push_back(Util_XorChecksum(buffer.data() + 1, length));
      if (length % 4 == 0) {
         // Whole words: the word sum alone is the checksum.
         EXPECT_EQ(Util_XorChecksum(bytes.data(), length), Util_XorWords(buffer.data() + 1, length));
      }

      int count = (int)(generator() % 6) + 1;
      std::vector<std::vector<uint8_t>> parts;
      std::string question = "vec ";
      for (int k = 0; k < count; k++) {
         // Now and then a part longer than 255 bytes, where the running
         // length wraps.
         parts.push_back(RandomBytes(generator, generator() % (k == 2 ? 400 : 9)));
         question += (k > 0 ? "," : "") + Hex(parts.back());
      }
      std::vector<struct iovec> vectors;
      for (auto& part : parts) {
         // An iovec only points at the bytes, so parts must stay alive and unchanged until the
         // checksum is taken.
         vectors.push_back({part.data(), part.size()});
      }
      questions.push_back(question);
      ours.push_back(Util_XorChecksumVec(vectors.data(), count));

      std::vector<uint8_t> text = RandomBytes(generator, generator() % 40);
      for (uint8_t& b : text) {
         if (b == 0) b = 0x80;  // a NUL would end the text
      }
      questions.push_back("djb " + Hex(text));
      std::string asText(text.begin(), text.end());
      ours.push_back(Util_Djb2(asText.c_str()));
   }
   std::vector<uint32_t> theirs = AskPython(questions);
   ASSERT_EQ(ours.size(), theirs.size());
   for (size_t i = 0; i < ours.size(); i++) {
      // The message shows only the start of the question, since its hexadecimal text can run to
      // thousands of characters.
      EXPECT_EQ(theirs[i], ours[i]) << questions[i].substr(0, 60);
   }
}

TEST(UtilChecksums, VectorsAreOneStream) {
   // Split anywhere, the vectors give the checksum of the whole.
   const char text[] = "the quick brown fox jumps";
   size_t length = sizeof text - 1;
   // Every pair a <= b is tried, including empty parts at either end and in the middle. With a =
   // 3, for instance, the second part starts at byte 3, so its checksum is rotated left by 24
   // bits.
   for (size_t a = 0; a <= length; a++) {
      for (size_t b = a; b <= length; b++) {
         struct iovec parts[3] = {{(void*)text, a}, {(void*)(text + a), b - a},
                                  {(void*)(text + b), length - b}};
         ASSERT_EQ(Util_XorChecksum(text, length), Util_XorChecksumVec(parts, 3)) << a << " " << b;
      }
   }
   EXPECT_EQ(0u, Util_XorChecksumVec(nullptr, 0));
}

TEST(UtilDjb2, BytesCountAsSigned) {
   EXPECT_EQ(5381u, Util_Djb2(""));
   // Step by step: 5381 * 33 + 97 = 177670, then * 33 + 98 = 5863208, then * 33 + 99 = 193485963.
   EXPECT_EQ(193485963u, Util_Djb2("abc"));
   // The byte 0x80 counts as -128, giving 177445; taken as unsigned it would add 128 instead.
   EXPECT_EQ(5381u * 33u - 128u, Util_Djb2("\x80"));
   EXPECT_EQ(5381u * 33u - 1u, Util_Djb2("\xff"));
}

}  // namespace
