// The request kept in memory: fields in a map ordered by name (byte order,
// letter case counts), the body in a write-read buffer of 1024-byte blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fundix/http/clientRequest.h"
#include "fundix/main/object.h"
#include "fundix/main/writeReadBuffer.h"

namespace Fundix::Http {

class ClientRequestImpl : public ClientRequest, public ObjectImpl {
public:
   ClientRequestImpl(int32_t method, const std::string& path);

   int32_t Read(void* buffer, int32_t length) override;
   void Write(const char* data, int32_t length) override;
   void Close() override {}
   const std::string& GetPath() const override { return _path; }
   void SetHeader(const std::string& name, const std::string& value) override;
   void Reset() override;

private:
   // The request line and header block, into _headerBuffer.
   void WriteRequestHeader();

   const int32_t _method;
   const std::string _path;
   std::map<std::string, std::string> _headers;
   int64_t _bodyLength = 0;
   bool _headerWritten = false;
   bool _bodyReadStarted = false;
   Ref<WriteReadBuffer> _headerBuffer;  // null once read to its end
   Ref<WriteReadBuffer> _bodyBuffer;
};

}  // namespace Fundix::Http
