/*
 * Formats a time point as an HTTP date in GMT, and keeps the last text so that calls within one
 * second reuse it.
 */
#include "http/internal/date.h"

#include <ctime>

namespace jr::http {

std::string http_date(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "Jan 2024".
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string_view DateCache::now() {
  auto t = std::chrono::system_clock::now();
  auto second = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (second != second_) {
    // This overwrites the text that views returned earlier point into, so a caller copies one to
    // keep it across calls.
    text_ = http_date(t);
    second_ = second;
  }
  return text_;
}

}  // namespace jr::http
