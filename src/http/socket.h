// TCP sockets made non-blocking by the system call that creates them (accept4 or socket with
// SOCK_NONBLOCK), handed to Asio without the calls it would spend on finding that out.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace jr::http {

// Takes fd, a non-blocking TCP socket that no other descriptor shares, into socket (which
// must be closed). Asio then neither sets the socket non-blocking again before its first
// operation nor removes it from its event loop one by one before closing it (closing removes
// it). On failure fd is closed and ec says why.
void adopt_socket(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol,
                  int fd, boost::system::error_code& ec);

// An operating-system error as error texts write it: its description with a lower-case first
// letter ("address already in use", "connection refused").
std::string errno_text(const boost::system::error_code& ec);

}  // namespace jr::http
