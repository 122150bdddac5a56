#include "morvik/ResponseDeserializer.h"

#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/reader.h"
#include "morvik/dataType.h"
#include "morvik/managedMethod.h"
#include "morvik/managedType.h"
#include "morvik/version.h"

namespace Morvik {

namespace SoapParse {

namespace {

const char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

ContextHandler* Unexpected(const char* rawTag, std::string& error) {
   error += Fundix::Format1("\nUnexpected element tag \"%1\" seen", Fundix::QuotePeerText(rawTag));
   return nullptr;
}

// What every handler of the chain above the response element carries and
// passes on to the child it makes.
struct ResponseShared {
   Version* version;
   ManagedMethod* method;
   Fundix::Ref<Any>* result;
   AbsentPropertyList* absentProperties;
   // The answer's memory budget, which every value built from it charges.
   Fundix::MemoryBudget* budget;
};

}  // namespace

// The response element: its "returnval" children hold the result.
class ReturnValueContextHandler final : public ContextHandler {
public:
   explicit ReturnValueContextHandler(const ResponseShared& shared)
      : _version(shared.version), _result(shared.result),
        _resultField(shared.method->GetResult()),
        _any(shared.method->GetAccessorProperty() != nullptr),
        _absentProperties(shared.absentProperties), _factory(shared.budget) {
      // A task method answers with a reference to its task, whatever its
      // result.
      if (shared.method->IsTask()) {
         _expectedType = shared.method->GetTaskType();
      } else if (_resultField != nullptr) {
         _expectedType = _resultField->GetType();
      }
   }

   ContextHandler* SelectContextHandler(const char* rawTag, const std::string&,
                                        const char* localName, std::string& error) override {
      if (std::strcmp(localName, "returnval") != 0) {
         return Unexpected(rawTag, error);
      }
      if (_expectedType == nullptr) {
         error += "\nA return value was seen for a non-task method with a void result";
         return nullptr;
      }
      if (_child != nullptr) {
         // An array result is one returnval per item.
         if (!_any && _expectedType->GetKind() == KIND_ARRAY) {
            return _child.get();
         }
         error += Fundix::Format1("\nArray result returned - expected one value of type %1",
                                  _expectedType->GetName());
         return nullptr;
      }
      _child = _factory.CreateHandler(_version, _expectedType, _any, _absentProperties);
      if (_child == nullptr) {
         error += Fundix::Format2("\nNo handler found to parse return value of type %1, kind %2",
                                  _expectedType->GetName(), _expectedType->GetKind());
      }
      return _child.get();
   }

   bool EndContext(std::string& error) override {
      if (_child != nullptr) {
         _child->GetResult(*_result);
         return true;
      }
      if (_expectedType == nullptr || (_resultField != nullptr && _resultField->IsOptional())) {
         return true;
      }
      error += Fundix::Format1("\nThe return value was empty but a non-optional %1 was expected.",
                               _expectedType->GetName());
      return false;
   }

   void AbortContext(std::string& error) override {
      if (_expectedType == nullptr) {
         error += "\nwhile parsing result of void function";
      } else if (_version != nullptr) {
         error += Fundix::Format2("\nwhile parsing return value of type %1, version %2",
                                  _expectedType->GetName(), _version->GetName());
      } else {
         error += Fundix::Format1("\nwhile parsing return value of type %1",
                                  _expectedType->GetName());
      }
   }

private:
   Version* const _version;
   Fundix::Ref<Any>* const _result;
   DataField* const _resultField;
   const bool _any;
   Type* _expectedType = nullptr;
   AbsentPropertyList* const _absentProperties;
   TypedContextHandlerFactory _factory;
   std::unique_ptr<TypedContextHandler> _child;
};

// The Body: holds the method's response element, named after its wire name
// without a prefix ("FetchResponse", prefix allowed, for property readers).
class ResponseSOAPBodyContextHandler final : public ContextHandler {
public:
   explicit ResponseSOAPBodyContextHandler(const ResponseShared& shared) : _shared(shared) {}

   ContextHandler* SelectContextHandler(const char* rawTag, const std::string&,
                                        const char* localName, std::string& error) override {
      if (!IsResponseTag(rawTag, localName)) {
         return Unexpected(rawTag, error);
      }
      _child.emplace(_shared);
      return &*_child;
   }

   bool EndContext(std::string& error) override {
      if (!_child) {
         error += Fundix::Format1("\nExpected tag %1Response not found",
                                  _shared.method->GetWsdlName());
         return false;
      }
      return true;
   }

   void AbortContext(std::string& error) override { error += "\nwhile parsing SOAP body"; }

private:
   bool IsResponseTag(const char* rawTag, const char* localName) const {
      if (_shared.method->GetAccessorProperty() != nullptr) {
         return std::strcmp(localName, "FetchResponse") == 0;
      }
      // The whole raw tag: the element may carry no prefix. The namespace
      // is not examined.
      const std::string& wsdlName = _shared.method->GetWsdlName();
      static const char kSuffix[] = "Response";
      const size_t suffixLength = sizeof(kSuffix) - 1;
      return std::strlen(rawTag) == wsdlName.size() + suffixLength &&
             std::strncmp(rawTag, wsdlName.data(), wsdlName.size()) == 0 &&
             std::strcmp(rawTag + wsdlName.size(), kSuffix) == 0;
   }

   const ResponseShared _shared;
   std::optional<ReturnValueContextHandler> _child;
};

// The SOAP 1.1 Envelope: a Body and nothing else, a Header included.
class ResponseSOAPEnvelopeContextHandler final : public ContextHandler {
public:
   explicit ResponseSOAPEnvelopeContextHandler(const ResponseShared& shared) : _shared(shared) {}

   ContextHandler* SelectContextHandler(const char* rawTag, const std::string& uri,
                                        const char* localName, std::string& error) override {
      if (std::strcmp(localName, "Body") != 0 || uri != kSoapEnvelopeNamespace) {
         return Unexpected(rawTag, error);
      }
      _child.emplace(_shared);
      return &*_child;
   }

   bool EndContext(std::string& error) override {
      if (!_child) {
         error += "\nSOAP body not found";
         return false;
      }
      return true;
   }

   void AbortContext(std::string& error) override { error += "\nwhile parsing SOAP envelope"; }

private:
   const ResponseShared _shared;
   std::optional<ResponseSOAPBodyContextHandler> _child;
};

// The document: one SOAP 1.1 Envelope.
class ResponseContextHandler final : public ContextHandler {
public:
   explicit ResponseContextHandler(const ResponseShared& shared) : _shared(shared) {}

   ContextHandler* SelectContextHandler(const char* rawTag, const std::string& uri,
                                        const char* localName, std::string& error) override {
      if (std::strcmp(localName, "Envelope") != 0 || uri != kSoapEnvelopeNamespace) {
         return Unexpected(rawTag, error);
      }
      _child.emplace(_shared);
      return &*_child;
   }

   bool EndContext(std::string& error) override {
      if (!_child) {
         error += "\nSOAP envelope not found";
         return false;
      }
      return true;
   }

   void AbortContext(std::string& error) override {
      error += Fundix::Format2("\nwhile parsing HTTP response for method %1\non object of type %2",
                               _shared.method->GetName(),
                               _shared.method->GetOwnerType()->GetName());
   }

private:
   const ResponseShared _shared;
   std::optional<ResponseSOAPEnvelopeContextHandler> _child;
};

}  // namespace SoapParse

int64_t ResponseMaxBytes(int64_t maxTextLength) {
   if (maxTextLength <= 0 ||
       maxTextLength >
           (std::numeric_limits<int64_t>::max() - kResponseMaxStructureBytes) / kResponseTextCost) {
      return 0;
   }
   return kResponseMaxStructureBytes + kResponseTextCost * maxTextLength;
}

namespace {

bool ReadBody(ResponseDeserializer& deserializer, Fundix::Reader* body, ManagedMethod* method,
              Version* version, Fundix::Ref<Any>& result, std::string& error) {
   SoapParse::ResponseContextHandler root({version, method, &result,
                                           &deserializer.GetAbsentProperties(),
                                           &deserializer.GetBudget()});
   deserializer.StartParse(&root);
   char* buf = deserializer.GetBuffer();
   if (buf == __null) {
      return deserializer.RefuseBuffer(error);
   }
   for (;;) {
      // The block is filled before it is parsed, however small the reads
      // come: a body of one-byte chunks reads a byte at a time, and a parse
      // of each would cost the parser's fixed work per call for every byte.
      const int32_t want = deserializer.FeedSize();
      int32_t filled = 0;
      bool ended = false;
      std::string readFailure;
      do {
         int32_t count;
         try {
            count = body->Read(buf + filled, want - filled);
         } catch (const Fundix::Exception& e) {
            readFailure =
                Fundix::Format1("\nUnexpected exception reading HTTP response body: %1", e);
            break;
         } catch (...) {
            readFailure = "\nUnknown exception reading HTTP response body";
            break;
         }
         if (count < 0) {
            ended = true;
            break;
         }
         FUNDIX_ASSERT(count <= want - filled);
         filled += count;
      } while (filled < want);
      // What came before a failed read is parsed first, so that the failure
      // names the elements open where the body broke off.
      if (filled > 0) {
         if (!deserializer.ParseBuffer(filled, false, error)) {
            return false;
         }
         buf = deserializer.GetBuffer();
         if (buf == __null) {
            return deserializer.RefuseBuffer(error);
         }
      }
      if (!readFailure.empty()) {
         error += readFailure;
         deserializer.AbortParse(error);
         return false;
      }
      if (ended) {
         // The end of the body: the document must be complete.
         return deserializer.ParseBuffer(0, true, error);
      }
   }
}

}  // namespace

bool DeserializeResponseBody(ResponseDeserializer& deserializer, Fundix::Reader* body,
                             ManagedMethod* method, Version* version, Fundix::Ref<Any>& result,
                             std::string& error) {
   result = nullptr;
   if (ReadBody(deserializer, body, method, version, result, error)) {
      return true;
   }
   // The handlers and what they held are gone with the chain; what the
   // answer left elsewhere goes too.
   result = nullptr;
   deserializer.GetAbsentProperties().clear();
   deserializer.ReleaseDocument();
   // Its memory goes back to the system with the deserializer.
   return false;
}

}  // namespace Morvik
