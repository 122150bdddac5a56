#include "lib/misc/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Digest(const std::string& data, size_t piece) {
   SHA1Context context;
   SHA1Init(&context);
   for (size_t i = 0; i < data.size(); i += piece) {
      SHA1Update(&context, data.data() + i, std::min(piece, data.size() - i));
   }
   uint8_t digest[SHA1_HASH_LEN];
   SHA1Final(digest, &context);
   char hex[41];
   for (int i = 0; i < SHA1_HASH_LEN; i++) {
      snprintf(hex + 2 * i, 3, "%02x", digest[i]);
   }
   return hex;
}

TEST(SHA1, ReproducesTheStandardVectors) {
   EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Digest("", 1));
   EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Digest("abc", 1));
   EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
             Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7));
   EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", Digest(std::string(1000000, 'a'), 4096));
}

TEST(SHA1, PiecesDoNotChangeTheDigest) {
   std::string data(1000, '\0');
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (char)(i * 7 + 3);
   }
   std::string whole = Digest(data, data.size());
   for (size_t piece : {1, 63, 64, 65, 128}) {
      EXPECT_EQ(whole, Digest(data, piece)) << piece;
   }
}

TEST(SHA1, AgreesWithPythonOnRandomLengths) {
   std::mt19937 generator(4711);
   std::vector<std::string> inputs;
   for (int i = 0; i < 40; i++) {
      size_t length = generator() % 300;
      if (i < 4) {
         length = (size_t)(55 + i);  // around the padding boundary
      }
      std::string data(length, '\0');
      for (char& c : data) {
         c = (char)generator();
      }
      inputs.push_back(data);
   }
   char path[] = "/tmp/trevaloShaXXXXXX";
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   FILE* file = fdopen(fd, "w");
   for (const std::string& data : inputs) {
      for (unsigned char c : data) {
         fprintf(file, "%02x", c);
      }
      fprintf(file, "\n");
   }
   fclose(file);
   std::string command =
      std::string("python3 -c 'import sys,hashlib\nfor l in sys.stdin: "
                  "print(hashlib.sha1(bytes.fromhex(l.strip())).hexdigest())' < ") +
      path;
   FILE* pipe = popen(command.c_str(), "r");
   ASSERT_NE(nullptr, pipe);
   char line[64];
   size_t i = 0;
   while (fgets(line, sizeof line, pipe) != nullptr) {
      ASSERT_LT(i, inputs.size());
      EXPECT_EQ(std::string(line, 40), Digest(inputs[i], 17)) << "length " << inputs[i].size();
      i++;
   }
   EXPECT_EQ(0, pclose(pipe));
   EXPECT_EQ(inputs.size(), i);
   unlink(path);
}

TEST(SHA1, FinalWipesTheContext) {
   SHA1Context context;
   SHA1Init(&context);
   SHA1Update(&context, "secret", 6);
   uint8_t digest[SHA1_HASH_LEN];
   SHA1Final(digest, &context);
   const uint8_t* bytes = (const uint8_t*)&context;
   for (size_t i = 0; i < sizeof context; i++) {
      ASSERT_EQ(0, bytes[i]);
   }
}

}  // namespace
