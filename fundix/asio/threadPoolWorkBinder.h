// Completion wrappers that carry an asynchronous operation's completion onto
// the asynchronous pool: when Boost.Asio invokes one, the handler runs as a
// work item of the calling thread's pool, admitted in the wrapper's group
// (I/O for stream, socket and TLS operations; task for timers).
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <utility>

#include "fundix/asio/threadPoolAsio.h"

namespace Fundix::System {

struct ThreadPoolWorkBinder {
   // For handlers of one argument, the error code.
   template <typename Handler>
   class HandleWorkCallback_1 {
   public:
      HandleWorkCallback_1(int32_t groupIndex, Handler handler)
          : _groupIndex(groupIndex), _handler(std::move(handler)) {}

      void operator()(const boost::system::error_code& error) {
         ThreadPoolAsio::GetCurrentPool()->HandleWork(
             _groupIndex, ThreadPool::WorkFunctor([handler = std::move(_handler), error]() mutable {
                handler(error);
             }));
      }

   private:
      int32_t _groupIndex;
      Handler _handler;
   };

   // For handlers of two arguments: the error code and a byte count or a
   // resolver result.
   template <typename Handler>
   class HandleWorkCallback_2 {
   public:
      HandleWorkCallback_2(int32_t groupIndex, Handler handler)
          : _groupIndex(groupIndex), _handler(std::move(handler)) {}

      template <typename Result>
      void operator()(const boost::system::error_code& error, Result result) {
         ThreadPoolAsio::GetCurrentPool()->HandleWork(
             _groupIndex, ThreadPool::WorkFunctor([handler = std::move(_handler), error,
                                                   result]() mutable { handler(error, result); }));
      }

   private:
      int32_t _groupIndex;
      Handler _handler;
   };

   template <typename Handler>
   static HandleWorkCallback_1<Handler> Bind1(int32_t groupIndex, Handler handler) {
      return HandleWorkCallback_1<Handler>(groupIndex, std::move(handler));
   }
   template <typename Handler>
   static HandleWorkCallback_2<Handler> Bind2(int32_t groupIndex, Handler handler) {
      return HandleWorkCallback_2<Handler>(groupIndex, std::move(handler));
   }
};

}  // namespace Fundix::System
