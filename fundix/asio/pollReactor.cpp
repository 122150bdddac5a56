#include "fundix/asio/pollReactor.h"

#include <errno.h>

#include <boost/asio/error.hpp>

#include "fundix/asio/dynamicPollReactor.h"

namespace boost::asio::detail {

namespace {

// The events each operation type waits for, and the returned events that
// let it try its system call. An error, a hang-up or an invalid descriptor
// lets every type try, so each sees the condition in its own call (and a
// descriptor closed behind the reactor's back cannot spin the loop).
constexpr short kRequested[poll_reactor::max_ops] = {POLLIN, POLLOUT, POLLPRI};
constexpr short kFailure = POLLERR | POLLHUP | POLLNVAL;
constexpr short kReadyFor[poll_reactor::max_ops] = {
    POLLIN | kFailure,
    POLLOUT | kFailure,
    POLLPRI | kFailure,
};

}  // namespace

poll_reactor::poll_reactor(execution_context& context)
    : execution_context_service_base<poll_reactor>(context),
      scheduler_(use_service<scheduler>(context)),
      mutex_(),
      interrupter_(),
      shutdown_(false) {}

poll_reactor::~poll_reactor() { shutdown(); }

void poll_reactor::shutdown() {
   op_queue<operation> ops;
   {
      mutex::scoped_lock lock(mutex_);
      shutdown_ = true;
      for (auto& queue : op_queue_) {
         queue.get_all_operations(ops);
      }
      timer_queues_.get_all_timers(ops);
   }
   // Destroyed without their completions running.
   scheduler_.abandon_operations(ops);
}

void poll_reactor::notify_fork(execution_context::fork_event event) {
   if (event == execution_context::fork_child) {
      mutex::scoped_lock lock(mutex_);
      interrupter_.recreate();
   }
}

void poll_reactor::init_task() { scheduler_.init_task(); }

int poll_reactor::register_descriptor(socket_type, per_descriptor_data&) { return 0; }

int poll_reactor::register_internal_descriptor(int op_type, socket_type descriptor,
                                               per_descriptor_data&, reactor_op* op) {
   mutex::scoped_lock lock(mutex_);
   op_queue_[op_type].enqueue_operation(descriptor, op);
   interrupter_.interrupt();
   return 0;
}

void poll_reactor::move_descriptor(socket_type, per_descriptor_data&, per_descriptor_data&) {}

void poll_reactor::post_immediate_completion(reactor_op* op, bool is_continuation) {
   scheduler_.post_immediate_completion(op, is_continuation);
}

void poll_reactor::start_op(int op_type, socket_type descriptor, per_descriptor_data&,
                            reactor_op* op, bool is_continuation, bool) {
   mutex::scoped_lock lock(mutex_);
   if (shutdown_) {
      post_immediate_completion(op, is_continuation);
      return;
   }
   bool first = op_queue_[op_type].enqueue_operation(descriptor, op);
   scheduler_.work_started();
   // A later operation of the same type waits behind the first and changes
   // nothing the running wait asks for.
   if (first) {
      interrupter_.interrupt();
   }
}

void poll_reactor::cancel_ops(socket_type descriptor, per_descriptor_data&) {
   mutex::scoped_lock lock(mutex_);
   cancel_ops_unlocked(descriptor);
}

void poll_reactor::deregister_descriptor(socket_type descriptor, per_descriptor_data&, bool) {
   mutex::scoped_lock lock(mutex_);
   cancel_ops_unlocked(descriptor);
}

void poll_reactor::deregister_internal_descriptor(socket_type descriptor, per_descriptor_data&) {
   op_queue<operation> ops;
   {
      mutex::scoped_lock lock(mutex_);
      for (auto& queue : op_queue_) {
         queue.cancel_operations(descriptor, ops);
      }
   }
   // ops goes out of scope here and destroys the operations uncompleted.
}

void poll_reactor::cleanup_descriptor_data(per_descriptor_data&) {}

void poll_reactor::cancel_ops_unlocked(socket_type descriptor) {
   bool cancelled = false;
   op_queue<operation> ops;
   for (auto& queue : op_queue_) {
      cancelled = queue.cancel_operations(descriptor, ops, boost::asio::error::operation_aborted) ||
                  cancelled;
   }
   scheduler_.post_deferred_completions(ops);
   if (cancelled) {
      interrupter_.interrupt();
   }
}

void poll_reactor::do_add_timer_queue(timer_queue_base& queue) {
   mutex::scoped_lock lock(mutex_);
   timer_queues_.insert(&queue);
}

void poll_reactor::do_remove_timer_queue(timer_queue_base& queue) {
   mutex::scoped_lock lock(mutex_);
   timer_queues_.erase(&queue);
}

void poll_reactor::interrupt() { interrupter_.interrupt(); }

void poll_reactor::add_poll_entry(socket_type descriptor, short events) {
   auto [entry, added] = poll_index_.try_emplace(descriptor, poll_set_.size());
   if (added) {
      pollfd fd;
      fd.fd = descriptor;
      fd.events = events;
      fd.revents = 0;
      poll_set_.push_back(fd);
   } else {
      poll_set_[entry->second].events |= events;
   }
}

int poll_reactor::wait_msec(long usec) const {
   long limit = max_wait_msec;
   if (usec > 0) {
      long rounded = usec / 1000 + (usec % 1000 != 0 ? 1 : 0);
      limit = rounded < limit ? rounded : limit;
   }
   // The earliest timer of any queue, rounded up to a whole millisecond; 0
   // when one is due.
   return static_cast<int>(timer_queues_.wait_duration_msec(limit));
}

void poll_reactor::run(long usec, op_queue<operation>& ops) {
   mutex::scoped_lock lock(mutex_);

   if (usec == 0 && timer_queues_.all_empty() && op_queue_[read_op].empty() &&
       op_queue_[write_op].empty() && op_queue_[except_op].empty()) {
      return;
   }

   poll_set_.clear();
   poll_index_.clear();
   add_poll_entry(interrupter_.read_descriptor(), POLLIN);
   for (int type = 0; type < max_ops; type++) {
      for (auto& entry : op_queue_[type]) {
         add_poll_entry(entry.first, kRequested[type]);
      }
   }
   int timeout = usec == 0 ? 0 : wait_msec(usec);

   lock.unlock();
   int ready = ::poll(poll_set_.data(), static_cast<nfds_t>(poll_set_.size()), timeout);
   lock.lock();

   // A failed or interrupted poll performs nothing; the next pass tries again.
   for (std::size_t i = 0; ready > 0 && i < poll_set_.size(); i++) {
      short events = poll_set_[i].revents;
      if (events == 0) {
         continue;
      }
      ready--;
      if (i == 0) {
         if (!interrupter_.reset()) {
            interrupter_.recreate();
         }
         continue;
      }
      // Except first, so out-of-band data is read before normal data.
      socket_type descriptor = poll_set_[i].fd;
      if (events & kReadyFor[except_op]) {
         op_queue_[except_op].perform_operations(descriptor, ops);
      }
      if (events & kReadyFor[read_op]) {
         op_queue_[read_op].perform_operations(descriptor, ops);
      }
      if (events & kReadyFor[write_op]) {
         op_queue_[write_op].perform_operations(descriptor, ops);
      }
   }
   timer_queues_.get_ready_timers(ops);
}

}  // namespace boost::asio::detail
