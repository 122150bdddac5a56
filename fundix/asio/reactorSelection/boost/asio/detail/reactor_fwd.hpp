// Takes the place of Boost.Asio's reactor selection: the I/O service runs
// the runtime's dynamic poll reactor (fundix/asio/dynamicPollReactor.h),
// which picks epoll or poll per I/O service. This folder comes before the
// system include path for every target (cmake/Modules.cmake).
#ifndef BOOST_ASIO_DETAIL_REACTOR_FWD_HPP
#define BOOST_ASIO_DETAIL_REACTOR_FWD_HPP

#include <boost/asio/detail/config.hpp>

// Both back ends wake through a pipe; every unit must agree, or inline
// parts of the library would differ between them.
#if defined(BOOST_ASIO_HAS_EVENTFD)
#error "Build with BOOST_ASIO_DISABLE_EVENTFD (cmake/Modules.cmake)"
#endif
#if !defined(BOOST_ASIO_HAS_EPOLL)
#error "The dynamic poll reactor needs epoll headers"
#endif

namespace boost {
namespace asio {
namespace detail {

typedef class dynamic_poll_reactor reactor;

}  // namespace detail
}  // namespace asio
}  // namespace boost

#endif  // BOOST_ASIO_DETAIL_REACTOR_FWD_HPP
