// The poll(2) back end of the dynamic poll reactor, for hosts where epoll is
// missing or refuses a kind of descriptor. One mutex guards the three
// operation queues (read, write, except: each a map from descriptor to its
// pending operations in arrival order), the chain of timer queues and the
// shutdown flag. The thread that runs the I/O service's task builds one poll
// entry per distinct descriptor for every wait, polls without the mutex and
// performs the ready operations under it.
#pragma once

#include <poll.h>

#include <boost/asio/detail/config.hpp>
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/op_queue.hpp>
#include <boost/asio/detail/pipe_select_interrupter.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/reactor_op_queue.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/detail/socket_types.hpp>
#include <boost/asio/detail/timer_queue.hpp>
#include <boost/asio/detail/timer_queue_base.hpp>
#include <boost/asio/detail/timer_queue_set.hpp>
#include <boost/asio/detail/wait_op.hpp>
#include <boost/asio/execution_context.hpp>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <vector>

namespace boost::asio::detail {

class poll_reactor : public execution_context_service_base<poll_reactor> {
public:
   enum op_types { read_op = 0, write_op = 1, connect_op = 1, except_op = 2, max_ops = 3 };

   // Never read or written: poll needs no per-descriptor registration.
   typedef void* per_descriptor_data;

   // The longest single wait, so that a reactor without timers still returns
   // to the I/O service now and then.
   static constexpr long max_wait_msec = 5 * 60 * 1000;

   explicit poll_reactor(execution_context& context);
   ~poll_reactor();
   poll_reactor(const poll_reactor&) = delete;
   poll_reactor& operator=(const poll_reactor&) = delete;

   // Pending operations and timer waits are destroyed without completing;
   // afterwards new ones are posted at once instead of queued.
   void shutdown() override;
   // The child gets a new interrupter pipe.
   void notify_fork(execution_context::fork_event event) override;

   void init_task();
   int register_descriptor(socket_type descriptor, per_descriptor_data& data);
   int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data& data,
                                    reactor_op* op);
   void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                        per_descriptor_data& source);
   void post_immediate_completion(reactor_op* op, bool is_continuation);
   // Always queued, never tried at once: speculation is a matter for epoll.
   void start_op(int op_type, socket_type descriptor, per_descriptor_data& data, reactor_op* op,
                 bool is_continuation, bool allow_speculative);
   // Pending operations of the descriptor complete with operation_aborted.
   void cancel_ops(socket_type descriptor, per_descriptor_data& data);
   void deregister_descriptor(socket_type descriptor, per_descriptor_data& data, bool closing);
   // Pending operations are destroyed without completing.
   void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data& data);
   void cleanup_descriptor_data(per_descriptor_data& data);

   template <typename Time_Traits>
   void add_timer_queue(timer_queue<Time_Traits>& queue) {
      do_add_timer_queue(queue);
   }
   template <typename Time_Traits>
   void remove_timer_queue(timer_queue<Time_Traits>& queue) {
      do_remove_timer_queue(queue);
   }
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

   // One wait: usec 0 polls without blocking (and not at all when nothing
   // is pending), a negative usec waits up to max_wait_msec, a positive one
   // at most that long; timers shorten the wait. Completed operations and
   // due timer waits go to ops.
   void run(long usec, op_queue<operation>& ops);
   void interrupt();

private:
   void do_add_timer_queue(timer_queue_base& queue);
   void do_remove_timer_queue(timer_queue_base& queue);
   // The caller holds the mutex.
   void cancel_ops_unlocked(socket_type descriptor);
   void add_poll_entry(socket_type descriptor, short events);
   int wait_msec(long usec) const;

   scheduler& scheduler_;
   mutex mutex_;
   pipe_select_interrupter interrupter_;
   reactor_op_queue<socket_type> op_queue_[max_ops];
   timer_queue_set timer_queues_;
   bool shutdown_;

   // Used only by the thread inside run, kept to spare allocations.
   std::vector<pollfd> poll_set_;
   std::unordered_map<socket_type, std::size_t> poll_index_;
};

template <typename Time_Traits>
void poll_reactor::schedule_timer(timer_queue<Time_Traits>& queue,
                                  const typename Time_Traits::time_type& time,
                                  typename timer_queue<Time_Traits>::per_timer_data& timer,
                                  wait_op* op) {
   mutex::scoped_lock lock(mutex_);
   if (shutdown_) {
      scheduler_.post_immediate_completion(op, false);
      return;
   }
   // True when this wait is the first of the new earliest timer: the
   // running wait's time-out must be computed again.
   bool earliest = queue.enqueue_timer(time, timer, op);
   scheduler_.work_started();
   if (earliest) {
      interrupter_.interrupt();
   }
}

template <typename Time_Traits>
std::size_t poll_reactor::cancel_timer(timer_queue<Time_Traits>& queue,
                                       typename timer_queue<Time_Traits>::per_timer_data& timer,
                                       std::size_t max_cancelled) {
   mutex::scoped_lock lock(mutex_);
   op_queue<operation> ops;
   std::size_t cancelled = queue.cancel_timer(timer, ops, max_cancelled);
   lock.unlock();
   scheduler_.post_deferred_completions(ops);
   return cancelled;
}

template <typename Time_Traits>
void poll_reactor::move_timer(timer_queue<Time_Traits>& queue,
                              typename timer_queue<Time_Traits>::per_timer_data& target,
                              typename timer_queue<Time_Traits>::per_timer_data& source) {
   mutex::scoped_lock lock(mutex_);
   op_queue<operation> ops;
   queue.cancel_timer(target, ops);
   queue.move_timer(target, source);
   lock.unlock();
   scheduler_.post_deferred_completions(ops);
}

}  // namespace boost::asio::detail
