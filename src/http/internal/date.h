// The HTTP date format (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT", always 29 characters.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace jr::http {

std::string http_date(std::chrono::system_clock::time_point t);

// The date of the current second, formatted once per second. One per event loop: not for use
// from several threads.
class DateCache {
 public:
  std::string_view now();

 private:
  std::chrono::system_clock::time_point::rep second_ = -1;
  std::string text_;
};

}  // namespace jr::http
