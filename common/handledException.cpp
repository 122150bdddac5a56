/*
 * Sorts an exception by rethrowing it and seeing which handler takes it; the runtime's type stands
 * before std::exception, which would catch it too.
 */
#include "common/handledException.h"

#include "common/qorError.h"
#include "fundix/main/exception.h"

HandledException DescribeHandledException(std::exception_ptr error) {
   HandledException described;
   // Rethrowing a null pointer is undefined, so it is answered here.
   if (!error) {
      return described;
   }
   try {
      std::rethrow_exception(error);
   } catch (const Fundix::Exception& e) {
      described = {HandledException::Family::Runtime, e.what()};
   } catch (const TamRootError& e) {
      described = {HandledException::Family::Server, e.GetMessage()};
   } catch (const std::exception& e) {
      described = {HandledException::Family::Standard, e.what()};
   } catch (...) {
   }
   return described;
}
