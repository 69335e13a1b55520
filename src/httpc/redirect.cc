/*
 * Decides whether a redirect is followed and builds the method and header map of the next request.
 * Host names are first reduced to one comparable form, and that comparison alone settles whether
 * credential fields travel on. The functions keep no state between calls, so each hop is judged
 * from its arguments.
 */
#include "httpc/internal/redirect.h"

#include <array>

#include "httpc/internal/request.h"
#include "text/ascii.h"

namespace jr::httpc {
namespace {

std::string host_key(const url::Url& u) {
  auto ascii = ascii_hostname(u);
  return text::ascii_lower(ascii ? *ascii : u.hostname());
}

// The dot check makes the match end at a label boundary: a.example.com passes for example.com,
// while badexample.com ends with the same text but is refused.
bool same_or_subdomain(const std::string& sub, const std::string& parent) {
  if (sub == parent) return true;
  return sub.size() > parent.size() + 1 && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

}  // namespace

bool follows(int status, const http::HeaderMap& answer_header) {
  return (status == 301 || status == 302 || status == 303) &&
         !answer_header.get("Location").empty();
}

std::string redirect_method(std::string_view method) {
  if (method == "GET" || method == "HEAD") return std::string(method);
  return "GET";
}

http::HeaderMap redirect_header(const http::HeaderMap& first, const url::Url& prev,
                                const url::Url& next) {
  static constexpr std::array<std::string_view, 4> kSensitive = {
      "Authorization", "Www-Authenticate", "Cookie", "Cookie2"};
  const bool trusted = same_or_subdomain(host_key(next), host_key(prev));
  http::HeaderMap out;
  for (const auto& field : first.fields()) {
    bool sensitive = false;
    for (auto s : kSensitive) sensitive = sensitive || field.name == s;
    if (sensitive && !trusted) continue;
    for (const auto& v : field.values) out.add(field.name, v);
  }
  // A Referer of the caller's was copied by the loop above, even from https to http; only a
  // derived one is withheld there.
  if (!first.contains("Referer")) {
    if (!(prev.scheme == "https" && next.scheme == "http")) {
      url::Url referer = prev;
      referer.user.reset();
      referer.password.reset();
      // A Referer never carries a fragment: it was never sent to the previous target either.
      referer.fragment.clear();
      referer.raw_fragment.clear();
      out.set("Referer", referer.string());
    }
  }
  return out;
}

}  // namespace jr::httpc
