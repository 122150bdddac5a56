// Conversions between UTF-8 and UTF-16LE, UTF-32 and the ISO-8859 family,
// checked against python3's codecs on a generated corpus of valid and
// invalid input. Strict conversions fail where python raises; lenient ones
// (buffers into Unicode strings) keep what comes before the first invalid
// sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/misc/codeset.h"
#include "lib/string/hexDigits.h"
#include "lib/unicode/unicode.h"

namespace {

const char* const pythonScript = R"PY(
import sys

def b(h):
    return bytes.fromhex('' if h == '-' else h)

def h(x):
    return x.hex() or '-'

for line in sys.stdin:
    op, enc, arg = line.split()
    data = b(arg)
    try:
        if op == 'decode':      # strict: bytes in enc to UTF-8
            print(h(data.decode(enc).encode('utf-8')))
        elif op == 'lenient':   # up to the first invalid sequence
            try:
                text = data.decode(enc)
            except UnicodeDecodeError as e:
                text = data[:e.start].decode(enc)
            print(h(text.encode('utf-8')))
        elif op == 'encode':    # strict: UTF-8 to enc
            print(h(data.decode('utf-8').encode(enc)))
        elif op == 'points':    # UTF-8 to code points, surrogates let through
            print(' '.join('%x' % ord(c) for c in data.decode('utf-8', 'surrogatepass')) or '-')
        elif op == 'fromPoints':
            cps = [int(x, 16) for x in data.decode().split(',') if x]
            print(h(''.join(chr(c) for c in cps).encode('utf-8', 'surrogatepass')))
    except (UnicodeError, ValueError):
        print('ERR')
)PY";

std::string Hex(const std::string& bytes) {
   if (bytes.empty()) {
      return "-";
   }
   std::string out;
   for (unsigned char c : bytes) {
      out += kHexDigitsLower[c >> 4];
      out += kHexDigitsLower[c & 15];
   }
   return out;
}

// Asks python3 one question a line ("op encoding hexbytes"), one answer a
// line.
std::vector<std::string> AskPython(const std::vector<std::string>& questions) {
   char scriptPath[] = "/tmp/trevaloCorpusPyXXXXXX";
   int scriptFd = mkstemp(scriptPath);
   EXPECT_GE(scriptFd, 0);
   EXPECT_EQ((ssize_t)strlen(pythonScript), write(scriptFd, pythonScript, strlen(pythonScript)));
   close(scriptFd);
   char inputPath[] = "/tmp/trevaloCorpusInXXXXXX";
   int inputFd = mkstemp(inputPath);
   FILE* input = fdopen(inputFd, "w");
   for (const std::string& q : questions) {
      fprintf(input, "%s\n", q.c_str());
   }
   fclose(input);
   std::string command = std::string("python3 ") + scriptPath + " < " + inputPath;
   FILE* pipe = popen(command.c_str(), "r");
   EXPECT_NE(nullptr, pipe);
   std::vector<std::string> answers;
   std::string line;
   int c;
   while ((c = fgetc(pipe)) != EOF) {
      if (c == '\n') {
         answers.push_back(line);
         line.clear();
      } else {
         line += (char)c;
      }
   }
   EXPECT_EQ(0, pclose(pipe));
   unlink(scriptPath);
   unlink(inputPath);
   EXPECT_EQ(questions.size(), answers.size());
   answers.resize(questions.size());
   return answers;
}

std::string Utf8Of(uint32_t cp) {
   std::string out;
   if (cp < 0x80) {
      out += (char)cp;
   } else if (cp < 0x800) {
      out += (char)(0xC0 | (cp >> 6));
      out += (char)(0x80 | (cp & 0x3F));
   } else if (cp < 0x10000) {
      out += (char)(0xE0 | (cp >> 12));
      out += (char)(0x80 | ((cp >> 6) & 0x3F));
      out += (char)(0x80 | (cp & 0x3F));
   } else {
      out += (char)(0xF0 | (cp >> 18));
      out += (char)(0x80 | ((cp >> 12) & 0x3F));
      out += (char)(0x80 | ((cp >> 6) & 0x3F));
      out += (char)(0x80 | (cp & 0x3F));
   }
   return out;
}

class Corpus {
public:
   Corpus() : _random(20240611) {}

   uint32_t CodePoint() {
      switch (_random() % 6) {
      case 0:
         return 0x20 + _random() % 0x5F;
      case 1:
         return 1 + _random() % 0xFF;
      case 2:
         return 0x100 + _random() % 0x700;
      case 3: {
         uint32_t cp = 0x800 + _random() % (0x10000 - 0x800);
         return cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x1000 : cp;
      }
      case 4:
         return 0x10000 + _random() % 0x100000;
      default:
         return 0xA0 + _random() % 0x60;
      }
   }

   std::string ValidUtf8() {
      std::string out;
      size_t n = _random() % 24;
      for (size_t i = 0; i < n; i++) {
         out += Utf8Of(CodePoint());
      }
      return out;
   }

   // Valid text with one fault put in at a random place.
   std::string InvalidUtf8(bool withTooLarge) {
      static const char* const faults[] = {
         "\x80",         "\xBF",         "\xC0\x80",     "\xC1\xBF",     "\xE0\x80\x80",
         "\xF0\x80\x80\x80", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF5\x80\x80\x80", "\xFF",
         "\xC3",         "\xE2\x82",     "\xF0\x9F\x98", "\xE2\x41\x41", "\xF4\x90\x80\x80",
      };
      size_t count = sizeof faults / sizeof faults[0] - (withTooLarge ? 0 : 1);
      std::string text = ValidUtf8();
      size_t at = 0;
      while (at < text.size() && _random() % 3 != 0) {
         at++;
         while (at < text.size() && ((unsigned char)text[at] & 0xC0) == 0x80) {
            at++;
         }
      }
      return text.substr(0, at) + faults[_random() % count] + text.substr(at);
   }

   std::string RandomBytes(size_t maxLength, bool noNul) {
      std::string out;
      size_t n = _random() % maxLength;
      for (size_t i = 0; i < n; i++) {
         char c = (char)(_random() % 256);
         out += noNul && c == 0 ? 'x' : c;
      }
      return out;
   }

   std::string Utf16le(bool valid) {
      std::string out;
      size_t n = _random() % 16;
      for (size_t i = 0; i < n; i++) {
         uint32_t cp = CodePoint();
         auto unit = [&out](uint32_t u) {
            out += (char)(u & 0xFF);
            out += (char)(u >> 8);
         };
         if (cp > 0xFFFF) {
            unit((cp >> 10) + 0xD7C0);
            unit((cp & 0x3FF) | 0xDC00);
         } else {
            unit(cp);
         }
      }
      if (!valid) {
         static const char* const faults[] = {"\x00\xDC", "\x00\xD8", "\x00\xDC\x00\xD8", "x"};
         size_t f = _random() % 4;
         size_t at = (_random() % (out.size() / 2 + 1)) * 2;
         out.insert(at, faults[f], f == 3 ? 1 : (f == 2 ? 4 : 2));
      }
      return out;
   }

   std::string Utf32(bool bom, bool valid) {
      std::string out = bom ? std::string("\xFF\xFE\0\0", 4) : std::string();
      size_t n = _random() % 12;
      for (size_t i = 0; i < n; i++) {
         uint32_t cp = CodePoint();
         out += std::string{(char)(cp & 0xFF), (char)((cp >> 8) & 0xFF), (char)(cp >> 16), 0};
      }
      if (!valid) {
         static const uint32_t faults[] = {0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF};
         uint32_t cp = faults[_random() % 4];
         size_t at = (bom ? 4 : 0) + (_random() % (n + 1)) * 4;
         out.insert(at, std::string{(char)(cp & 0xFF), (char)((cp >> 8) & 0xFF),
                                    (char)((cp >> 16) & 0xFF), (char)(cp >> 24)});
         if (_random() % 4 == 0) {
            out.pop_back();  // and cut the last unit
         }
      }
      return out;
   }

private:
   std::mt19937 _random;
};

// A result as python prints it: hex, "-" for empty, "ERR" for failure.
std::string Answer(bool ok, const char* data, size_t size) {
   return ok ? Hex(std::string(data, size)) : "ERR";
}

TEST(UnicodeCorpus, HandCodedUtf16leAgreesWithPython) {
   Corpus corpus;
   std::vector<std::string> questions;
   std::vector<std::string> ours;
   for (int i = 0; i < 400; i++) {
      std::string utf8 = i % 2 == 0 ? corpus.ValidUtf8() : corpus.InvalidUtf8(true);
      char* out = nullptr;
      size_t size = 0;
      bool ok = CodeSet_Utf8ToUtf16le(utf8.data(), utf8.size(), &out, &size);
      questions.push_back("encode utf-16-le " + Hex(utf8));
      ours.push_back(Answer(ok, out, size));
      free(out);

      std::string utf16 = corpus.Utf16le(i % 2 == 0);
      ok = CodeSet_Utf16leToUtf8(utf16.data(), utf16.size(), &out, &size);
      questions.push_back("decode utf-16-le " + Hex(utf16));
      ours.push_back(Answer(ok, out, size));
      free(out);
   }
   std::vector<std::string> python = AskPython(questions);
   int failures = 0;
   for (size_t i = 0; i < questions.size(); i++) {
      EXPECT_EQ(python[i], ours[i]) << questions[i];
      failures += python[i] == "ERR";
   }
   EXPECT_GT(failures, 200);  // the invalid half really is invalid
}

TEST(UnicodeCorpus, HandCodedUtf32AgreesWithPython) {
   Corpus corpus;
   std::vector<std::string> questions;
   std::vector<std::string> ours;
   for (int i = 0; i < 300; i++) {
      // Code points as the validity rule reads them: surrogates pass at
      // this level (python's surrogatepass); values above 0x10FFFF, which
      // python cannot represent, are left to the unit tests.
      std::string utf8 = i % 2 == 0 ? corpus.ValidUtf8() : corpus.InvalidUtf8(false);
      uint32_t* utf32 = nullptr;
      bool ok = CodeSet_UTF8ToUTF32(utf8.c_str(), &utf32) && utf8.find('\0') == std::string::npos;
      std::string points;
      for (size_t k = 0; ok && utf32[k] != 0; k++) {
         char hex[16];
         snprintf(hex, sizeof hex, "%s%x", k == 0 ? "" : " ", utf32[k]);
         points += hex;
      }
      free(utf32);
      questions.push_back("points x " + Hex(utf8));
      ours.push_back(ok ? (points.empty() ? "-" : points) : "ERR");

      std::vector<uint32_t> cps;
      std::string list;
      for (size_t k = 0; k < 1 + (size_t)(i % 7); k++) {
         uint32_t cp = corpus.CodePoint();
         if (i % 5 == 0 && k == 0) {
            cp = 0x110000 + (uint32_t)i;
         }
         cps.push_back(cp);
         char hex[16];
         snprintf(hex, sizeof hex, "%x,", cp);
         list += hex;
      }
      cps.push_back(0);
      char* text = nullptr;
      ok = CodeSet_UTF32ToUTF8(cps.data(), &text);
      questions.push_back("fromPoints x " + Hex(list));
      ours.push_back(ok ? Hex(text) : "ERR");
      free(text);
   }
   std::vector<std::string> python = AskPython(questions);
   for (size_t i = 0; i < questions.size(); i++) {
      EXPECT_EQ(python[i], ours[i]) << questions[i];
   }
}

struct Codec {
   int encoding;
   const char* python;
};

const Codec isoCodecs[] = {
   {8, "iso8859_1"},   {9, "iso8859_2"},   {10, "iso8859_3"},  {11, "iso8859_4"},
   {12, "iso8859_5"},  {13, "iso8859_6"},  {14, "iso8859_7"},  {15, "iso8859_8"},
   {16, "iso8859_9"},  {17, "iso8859_10"}, {18, "iso8859_13"}, {19, "iso8859_14"},
   {20, "iso8859_15"},
};

TEST(UnicodeCorpus, BuffersIntoStringsAgreeWithPython) {
   Corpus corpus;
   std::vector<std::string> questions;
   std::vector<std::string> ours;
   std::vector<std::string> strict;
   auto ask = [&](int encoding, const char* python, const std::string& bytes) {
      char* text = Unicode_AllocWithLength(bytes.data(), (ssize_t)bytes.size(), encoding);
      ASSERT_NE(nullptr, text);
      questions.push_back(std::string("lenient ") + python + " " + Hex(bytes));
      strict.push_back(std::string("decode ") + python + " " + Hex(bytes));
      ours.push_back(Hex(text));
      free(text);
   };
   for (int i = 0; i < 200; i++) {
      ask(0, "utf-8", i % 2 == 0 ? corpus.ValidUtf8() : corpus.InvalidUtf8(true));
      ask(1, "utf-16-le", corpus.Utf16le(i % 2 == 0));
      ask(4, "utf-32-le", corpus.Utf32(false, i % 2 == 0));
      ask(6, "utf-32", corpus.Utf32(true, i % 2 == 0));
   }
   for (const Codec& codec : isoCodecs) {
      for (int i = 0; i < 40; i++) {
         ask(codec.encoding, codec.python, corpus.RandomBytes(40, true));
      }
   }
   std::vector<std::string> python = AskPython(questions);
   for (size_t i = 0; i < questions.size(); i++) {
      EXPECT_EQ(python[i], ours[i]) << questions[i];
   }
   // Enough of the corpus is invalid for the lenient rule to matter.
   std::vector<std::string> strictAnswers = AskPython(strict);
   EXPECT_GT(std::count(strictAnswers.begin(), strictAnswers.end(), "ERR"), 400);
}

TEST(UnicodeCorpus, StringsIntoBuffersAgreeWithPython) {
   Corpus corpus;
   std::vector<std::string> questions;
   std::vector<std::string> ours;
   auto ask = [&](int encoding, const char* python, const std::string& text) {
      size_t length = 0;
      void* bytes = Unicode_GetAllocBytesWithLength(text.c_str(), encoding, -1, &length);
      questions.push_back(std::string("encode ") + python + " " + Hex(text));
      ours.push_back(Answer(bytes != nullptr, (const char*)bytes, length));
      free(bytes);
   };
   auto askDecoded = [&](int encoding, const char* python, const std::string& text) {
      // The byte order mark is the converter's choice: python reads our
      // bytes back instead.
      size_t length = 0;
      void* bytes = Unicode_GetAllocBytesWithLength(text.c_str(), encoding, -1, &length);
      ASSERT_NE(nullptr, bytes);
      questions.push_back(std::string("decode ") + python + " " +
                          Hex(std::string((const char*)bytes, length)));
      ours.push_back(Hex(text));
      free(bytes);
   };
   for (int i = 0; i < 200; i++) {
      std::string text = corpus.ValidUtf8();
      ask(1, "utf-16-le", text);
      ask(4, "utf-32-le", text);
      askDecoded(6, "utf-32", text);
      askDecoded(3, "utf-16", text);
   }
   for (const Codec& codec : isoCodecs) {
      for (int i = 0; i < 40; i++) {
         // Latin, Greek, Cyrillic, Arabic and Hebrew letters and symbols:
         // some are in the code set, some not.
         std::string text;
         std::mt19937 random(i * 977 + codec.encoding);
         for (int k = 0; k < 6; k++) {
            text += Utf8Of(k % 2 == 0 ? 0x20 + random() % 0x5F : 0xA0 + random() % 0x600);
         }
         ask(codec.encoding, codec.python, text);
      }
   }
   std::vector<std::string> python = AskPython(questions);
   int refused = 0;
   for (size_t i = 0; i < questions.size(); i++) {
      EXPECT_EQ(python[i], ours[i]) << questions[i];
      refused += ours[i] == "ERR";
   }
   EXPECT_GT(refused, 100);  // characters outside the code sets were asked for
}

}  // namespace
