// The template parts of the dynamic poll reactor: the back-end adapter and
// the timer requests. Included by dynamicPollReactor.h after its class.
//
// Every member access on a back end goes through a template parameter, so
// these definitions compile whichever of the two back-end headers is still
// being read when this one is reached; the uses are instantiated only where
// both classes are complete.
#pragma once

#include "fundix/asio/dynamicPollReactor.h"

// The epoll reactor calls into the scheduler from inline code, so the
// scheduler comes first (it includes this header again on its way, which
// then finds the reactor class complete).
#include <boost/asio/detail/scheduler.hpp>
// (after the scheduler)
#include <boost/asio/detail/epoll_reactor.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <type_traits>

#include "fundix/asio/pollReactor.h"

namespace boost::asio::detail {

// A timer request that applies the same generic call to whichever back end
// is in use.
template <typename Apply>
class dynamic_poll_reactor::timer_operation : public timer_operation_interface {
public:
   explicit timer_operation(Apply& apply) : apply_(apply) {}
   void perform(poll_reactor& reactor) override { apply_(reactor); }
   void perform(epoll_reactor& reactor) override { apply_(reactor); }

private:
   Apply& apply_;
};

// One back end held by value. The per-descriptor value travels as void*
// and is converted to the back end's own handle type (a pointer) on the way
// in, and back for the operations that change it; read-only operations get a
// copy, so concurrent starts on one descriptor never write the shared value.
template <typename Backend>
class dynamic_poll_reactor::reactor_interface_impl : public reactor_interface {
public:
   typedef typename Backend::per_descriptor_data backend_data;

   explicit reactor_interface_impl(execution_context& context) : backend_(context) {}

   Backend& backend() { return backend_; }

   void shutdown() override { backend_.shutdown(); }
   void notify_fork(execution_context::fork_event event) override { backend_.notify_fork(event); }
   void init_task() override { backend_.init_task(); }
   int register_descriptor(socket_type descriptor, per_descriptor_data& data) override {
      // Boost.Asio's epoll reactor takes a descriptor that epoll refuses (a
      // regular file, a directory) without watching it; this reactor
      // refuses it as epoll does, so its owner learns it at once.
      if constexpr (std::is_same<Backend, epoll_reactor>::value) {
         struct stat status;
         if (fstat(descriptor, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
            return EPERM;
         }
      }
      backend_data own = static_cast<backend_data>(data);
      int result = backend_.register_descriptor(descriptor, own);
      data = own;
      return result;
   }
   int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data& data,
                                    reactor_op* op) override {
      backend_data own = static_cast<backend_data>(data);
      int result = backend_.register_internal_descriptor(op_type, descriptor, own, op);
      data = own;
      return result;
   }
   void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                        per_descriptor_data& source) override {
      backend_data ownTarget = static_cast<backend_data>(target);
      backend_data ownSource = static_cast<backend_data>(source);
      backend_.move_descriptor(descriptor, ownTarget, ownSource);
      target = ownTarget;
      source = ownSource;
   }
   void post_immediate_completion(reactor_op* op, bool is_continuation) override {
      backend_.post_immediate_completion(op, is_continuation);
   }
   void start_op(int op_type, socket_type descriptor, per_descriptor_data& data, reactor_op* op,
                 bool is_continuation, bool allow_speculative) override {
      backend_data own = static_cast<backend_data>(data);
      backend_.start_op(op_type, descriptor, own, op, is_continuation, allow_speculative);
   }
   void cancel_ops(socket_type descriptor, per_descriptor_data& data) override {
      backend_data own = static_cast<backend_data>(data);
      backend_.cancel_ops(descriptor, own);
   }
   void deregister_descriptor(socket_type descriptor, per_descriptor_data& data,
                              bool closing) override {
      backend_data own = static_cast<backend_data>(data);
      backend_.deregister_descriptor(descriptor, own, closing);
      data = own;
   }
   void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data& data) override {
      backend_data own = static_cast<backend_data>(data);
      backend_.deregister_internal_descriptor(descriptor, own);
      data = own;
   }
   void cleanup_descriptor_data(per_descriptor_data& data) override {
      backend_data own = static_cast<backend_data>(data);
      backend_.cleanup_descriptor_data(own);
      data = own;
   }
   void perform_timer_operation(timer_operation_interface& operation) override {
      operation.perform(backend_);
   }
   void run(long usec, op_queue<operation>& ops) override { backend_.run(usec, ops); }
   void interrupt() override { backend_.interrupt(); }
   bool is_epoll() const override { return std::is_same<Backend, epoll_reactor>::value; }

private:
   Backend backend_;
};

template <typename Apply>
void dynamic_poll_reactor::perform_timer_operation(Apply apply) {
   timer_operation<Apply> operation(apply);
   impl_->perform_timer_operation(operation);
}

template <typename Time_Traits>
void dynamic_poll_reactor::add_timer_queue(timer_queue<Time_Traits>& queue) {
   perform_timer_operation([&](auto& reactor) { reactor.add_timer_queue(queue); });
}

template <typename Time_Traits>
void dynamic_poll_reactor::remove_timer_queue(timer_queue<Time_Traits>& queue) {
   perform_timer_operation([&](auto& reactor) { reactor.remove_timer_queue(queue); });
}

template <typename Time_Traits>
void dynamic_poll_reactor::schedule_timer(timer_queue<Time_Traits>& queue,
                                          const typename Time_Traits::time_type& time,
                                          typename timer_queue<Time_Traits>::per_timer_data& timer,
                                          wait_op* op) {
   perform_timer_operation([&](auto& reactor) { reactor.schedule_timer(queue, time, timer, op); });
}

template <typename Time_Traits>
std::size_t dynamic_poll_reactor::cancel_timer(
    timer_queue<Time_Traits>& queue, typename timer_queue<Time_Traits>::per_timer_data& timer,
    std::size_t max_cancelled) {
   std::size_t cancelled = 0;
   perform_timer_operation(
       [&](auto& reactor) { cancelled = reactor.cancel_timer(queue, timer, max_cancelled); });
   return cancelled;
}

template <typename Time_Traits>
void dynamic_poll_reactor::move_timer(timer_queue<Time_Traits>& queue,
                                      typename timer_queue<Time_Traits>::per_timer_data& target,
                                      typename timer_queue<Time_Traits>::per_timer_data& source) {
   perform_timer_operation([&](auto& reactor) { reactor.move_timer(queue, target, source); });
}

}  // namespace boost::asio::detail
