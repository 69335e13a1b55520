/*
 * Turns a method, a target and a header map into the bytes of an HTTP/1.1 request head. build_head
 * writes the request line and the client's own lines first, then copies the remaining fields, and
 * settles gzip and connection handling last. Header values taken from the map or the target pass
 * through append_clean_value on the way. Host names are converted separately with libidn2, where a
 * failure comes back as an error.
 */
#include "httpc/internal/request.h"
#include "http/chars.h"

#include <idn2.h>

#include <algorithm>
#include <array>

#include "httpc/httpc.h"
#include "text/ascii.h"
#include "text/text.h"

namespace jr::httpc {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left over: the missing low bits count as zero and '=' fills the group up
  // to four characters, so "a:" gives "YTo=" where the full group "a:b" gives "YTpi".
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Header fields the client writes itself or never copies from the map.
bool written_by_client(std::string_view name) {
  // A copied Content-Length next to the chunked framing would give the body two conflicting
  // lengths.
  return name == "Host" || name == "User-Agent" || name == "Content-Length" ||
         name == "Transfer-Encoding" || name == "Trailer";
}

// A colon, blank or control character in a name would change how the line is split, so build_head
// silently leaves such fields out.
bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && c != ':';
  });
}

// Only the value is cleaned; the name goes out as it is, so a name from the caller must have
// passed valid_name.
void add_line(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  append_clean_value(out, value);
  out += "\r\n";
}

}  // namespace

std::string op_word(std::string_view method) {
  std::string out(method);
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = text::ascii_lower(out[i]);
  return out;
}

std::string frame_error(std::string_view method, std::string_view url_text,
                        std::string_view cause) {
  std::string out = op_word(method);
  out += ' ';
  text::append_quoted(out, url_text);
  out += ": ";
  out += cause;
  return out;
}

Result<std::string> ascii_hostname(const url::Url& u) {
  std::string name = u.hostname();
  // Both characters are required, since only an IPv6 address has a colon: "fe80::1%eth0" becomes
  // "fe80::1", while a '%' in an ordinary name stays.
  if (auto zone = name.find('%');
      zone != std::string::npos && name.find(':') != std::string::npos) {
    name.resize(zone);
  }
  if (is_ascii(name)) return name;
  uint8_t* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()), &out,
                          IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    idn2_free(out);
    return Error{std::string("idna: ") + idn2_strerror(rc)};
  }
  // The buffer belongs to libidn2, so the name is copied before it is released.
  std::string ascii(reinterpret_cast<const char*>(out));
  idn2_free(out);
  return ascii;
}

Result<std::string> host_header(const url::Url& u) {
  auto name = ascii_hostname(u);
  if (!name) return std::move(name).error();
  // The brackets keep the address's colons apart from the port's: "::1" with port 8080 becomes
  // "[::1]:8080".
  std::string out = name->find(':') != std::string::npos ? "[" + *name + "]" : *name;
  if (std::string port = u.port(); !port.empty()) out += ":" + port;
  return out;
}

bool sends_body(std::string_view method, std::string_view body) {
  static constexpr std::array<std::string_view, 7> kOptional = {
      "GET", "HEAD", "DELETE", "OPTIONS", "PROPFIND", "SEARCH", "CONNECT"};
  if (std::find(kOptional.begin(), kOptional.end(), method) != kOptional.end()) {
    return !body.empty();
  }
  return true;
}

bool asks_gzip(std::string_view method, const http::HeaderMap& header) {
  // A caller that names its own encoding gets the body as sent, and a byte range cut out of a gzip
  // stream could not be decoded by itself.
  return header.get("Accept-Encoding").empty() && header.get("Range").empty() && method != "HEAD";
}

std::string basic_credentials(const url::Url& u) {
  if (!u.user) return "";
  // The colon is written even without a password, so the user "bob" is encoded as "bob:".
  return "Basic " + base64(*u.user + ":" + u.password.value_or(""));
}

void append_clean_value(std::string& out, std::string_view v) {
  // Line breaks become spaces, so blanks and line breaks at either end all go.
  constexpr std::string_view kGone = " \t\r\n";
  // A value of nothing but blanks appends nothing, which also guarantees that the search for the
  // last kept character succeeds.
  auto first = v.find_first_not_of(kGone);
  if (first == std::string_view::npos) return;
  v = v.substr(first, v.find_last_not_of(kGone) - first + 1);
  // Runs without a line break go in whole.
  for (;;) {
    const auto* brk =
        std::find_if(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; });
    out.append(v.begin(), brk);
    if (brk == v.end()) break;
    // Each break character gives its own space, so "a\r\nb" becomes "a  b" with two; a value can
    // therefore never begin a new header line.
    out += ' ';
    v.remove_prefix(static_cast<std::size_t>(brk - v.begin()) + 1);
  }
}

std::string clean_value(std::string_view v) {
  std::string out;
  append_clean_value(out, v);
  return out;
}

WireHead build_head(std::string_view method, const Target& t, const http::HeaderMap& header,
                    bool has_body) {
  const url::Url& u = t.url;
  WireHead head;
  std::string& out = head.text;
  out.reserve(256 + t.request_target.size() + t.host_header.size() + header.wire_size());
  out += method;
  out += ' ';
  out += t.request_target;
  out += " HTTP/1.1\r\n";
  add_line(out, "Host", t.host_header);
  // A User-Agent that is present but blank suppresses the line altogether; the default is for a
  // caller that has no such field.
  if (header.contains("User-Agent")) {
    if (std::string_view v = header.get("User-Agent");
        v.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      add_line(out, "User-Agent", v);
    }
  } else {
    add_line(out, "User-Agent", kDefaultUserAgent);
  }
  if (has_body) {
    out += "Transfer-Encoding: chunked\r\n";
    head.chunked = true;
  }
  std::string credentials =
      header.get("Authorization").empty() ? basic_credentials(u) : std::string();
  for (const auto& field : header.fields()) {
    if (written_by_client(field.name) || !valid_name(field.name)) continue;
    // The credentials go in before the first copied field that sorts after Authorization, which
    // keeps name order if the map is in that order: with Accept and Cookie they land in between.
    // Clearing the string marks them as written, so they go out once.
    if (!credentials.empty() && field.name > "Authorization") {
      add_line(out, "Authorization", credentials);
      credentials.clear();
    }
    if (field.name == "Authorization" && !credentials.empty()) {
      // An empty caller value: the URL's credentials come first, then the caller's lines.
      add_line(out, "Authorization", credentials);
      credentials.clear();
    }
    for (const auto& v : field.values) add_line(out, field.name, v);
  }
  // No copied field sorted after Authorization, so the credentials are still waiting.
  if (!credentials.empty()) add_line(out, "Authorization", credentials);
  if (asks_gzip(method, header)) {
    out += "Accept-Encoding: gzip\r\n";
    // Tells the reader of the answer that gzip was the client's own request, so the body has to be
    // decompressed.
    head.asked_gzip = true;
  }
  const std::string_view connection = header.get("Connection");
  bool wants_close = http::list_has(connection, "close");
  bool switches = false;
  // A protocol switch needs both an Upgrade value and a Connection value listing it; adding
  // "close" then would contradict the switch. The caller's Connection lines themselves were
  // already copied by the loop.
  if (!header.get("Upgrade").empty()) {
    auto values = header.find("Connection");
    switches = std::any_of(values.begin(), values.end(),
                           [](std::string_view v) { return http::list_has(v, "upgrade"); });
  }
  if (!wants_close && !switches) out += "Connection: close\r\n";
  out += "\r\n";
  return head;
}

// Gives the size line only; the chunk's data, its closing line break and the final empty chunk are
// left to the caller.
std::string chunk_size_line(std::size_t n) {
  std::string line;
  text::append_hex(line, n);
  line += "\r\n";
  return line;
}

}  // namespace jr::httpc
