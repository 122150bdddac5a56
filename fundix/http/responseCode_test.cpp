#include "fundix/http/responseCode.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fundix/http/unimplementedRequestHandler.h"
#include "fundix/main/exception.h"
#include "fundix/main/reader.h"
#include "testing/logCapture.h"

namespace Fundix::Http {
namespace {

TEST(ResponseCodeTest, LookupGivesTheTableEntryWithItsOwnText) {
   struct {
      int32_t code;
      const ResponseCode* constant;
      const char* text;
   } cases[] = {
      {100, &ResponseCode::Continue, "Continue"},
      {200, &ResponseCode::Ok, "OK"},
      {203, &ResponseCode::NonAuthoritativeInformation, "Non-Authoritative Information"},
      {307, &ResponseCode::TemporaryRedirect, "Temporary Redirect"},
      {404, &ResponseCode::NotFound, "Not Found"},
      {407, &ResponseCode::ProxyAuthorizationRequired, "Proxy Authorization Required"},
      {415, &ResponseCode::UnsupportedMediaType, "Unsuppored Media Type"},
      {501, &ResponseCode::NotImplemented, "Not Implemented"},
      {505, &ResponseCode::HttpVersionNotSupported, "HTTP Version Not Supported"},
   };
   for (const auto& c : cases) {
      const ResponseCode& found = GetResponseCodeInfo(c.code);
      EXPECT_EQ(c.constant, &found) << c.code;
      EXPECT_EQ(c.code, found.code);
      EXPECT_EQ(c.text, found.reason);
   }
}

TEST(ResponseCodeTest, CodesOutsideTheTableAreNotFound) {
   for (int32_t code : {306, 418, 0, 600, -200, 99}) {
      try {
         GetResponseCodeInfo(code);
         ADD_FAILURE() << code;
      } catch (const NotFoundException& e) {
         EXPECT_EQ("Object not found: GetResponseCodeInfo: code = " + std::to_string(code),
                   e.what());
      }
   }
}

TEST(ResponseCodeTest, ThreadsRacingOnTheFirstLookupGetTheSameConstants) {
   // Each test runs in its own process, so these are the first lookups.
   std::vector<std::thread> threads;
   std::vector<const ResponseCode*> found(8);
   for (size_t i = 0; i < found.size(); i++) {
      threads.emplace_back([&found, i] { found[i] = &GetResponseCodeInfo(500); });
   }
   for (std::thread& t : threads) t.join();
   for (const ResponseCode* f : found) {
      EXPECT_EQ(&ResponseCode::InternalServerError, f);
   }
}

TEST(ResponseCodeTest, FormatterWritesCodeAndQuotedText) {
   EXPECT_EQ("HTTP Status:404 'Not Found'",
             ResponseCode::Formatter(ResponseCode::NotFound).ToString());
   EXPECT_EQ("got HTTP Status:200 'OK'.",
             Format1("got %1.", ResponseCode::Formatter(ResponseCode::Ok)));
}

// A request whose body is a string; it remembers how much was read.
class FakeRequest : public ServerRequest, public ObjectImpl {
public:
   explicit FakeRequest(const std::string& body, bool bodyRead = false) : _bodyRead(bodyRead) {
      CreateStringReader(body, _body);
   }
   bool IsBodyRead() override { return _bodyRead; }
   Reader* GetBodyReader() override {
      readerAsked = true;
      return _body.Get();
   }
   std::string GetUri() override { return "/sdk/x?y=1"; }

   bool readerAsked = false;

private:
   bool _bodyRead;
   Ref<StringReader> _body;
};

class FakeResponse : public ServerResponse, public ObjectImpl {
public:
   explicit FakeResponse(FakeRequest* request) : _request(request) {}
   void SetStatus(const ResponseCode& status) override {
      code = status.code;
      readerAskedBeforeStatus = _request->readerAsked;
      // The body is gone before the status is set.
      char c;
      bodyLeftAtStatus = _request->GetBodyReader()->Read(&c, 1) != -1;
   }
   int32_t code = 0;
   bool readerAskedBeforeStatus = false;
   bool bodyLeftAtStatus = true;

private:
   FakeRequest* _request;
};

TEST(UnimplementedRequestHandlerTest, RefusesEveryMethodAfterReadingTheBody) {
   using Handle = void (UnimplementedRequestHandler::*)(ServerRequest*, ServerResponse*);
   struct {
      Handle handle;
      const char* method;
   } cases[] = {
      {&UnimplementedRequestHandler::HandleGet, "GET"},
      {&UnimplementedRequestHandler::HandleHead, "HEAD"},
      {&UnimplementedRequestHandler::HandlePost, "POST"},
      {&UnimplementedRequestHandler::HandlePut, "PUT"},
      {&UnimplementedRequestHandler::HandleDelete, "DELETE"},
   };
   for (const auto& c : cases) {
      TrevaloTesting::LogCapture capture;
      Ref<UnimplementedRequestHandler> handler =
         new UnimplementedRequestHandler(Service::GetDefaultLogger());
      Ref<FakeRequest> request = new FakeRequest(std::string(5000, 'b'));
      Ref<FakeResponse> response = new FakeResponse(request.Get());
      (handler.Get()->*c.handle)(request.Get(), response.Get());
      EXPECT_EQ(400, response->code);
      EXPECT_TRUE(response->readerAskedBeforeStatus);
      EXPECT_FALSE(response->bodyLeftAtStatus) << c.method;
      EXPECT_EQ(std::string("[warning] UnimplementedRequestHandler: HTTP method ") + c.method +
                   " not supported for URI /sdk/x?y=1\n",
                capture.Records());
   }
}

TEST(UnimplementedRequestHandlerTest, ABodyAlreadyReadIsLeftAlone) {
   Ref<UnimplementedRequestHandler> handler = new UnimplementedRequestHandler(nullptr);
   Ref<FakeRequest> request = new FakeRequest("", true);
   Ref<FakeResponse> response = new FakeResponse(request.Get());
   handler->HandlePost(request.Get(), response.Get());
   EXPECT_EQ(400, response->code);
   EXPECT_FALSE(response->readerAskedBeforeStatus);
}

}  // namespace
}  // namespace Fundix::Http
