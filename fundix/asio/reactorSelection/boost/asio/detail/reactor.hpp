// Takes the place of Boost.Asio's reactor header: see reactor_fwd.hpp.
#ifndef BOOST_ASIO_DETAIL_REACTOR_HPP
#define BOOST_ASIO_DETAIL_REACTOR_HPP

#include <boost/asio/detail/reactor_fwd.hpp>

#include "fundix/asio/dynamicPollReactor.h"

#endif  // BOOST_ASIO_DETAIL_REACTOR_HPP
