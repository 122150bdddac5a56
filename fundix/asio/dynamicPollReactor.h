// The reactor that Boost.Asio's I/O service runs in this system. When it is
// made for an I/O service it picks a back end once, the library's epoll
// reactor when epoll works for every kind of descriptor the runtime uses,
// else the poll(2) reactor, and forwards every reactor operation to it.
//
// Boost.Asio names its reactor in detail/reactor_fwd.hpp and
// detail/timer_scheduler_fwd.hpp (with reactor.hpp and timer_scheduler.hpp
// including the class). The folder fundix/asio/reactorSelection holds our own
// copies of those four headers, naming dynamic_poll_reactor; the build puts
// it ahead of the system include path for every target (cmake/Modules.cmake),
// so every unit that includes Boost.Asio compiles the same selection. The
// build also turns off eventfd (BOOST_ASIO_DISABLE_EVENTFD), so both back
// ends wake through a pipe; the selection headers refuse to compile without
// it. (Boost 1.74 has no switch for its epoll reactor's timerfd, which that
// back end keeps.)
//
// The class lives in Boost.Asio's detail namespace because that is where the
// library looks for its reactor.
#pragma once

#include <boost/asio/detail/config.hpp>
#include <boost/asio/detail/op_queue.hpp>
#include <boost/asio/detail/operation.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_types.hpp>
#include <boost/asio/detail/timer_queue.hpp>
#include <boost/asio/detail/wait_op.hpp>
#include <boost/asio/execution_context.hpp>
#include <cstddef>
#include <limits>

namespace boost::asio::detail {

class epoll_reactor;
class poll_reactor;

class dynamic_poll_reactor : public execution_context_service_base<dynamic_poll_reactor> {
public:
   enum op_types { read_op = 0, write_op = 1, connect_op = 1, except_op = 2, max_ops = 3 };

   // One pointer-sized value per descriptor, kept by the descriptor's
   // service: the epoll back end's state handle; the poll back end ignores
   // it.
   typedef void* per_descriptor_data;

   enum backend_choice {
      choose_backend,  // epoll when its probe passes, else poll
      poll_backend,    // poll only (make_service with this choice)
   };

   // A timer request on its way to whichever back end is in use: the caller
   // builds one on its stack, the back end performs it before returning.
   class timer_operation_interface {
   public:
      virtual ~timer_operation_interface() = default;
      virtual void perform(poll_reactor& reactor) = 0;
      virtual void perform(epoll_reactor& reactor) = 0;
   };

   template <typename Apply>
   class timer_operation;

   // The back end's operations, in the order the library's reactors have
   // them.
   class reactor_interface {
   public:
      virtual ~reactor_interface() = default;
      virtual void shutdown() = 0;
      virtual void notify_fork(execution_context::fork_event event) = 0;
      virtual void init_task() = 0;
      virtual int register_descriptor(socket_type descriptor, per_descriptor_data& data) = 0;
      virtual int register_internal_descriptor(int op_type, socket_type descriptor,
                                               per_descriptor_data& data, reactor_op* op) = 0;
      virtual void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                                   per_descriptor_data& source) = 0;
      virtual void post_immediate_completion(reactor_op* op, bool is_continuation) = 0;
      virtual void start_op(int op_type, socket_type descriptor, per_descriptor_data& data,
                            reactor_op* op, bool is_continuation, bool allow_speculative) = 0;
      virtual void cancel_ops(socket_type descriptor, per_descriptor_data& data) = 0;
      virtual void deregister_descriptor(socket_type descriptor, per_descriptor_data& data,
                                         bool closing) = 0;
      virtual void deregister_internal_descriptor(socket_type descriptor,
                                                  per_descriptor_data& data) = 0;
      virtual void cleanup_descriptor_data(per_descriptor_data& data) = 0;
      virtual void perform_timer_operation(timer_operation_interface& operation) = 0;
      virtual void run(long usec, op_queue<operation>& ops) = 0;
      virtual void interrupt() = 0;
      virtual bool is_epoll() const = 0;
   };

   template <typename Backend>
   class reactor_interface_impl;

   // Made by the service registry on first use (epoll if it can be had).
   explicit dynamic_poll_reactor(execution_context& context);
   dynamic_poll_reactor(execution_context& context, backend_choice choice);
   ~dynamic_poll_reactor();
   dynamic_poll_reactor(const dynamic_poll_reactor&) = delete;
   dynamic_poll_reactor& operator=(const dynamic_poll_reactor&) = delete;

   void shutdown() override;
   void notify_fork(execution_context::fork_event event) override;

   void init_task();
   int register_descriptor(socket_type descriptor, per_descriptor_data& data);
   int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data& data,
                                    reactor_op* op);
   void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                        per_descriptor_data& source);
   void post_immediate_completion(reactor_op* op, bool is_continuation);
   void start_op(int op_type, socket_type descriptor, per_descriptor_data& data, reactor_op* op,
                 bool is_continuation, bool allow_speculative);
   void cancel_ops(socket_type descriptor, per_descriptor_data& data);
   void deregister_descriptor(socket_type descriptor, per_descriptor_data& data, bool closing);
   void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data& data);
   void cleanup_descriptor_data(per_descriptor_data& data);

   template <typename Time_Traits>
   void add_timer_queue(timer_queue<Time_Traits>& queue);
   template <typename Time_Traits>
   void remove_timer_queue(timer_queue<Time_Traits>& queue);
   template <typename Time_Traits>
   void schedule_timer(timer_queue<Time_Traits>& queue, const typename Time_Traits::time_type& time,
                       typename timer_queue<Time_Traits>::per_timer_data& timer, wait_op* op);
   template <typename Time_Traits>
   std::size_t cancel_timer(timer_queue<Time_Traits>& queue,
                            typename timer_queue<Time_Traits>::per_timer_data& timer,
                            std::size_t max_cancelled = (std::numeric_limits<std::size_t>::max)());
   template <typename Time_Traits>
   void move_timer(timer_queue<Time_Traits>& queue,
                   typename timer_queue<Time_Traits>::per_timer_data& target,
                   typename timer_queue<Time_Traits>::per_timer_data& source);

   void run(long usec, op_queue<operation>& ops);
   void interrupt();

   // Which back end this I/O service got.
   bool uses_epoll() const;

private:
   static reactor_interface* make_epoll_backend(execution_context& context);
   // Runs apply(reactor) on the back end in use.
   template <typename Apply>
   void perform_timer_operation(Apply apply);

   reactor_interface* impl_;
};

}  // namespace boost::asio::detail

// The back ends and the template parts come after the class, as the
// library's own reactor headers do: the I/O service's scheduler includes this
// header from its implementation and needs the class complete first.
#include "fundix/asio/dynamicPollReactorImpl.h"
