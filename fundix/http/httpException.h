// Failures of the HTTP client that have no class in the core runtime. A
// request body written after sending started is the runtime's IOException.
#pragma once

#include <string>

#include "fundix/main/exception.h"

namespace Fundix::Http {

// A response header block that cannot be read or parsed; the message is the
// whole text given.
FUNDIX_DECLARE_TEXT_EXCEPTION(MalformedHeaderException, Exception);

// A response body that ends before its framing says.
FUNDIX_DECLARE_TEXT_EXCEPTION(TruncatedResponseException, Exception);

}  // namespace Fundix::Http
