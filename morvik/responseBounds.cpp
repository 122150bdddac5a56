#include "morvik/responseBounds.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/logger.h"
#include "fundix/main/printFormatter.h"
#include "morvik/soapStubAdapter.h"

namespace Morvik {

namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// A declared length in decimal; false for anything else (the response's
// own framing has judged it already).
bool ParseLength(const std::string& text, int64_t& out) {
   if (text.empty() || text.find_first_not_of("0123456789 \t") != std::string::npos) {
      return false;
   }
   errno = 0;
   long long value = std::strtoll(text.c_str(), nullptr, 10);
   if (errno == ERANGE) {
      out = kNoLimit;
      return true;
   }
   out = value;
   return true;
}

}  // namespace

bool ReadSetting(const char* key, int64_t& value) {
   Fundix::Ref<Fundix::Service::Config::View> root;
   try {
      Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   } catch (const Fundix::NotInitializedException&) {
      return false;
   }
   return root->Get(key, value);
}

int64_t ResolveLimit(const char* key, int64_t defaultValue) {
   int64_t configured = 0;
   if (!ReadSetting(key, configured)) {
      return defaultValue;
   }
   if (configured == -1) {
      return kNoLimit;
   }
   if (configured < 1) {
      Fundix::Service::Log3(Fundix::Service::GetDefaultLogger(), Fundix::Service::Level::Error,
                            "%1 out of range: %2, ignoring and using default:%3", key,
                            static_cast<long long>(configured),
                            static_cast<long long>(defaultValue));
      return defaultValue;
   }
   return configured;
}

ResponseLimits ReadResponseLimits() {
   ResponseLimits limits;
   limits.maxResponseBytes = ResolveLimit(kMaxResponseBytesKey, kDefaultMaxResponseBytes);
   limits.maxTextBytes = ResolveLimit(kMaxTextBytesKey, kDefaultMaxTextBytes);
   return limits;
}

BoundedBody::BoundedBody(Fundix::Http::ClientResponse* response, int64_t maxBytes,
                         const std::string& server)
   : _response(response), _maxBytes(maxBytes), _server(server) {}

void BoundedBody::Refuse() {
   Fundix::Soap::InvalidResponseException refused(
      Fundix::Format3("The answer of [%1] is longer than %2 bytes (%3)", _server,
                      static_cast<long long>(_maxBytes), kMaxResponseBytesKey));
   _boundFailure.reset(refused.Clone());
   throw refused;
}

int32_t BoundedBody::Read(void* buffer, int32_t length) {
   if (_boundFailure) {
      _boundFailure->Throw();
   }
   if (!_lengthChecked) {
      // A length past the bound is refused before any of the body is read.
      _lengthChecked = true;
      std::string declared;
      int64_t bytes = 0;
      if (_response->GetHeader("Content-Length", declared) && ParseLength(declared, bytes) &&
          bytes > _maxBytes) {
         Refuse();
      }
   }
   // One byte past the bound tells that the body is longer.
   const int64_t left = _maxBytes - WireBytes();
   const int32_t most = left < length ? static_cast<int32_t>(left + 1) : length;
   int32_t n;
   try {
      n = _response->Read(buffer, most);
   } catch (const Fundix::TimeoutException& e) {
      _boundFailure.reset(e.Clone());
      throw;
   }
   if (n > 0) {
      _payload += n;
   }
   if (WireBytes() > _maxBytes) {
      Refuse();
   }
   return n;
}

int64_t BoundedBody::WireBytes() const {
   // A chunked body's framing costs the reader as its payload does (a
   // one-byte chunk takes six bytes of the wire), and what came after its
   // last chunk is the answer's too.
   return _payload + _response->GetFramingBytes() + _response->GetTrailerBytes();
}

void BoundedBody::ThrowBoundFailure() const {
   if (_boundFailure) {
      _boundFailure->Throw();
   }
}

std::string BodyDeadlineText(const std::string& server, int64_t blockingTimeout) {
   const std::string limit = blockingTimeout % 1000000 == 0
                                ? std::to_string(blockingTimeout / 1000000) + " s"
                                : std::to_string(blockingTimeout) + " us";
   return Fundix::Format3("The answer of [%1] was not complete within the blocking time-out of %2 "
                          "(%3)",
                          server, limit, kBlockingTimeoutKey);
}

}  // namespace Morvik
