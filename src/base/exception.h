// The text of an exception caught at a boundary (a connection, the server's event loops), for
// the log: what the boundary stopped is said, never swallowed.
#pragma once

#include <exception>
#include <string>

namespace jr {

// e's what() for a std::exception, "unknown exception" for anything else.
inline std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace jr
