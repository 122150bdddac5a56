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
#include <type_traits>

#include "fundix/asio/pollReactor.h"

namespace boost::asio::detail {

template <typename Time_Traits>
class dynamic_poll_reactor::add_timer_queue_operation : public timer_operation_interface {
public:
   explicit add_timer_queue_operation(timer_queue<Time_Traits>& queue) : queue_(queue) {}
   void perform(poll_reactor& reactor) override { apply(reactor); }
   void perform(epoll_reactor& reactor) override { apply(reactor); }

private:
   template <typename Reactor>
   void apply(Reactor& reactor) {
      reactor.add_timer_queue(queue_);
   }
   timer_queue<Time_Traits>& queue_;
};

template <typename Time_Traits>
class dynamic_poll_reactor::remove_timer_queue_operation : public timer_operation_interface {
public:
   explicit remove_timer_queue_operation(timer_queue<Time_Traits>& queue) : queue_(queue) {}
   void perform(poll_reactor& reactor) override { apply(reactor); }
   void perform(epoll_reactor& reactor) override { apply(reactor); }

private:
   template <typename Reactor>
   void apply(Reactor& reactor) {
      reactor.remove_timer_queue(queue_);
   }
   timer_queue<Time_Traits>& queue_;
};

template <typename Time_Traits>
class dynamic_poll_reactor::schedule_timer_operation : public timer_operation_interface {
public:
   schedule_timer_operation(timer_queue<Time_Traits>& queue,
                            const typename Time_Traits::time_type& time,
                            typename timer_queue<Time_Traits>::per_timer_data& timer, wait_op* op)
       : queue_(queue), time_(time), timer_(timer), op_(op) {}
   void perform(poll_reactor& reactor) override { apply(reactor); }
   void perform(epoll_reactor& reactor) override { apply(reactor); }

private:
   template <typename Reactor>
   void apply(Reactor& reactor) {
      reactor.schedule_timer(queue_, time_, timer_, op_);
   }
   timer_queue<Time_Traits>& queue_;
   const typename Time_Traits::time_type& time_;
   typename timer_queue<Time_Traits>::per_timer_data& timer_;
   wait_op* op_;
};

template <typename Time_Traits>
class dynamic_poll_reactor::cancel_timer_operation : public timer_operation_interface {
public:
   cancel_timer_operation(timer_queue<Time_Traits>& queue,
                          typename timer_queue<Time_Traits>::per_timer_data& timer,
                          std::size_t max_cancelled)
       : queue_(queue), timer_(timer), max_cancelled_(max_cancelled) {}
   void perform(poll_reactor& reactor) override { apply(reactor); }
   void perform(epoll_reactor& reactor) override { apply(reactor); }
   std::size_t result() const { return result_; }

private:
   template <typename Reactor>
   void apply(Reactor& reactor) {
      result_ = reactor.cancel_timer(queue_, timer_, max_cancelled_);
   }
   timer_queue<Time_Traits>& queue_;
   typename timer_queue<Time_Traits>::per_timer_data& timer_;
   std::size_t max_cancelled_;
   std::size_t result_ = 0;
};

template <typename Time_Traits>
class dynamic_poll_reactor::move_timer_operation : public timer_operation_interface {
public:
   move_timer_operation(timer_queue<Time_Traits>& queue,
                        typename timer_queue<Time_Traits>::per_timer_data& target,
                        typename timer_queue<Time_Traits>::per_timer_data& source)
       : queue_(queue), target_(target), source_(source) {}
   void perform(poll_reactor& reactor) override { apply(reactor); }
   void perform(epoll_reactor& reactor) override { apply(reactor); }

private:
   template <typename Reactor>
   void apply(Reactor& reactor) {
      reactor.move_timer(queue_, target_, source_);
   }
   timer_queue<Time_Traits>& queue_;
   typename timer_queue<Time_Traits>::per_timer_data& target_;
   typename timer_queue<Time_Traits>::per_timer_data& source_;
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

template <typename Time_Traits>
void dynamic_poll_reactor::add_timer_queue(timer_queue<Time_Traits>& queue) {
   add_timer_queue_operation<Time_Traits> operation(queue);
   impl_->perform_timer_operation(operation);
}

template <typename Time_Traits>
void dynamic_poll_reactor::remove_timer_queue(timer_queue<Time_Traits>& queue) {
   remove_timer_queue_operation<Time_Traits> operation(queue);
   impl_->perform_timer_operation(operation);
}

template <typename Time_Traits>
void dynamic_poll_reactor::schedule_timer(timer_queue<Time_Traits>& queue,
                                          const typename Time_Traits::time_type& time,
                                          typename timer_queue<Time_Traits>::per_timer_data& timer,
                                          wait_op* op) {
   schedule_timer_operation<Time_Traits> operation(queue, time, timer, op);
   impl_->perform_timer_operation(operation);
}

template <typename Time_Traits>
std::size_t dynamic_poll_reactor::cancel_timer(
    timer_queue<Time_Traits>& queue, typename timer_queue<Time_Traits>::per_timer_data& timer,
    std::size_t max_cancelled) {
   cancel_timer_operation<Time_Traits> operation(queue, timer, max_cancelled);
   impl_->perform_timer_operation(operation);
   return operation.result();
}

template <typename Time_Traits>
void dynamic_poll_reactor::move_timer(timer_queue<Time_Traits>& queue,
                                      typename timer_queue<Time_Traits>::per_timer_data& target,
                                      typename timer_queue<Time_Traits>::per_timer_data& source) {
   move_timer_operation<Time_Traits> operation(queue, target, source);
   impl_->perform_timer_operation(operation);
}

}  // namespace boost::asio::detail
