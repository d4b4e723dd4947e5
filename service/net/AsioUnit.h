// Boost.Asio under the short name the network layer writes, with the error
// code type the standalone asio had under that name too.
#pragma once

#include <utility> // before Boost 1.74's asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>

namespace asio {
using namespace boost::asio;
using error_code = boost::system::error_code;
} // namespace asio
