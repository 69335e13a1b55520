#include "http/socket.h"

#include <unistd.h>

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/version.hpp>

#include "text/ascii.h"

namespace jr::http {
namespace {

// Asio keeps what it knows of a socket (set non-blocking, possibly a duplicate) in state bits
// of its reactive socket implementation, and offers no way to say that a socket is
// non-blocking already without a system call. The bits are reached through the socket's
// protected implementation member; this is written against Boost 1.81 (Asio 1.26), the
// version the build uses.
static_assert(BOOST_VERSION / 100 == 1081, "adopt_socket reaches into Asio 1.26's socket state");

struct Reach : boost::asio::ip::tcp::socket {
  static constexpr auto kImpl = &Reach::impl_;
};

}  // namespace

void adopt_socket(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol,
                  int fd, boost::system::error_code& ec) {
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  namespace ops = boost::asio::detail::socket_ops;
  auto& state = (socket.*Reach::kImpl).get_implementation().state_;
  state = static_cast<ops::state_type>((state | ops::internal_non_blocking) & ~ops::possible_dup);
}

std::string errno_text(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = text::ascii_lower(text[0]);
  return text;
}

}  // namespace jr::http
