#include "fundix/asio/dynamicPollReactor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/detail/reactor_fwd.hpp>
#include <boost/asio/detail/timer_scheduler_fwd.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <type_traits>

#include "fundix/asio/pollReactor.h"

// The library must run this reactor; a build that lost the selection headers
// would compile a second, different idea of the I/O service.
static_assert(
    std::is_same_v<boost::asio::detail::reactor, boost::asio::detail::dynamic_poll_reactor>);
static_assert(std::is_same_v<boost::asio::detail::timer_scheduler,
                             boost::asio::detail::dynamic_poll_reactor>);

namespace boost::asio::detail {

namespace {

// The six descriptors of the probe: a TCP socket, a UNIX-domain socket, both
// ends of a pipe and both ends of a socket pair; -1 for one that could not
// be made. All are closed when the probe ends.
class ProbeDescriptors {
public:
   ProbeDescriptors() {
      fds_[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      fds_[1] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::pipe2(&fds_[2], O_CLOEXEC) != 0) {
         fds_[2] = fds_[3] = -1;
      }
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &fds_[4]) != 0) {
         fds_[4] = fds_[5] = -1;
      }
   }
   ~ProbeDescriptors() {
      for (int fd : fds_) {
         if (fd != -1) {
            ::close(fd);
         }
      }
   }
   ProbeDescriptors(const ProbeDescriptors&) = delete;
   ProbeDescriptors& operator=(const ProbeDescriptors&) = delete;

   const int* begin() const { return fds_; }
   const int* end() const { return fds_ + 6; }

private:
   int fds_[6];
};

// Throws the library's system error when epoll refuses one of the kinds of
// descriptor the runtime hands to the reactor.
void Probe(epoll_reactor& reactor) {
   ProbeDescriptors descriptors;
   for (int fd : descriptors) {
      epoll_reactor::per_descriptor_data data = nullptr;
      int error = reactor.register_descriptor(fd, data);
      if (error != 0) {
         reactor.cleanup_descriptor_data(data);
         boost::system::error_code code(error, boost::asio::error::get_system_category());
         throw boost::system::system_error(code);
      }
      reactor.deregister_descriptor(fd, data, false);
      reactor.cleanup_descriptor_data(data);
   }
}

}  // namespace

dynamic_poll_reactor::dynamic_poll_reactor(execution_context& context)
    : dynamic_poll_reactor(context, choose_backend) {}

dynamic_poll_reactor::dynamic_poll_reactor(execution_context& context, backend_choice choice)
    : execution_context_service_base<dynamic_poll_reactor>(context), impl_(nullptr) {
   if (choice == choose_backend) {
      impl_ = make_epoll_backend(context);
   }
   if (impl_ == nullptr) {
      // Its failures ("mutex", "pipe_select_interrupter") end the construction.
      impl_ = new reactor_interface_impl<poll_reactor>(context);
   }
}

dynamic_poll_reactor::reactor_interface* dynamic_poll_reactor::make_epoll_backend(
    execution_context& context) {
   // A refusal is no error of the system: the poll back end takes over,
   // silently.
   try {
      auto epoll = std::make_unique<reactor_interface_impl<epoll_reactor>>(context);
      Probe(epoll->backend());
      return epoll.release();
   } catch (const boost::system::system_error&) {
      return nullptr;
   }
}

dynamic_poll_reactor::~dynamic_poll_reactor() { delete impl_; }

void dynamic_poll_reactor::shutdown() { impl_->shutdown(); }

void dynamic_poll_reactor::notify_fork(execution_context::fork_event event) {
   impl_->notify_fork(event);
}

void dynamic_poll_reactor::init_task() { impl_->init_task(); }

int dynamic_poll_reactor::register_descriptor(socket_type descriptor, per_descriptor_data& data) {
   return impl_->register_descriptor(descriptor, data);
}

int dynamic_poll_reactor::register_internal_descriptor(int op_type, socket_type descriptor,
                                                       per_descriptor_data& data, reactor_op* op) {
   return impl_->register_internal_descriptor(op_type, descriptor, data, op);
}

void dynamic_poll_reactor::move_descriptor(socket_type descriptor, per_descriptor_data& target,
                                           per_descriptor_data& source) {
   impl_->move_descriptor(descriptor, target, source);
}

void dynamic_poll_reactor::post_immediate_completion(reactor_op* op, bool is_continuation) {
   impl_->post_immediate_completion(op, is_continuation);
}

void dynamic_poll_reactor::start_op(int op_type, socket_type descriptor, per_descriptor_data& data,
                                    reactor_op* op, bool is_continuation, bool allow_speculative) {
   impl_->start_op(op_type, descriptor, data, op, is_continuation, allow_speculative);
}

void dynamic_poll_reactor::cancel_ops(socket_type descriptor, per_descriptor_data& data) {
   impl_->cancel_ops(descriptor, data);
}

void dynamic_poll_reactor::deregister_descriptor(socket_type descriptor, per_descriptor_data& data,
                                                 bool closing) {
   impl_->deregister_descriptor(descriptor, data, closing);
}

void dynamic_poll_reactor::deregister_internal_descriptor(socket_type descriptor,
                                                          per_descriptor_data& data) {
   impl_->deregister_internal_descriptor(descriptor, data);
}

void dynamic_poll_reactor::cleanup_descriptor_data(per_descriptor_data& data) {
   impl_->cleanup_descriptor_data(data);
}

void dynamic_poll_reactor::run(long usec, op_queue<operation>& ops) { impl_->run(usec, ops); }

void dynamic_poll_reactor::interrupt() { impl_->interrupt(); }

bool dynamic_poll_reactor::uses_epoll() const { return impl_->is_epoll(); }

}  // namespace boost::asio::detail
