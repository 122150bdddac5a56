#include "fundix/asio/asioError.h"

#include <boost/asio/ssl/error.hpp>
#include <cerrno>

#include "fundix/asio/sslErrorQueue.h"
#include "fundix/ssl/sslException.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

namespace {

Exception* MakeException(const boost::system::error_code& code) {
   // Boost.Asio's operation_aborted, in whatever category.
   if (code.value() == ECANCELED) {
      return new CanceledException();
   }
   const boost::system::error_category& category = code.category();
   if (category == boost::asio::error::get_ssl_category()) {
      // The value is an OpenSSL error code.
      return new Ssl::SSLException(Ssl::GetErrorString(static_cast<unsigned long>(code.value())));
   }
   if (category == boost::asio::ssl::error::get_stream_category()) {
      // The TLS stream's own conditions (a peer that closed the connection
      // without a close alert) are no OpenSSL codes: they carry their text.
      return new Ssl::SSLException(code.message());
   }
   if (code.value() == EINVAL) {
      return new InvalidArgumentException();
   }
   return new SystemException(code.value(), code.message());
}

}  // namespace

void AsioErrorToException(const boost::system::error_code& code,
                          boost::shared_ptr<Exception>& out) {
   if (code.value() != 0) {
      out.reset(MakeException(code));
   }
}

void AsioErrorToException(const boost::system::system_error& error,
                          boost::shared_ptr<Exception>& out) {
   AsioErrorToException(error.code(), out);
}

void ThrowIfAsioError(const boost::system::error_code& code) {
   if (code.value() == 0) {
      return;
   }
   boost::shared_ptr<Exception> exception;
   AsioErrorToException(code, exception);
   exception->Throw();
}

void ThrowIfAsioError(const boost::system::system_error& error) { ThrowIfAsioError(error.code()); }

std::string AsioErrorCodeText(const boost::system::error_code& code) {
   return std::string(code.category().name()) + ":" + std::to_string(code.value());
}

}  // namespace Fundix::System
