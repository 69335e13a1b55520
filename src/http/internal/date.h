// The HTTP date format (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT", always 29 characters.
#pragma once

#include <chrono>
#include <string>

namespace jr::http {

std::string http_date(std::chrono::system_clock::time_point t);

}  // namespace jr::http
