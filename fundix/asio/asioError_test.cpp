#include "fundix/asio/asioError.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <functional>
#include <typeindex>

#include "fundix/asio/sslErrorQueue.h"
#include "fundix/ssl/sslException.h"
#include "fundix/system/systemException.h"
#include "lib/ssl/ssl.h"

namespace Fundix::System {
namespace {

using boost::system::error_code;

const boost::system::error_category& SslCategory() {
   return boost::asio::error::get_ssl_category();
}

TEST(AsioErrorTest, EachCodeBecomesItsException) {
   SSLLoadSharedLibraries(nullptr, nullptr, 0);  // the TLS texts come from OpenSSL
   struct Case {
      error_code code;
      std::type_index type;
      std::string message;
   };
   const Case cases[] = {
       {error_code(125, boost::system::system_category()), typeid(CanceledException),
        "Operation was canceled"},
       {boost::asio::error::operation_aborted, typeid(CanceledException),
        "Operation was canceled"},
       {error_code(125, SslCategory()), typeid(CanceledException), "Operation was canceled"},
       {error_code(22, boost::system::system_category()), typeid(InvalidArgumentException),
        "Invalid argument"},
       {error_code(22, boost::asio::error::get_misc_category()),
        typeid(InvalidArgumentException), "Invalid argument"},
       {error_code(22, SslCategory()), typeid(Ssl::SSLException),
        "SSL Exception: " + Ssl::GetErrorString(22)},
       {error_code(111, boost::system::system_category()), typeid(SystemException),
        strerror(111)},
       {boost::asio::error::eof, typeid(SystemException), "End of file"},
       {boost::asio::ssl::error::stream_truncated, typeid(Ssl::SSLException),
        "SSL Exception: stream truncated"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.code.category().name() + std::string(":") + std::to_string(c.code.value()));
      boost::shared_ptr<Exception> made;
      AsioErrorToException(c.code, made);
      ASSERT_TRUE(made);
      EXPECT_EQ(c.type, std::type_index(typeid(*made)));
      EXPECT_EQ(c.message, made->what());
      try {
         ThrowIfAsioError(boost::system::system_error(c.code, "read_some"));
         ADD_FAILURE() << "no exception";
      } catch (const Exception& thrown) {
         EXPECT_EQ(c.type, std::type_index(typeid(thrown)));
      }
   }
   boost::shared_ptr<Exception> refused;
   AsioErrorToException(error_code(111, boost::system::system_category()), refused);
   EXPECT_EQ(111, dynamic_cast<SystemException&>(*refused).GetErrorCode());
   boost::shared_ptr<Exception> truncated;
   AsioErrorToException(boost::asio::ssl::error::stream_truncated, truncated);
   EXPECT_EQ("stream truncated", dynamic_cast<Ssl::SSLException&>(*truncated).GetErrorText());
}

TEST(AsioErrorTest, SuccessInAnyCategoryIsNoException) {
   for (const boost::system::error_category* category :
        {&boost::system::system_category(), &boost::asio::error::get_misc_category(),
         &boost::asio::error::get_netdb_category()}) {
      boost::shared_ptr<Exception> out;
      AsioErrorToException(error_code(0, *category), out);
      EXPECT_FALSE(out);
      ThrowIfAsioError(error_code(0, *category));
   }
   // A second code replaces the first exception; success leaves it.
   boost::shared_ptr<Exception> out;
   AsioErrorToException(boost::asio::error::operation_aborted, out);
   AsioErrorToException(error_code(111, boost::system::system_category()), out);
   EXPECT_NE(nullptr, dynamic_cast<SystemException*>(out.get()));
   AsioErrorToException(error_code(), out);
   EXPECT_NE(nullptr, dynamic_cast<SystemException*>(out.get()));
   EXPECT_EQ("system:111", AsioErrorCodeText(error_code(111, boost::system::system_category())));
}

}  // namespace
}  // namespace Fundix::System
