// Takes the place of Boost.Asio's timer scheduler header: see
// timer_scheduler_fwd.hpp.
#ifndef BOOST_ASIO_DETAIL_TIMER_SCHEDULER_HPP
#define BOOST_ASIO_DETAIL_TIMER_SCHEDULER_HPP

#include <boost/asio/detail/timer_scheduler_fwd.hpp>

#include "fundix/asio/dynamicPollReactor.h"

#endif  // BOOST_ASIO_DETAIL_TIMER_SCHEDULER_HPP
