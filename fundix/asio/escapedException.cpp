/*
 * Turns an exception that escaped into a panic: it rethrows the exception to find its kind, logs
 * it with the place it escaped from, and passes the same place and text to Panic.
 */
#include "fundix/asio/escapedException.h"

#include <string>
#include <typeinfo>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/panic.h"

namespace Fundix::System {

void EndOnEscapedException(const char* where, std::exception_ptr error) {
   Service::Logger* logger = Service::GetDefaultLogger();
   std::string text;
   try {
      std::rethrow_exception(error);
   } catch (const Throwable& e) {
      // Copied into a string because the exception may be gone once the handler ends, while Panic
      // needs the text afterwards.
      text = e.what();
      Service::Log2(logger, Service::Level::Panic, "%1: Unhandled exception: %2", where, e);
      e.Log();
   } catch (const std::exception& e) {
      text = e.what();
      Service::Log3(logger, Service::Level::Panic, "%1: Unhandled exception:\n%2, %3", where, text,
                    typeid(e).name());
   } catch (...) {
      text = "of unknown type";
      Service::Log1(logger, Service::Level::Panic, "%1: Unhandled exception of unknown type",
                    where);
   }
   Panic(std::string(where) + ": Unhandled exception: " + text);
}

}  // namespace Fundix::System
