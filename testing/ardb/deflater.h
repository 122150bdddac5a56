// A zlib stream with the writing side's window (window bits 9, level 1),
// for compressed input that the library did not make itself.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace ArdbTesting {

class Deflater {
public:
   Deflater() { EXPECT_EQ(deflateInit2(&_stream, 1, Z_DEFLATED, 9, 8, Z_DEFAULT_STRATEGY), Z_OK); }
   ~Deflater() { deflateEnd(&_stream); }
   Deflater(const Deflater&) = delete;
   Deflater& operator=(const Deflater&) = delete;

   void Add(const std::string& input, int flush = Z_NO_FLUSH) {
      _stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      _stream.avail_in = static_cast<uInt>(input.size());
      do {
         char chunk[65536];
         _stream.next_out = reinterpret_cast<Bytef*>(chunk);
         _stream.avail_out = sizeof chunk;
         int status = deflate(&_stream, flush);
         EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR);
         _out.append(chunk, sizeof chunk - _stream.avail_out);
      } while (_stream.avail_out == 0);
   }
   const std::string& Output() const { return _out; }

   // The stream of a block given times times. After a full flush the
   // stream refers to nothing before it, so every block after the first
   // compresses to the same bytes, which are repeated instead of being
   // compressed again.
   static std::string Repeated(const std::string& block, int times) {
      Deflater deflater;
      deflater.Add(block, Z_FULL_FLUSH);
      std::string first = deflater.Output();
      deflater.Add(block, Z_FULL_FLUSH);
      std::string next = deflater.Output().substr(first.size());
      std::string stream = first;
      for (int i = 1; i < times; i++) {
         stream += next;
      }
      return stream;
   }

private:
   z_stream _stream{};
   std::string _out;
};

}  // namespace ArdbTesting
