// The one translation of Boost.Asio's errors into runtime exceptions. The
// runtime's callers never see a boost::system::error_code or system_error:
// asynchronous operations pass the exception made here to their completion
// (valid during the call), synchronous ones throw it.
//
//   value 0                           no exception
//   value 125, any category           CanceledException (an aborted operation)
//   a TLS category ("asio.ssl", and
//   "asio.ssl.stream" for a peer that
//   closed without a close alert)     Ssl::SSLException
//   value 22, any other category      InvalidArgumentException "Invalid argument"
//   anything else                     SystemException with the value, and the
//                                     category's message for it
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <string>

#include "fundix/main/exception.h"

namespace Fundix::System {

// Resets out to the exception of a set code; leaves it alone for value 0.
void AsioErrorToException(const boost::system::error_code& code,
                          boost::shared_ptr<Exception>& out);
void AsioErrorToException(const boost::system::system_error& error,
                          boost::shared_ptr<Exception>& out);

// Throws the exception of a set code by its own class; returns for value 0.
void ThrowIfAsioError(const boost::system::error_code& code);
void ThrowIfAsioError(const boost::system::system_error& error);

// An error code as the logs print it: the category's name, a colon and the
// value ("system:111").
std::string AsioErrorCodeText(const boost::system::error_code& code);

}  // namespace Fundix::System
