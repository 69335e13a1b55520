// Parses the input as a URL reference; an accepted one must serialise to a text that parses
// back to an equal value and serialises the same again. A rejected one must carry the framed
// error text.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = jr::url::parse(text);
  if (!u) {
    check(u.error().text.starts_with("parse \""));
    return 0;
  }
  std::string s = u->string();
  auto again = jr::url::parse(s);
  check(again.ok());
  check(*again == *u);
  check(again->string() == s);

  // The pieces the outbound client reads must hold together.
  std::string target = u->request_target();
  check(!target.empty());
  check(target.find('#') == std::string::npos);
  std::string redacted = u->redacted();
  if (u->password) check(redacted.find("***") != std::string::npos);
  (void)u->hostname();
  (void)u->port();

  static const jr::url::Url base = *jr::url::parse("http://u:p@a.example:8/b/c/d;p?q");
  jr::url::Url resolved = base.resolve(*u);
  auto reparsed = jr::url::parse(resolved.string());
  check(reparsed.ok());
  return 0;
}
