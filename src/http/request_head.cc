/*
 * Finds where a request head ends in a growing buffer, then turns its text into a RequestHead or a
 * HeadError. HeadScanner::scan keeps offsets between calls, so a head arriving in pieces is not
 * searched from the start each time. Once the head is complete, parse_head reads the request line,
 * then the fields, then checks Host, body framing and connection options in that order, and the
 * first failure ends the parse. Host and Transfer-Encoding never enter the header map; they travel
 * beside it as counted values.
 */
#include "http/internal/request_head.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "http/chars.h"
#include "text/ascii.h"

namespace jr::http {

// Returns the head's size counted from the start of buf, skipped blank lines included, or 0 while
// it is incomplete. Between calls buf may only grow at its end: skip_ and pos_ are offsets from
// its first byte and would point at the wrong text otherwise.
std::size_t HeadScanner::scan(std::string_view buf) {
  if (!started_) {
    while (skip_ < buf.size()) {
      if (buf[skip_] == '\n') {
        ++skip_;
      } else if (buf[skip_] == '\r') {
        if (skip_ + 1 >= buf.size()) return 0;  // wait: "\r\n" or the start of a line
        // A "\r" not followed by "\n" is no line end, so the head starts at it and the parser
        // judges it.
        if (buf[skip_ + 1] != '\n') break;
        skip_ += 2;
      } else {
        break;
      }
    }
    if (skip_ >= buf.size()) return 0;
    started_ = true;
    pos_ = skip_;
  }
  // A head ends at an empty line: "\n" directly after a "\n", or after "\n\r".
  while (pos_ < buf.size()) {
    const void* nl = std::memchr(buf.data() + pos_, '\n', buf.size() - pos_);
    if (nl == nullptr) {
      // These bytes hold no "\n", so the next call starts after them. The checks below look
      // backwards, so an ending split across two calls is still found.
      pos_ = buf.size();
      return 0;
    }
    pos_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
    if (pos_ > skip_) {
      if (buf[pos_ - 1] == '\n') return pos_ + 1;
      // In "A\r\n\r\n" the "\n" at 2 fails here because byte 0 is "A"; the one at 4 has "\r" at 3
      // and "\n" at 2, giving size 5. The bound on skip_ keeps the look back inside the head.
      if (buf[pos_ - 1] == '\r' && pos_ - 1 > skip_ && buf[pos_ - 2] == '\n') return pos_ + 1;
    }
    ++pos_;
  }
  return 0;
}

namespace {

// Splits off the next line (without "\n" and one "\r" before it).
std::string_view next_line(std::string_view& rest) {
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // Without a "\n" the whole remainder is the line and rest becomes empty, so a further call
  // yields an empty line.
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool parse_number(std::string_view s, int& out) {
  // Three digits at most keep v within 999, so the sum cannot overflow.
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "HTTP/" major "." minor.
bool parse_version(std::string_view s, int& major, int& minor) {
  if (!s.starts_with("HTTP/")) return false;
  s.remove_prefix(5);
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return false;
  return parse_number(s.substr(0, dot), major) && parse_number(s.substr(dot + 1), minor);
}

bool valid_target(std::string_view method, std::string_view t) {
  if (t.empty()) return false;
  // Unsigned, so bytes from 0x80 up compare as large values and pass instead of looking like
  // negative control characters.
  for (unsigned char c : t) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  if (method == "CONNECT") return true;  // authority form
  if (t == "*" || t.front() == '/') return true;
  // Absolute form: a scheme, then ":".
  auto colon = t.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (!text::is_ascii_letter(t[0])) return false;
  for (char c : t.substr(0, colon)) {
    if (!text::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool has_element(HeaderMap::Values values, std::string_view want) {
  return std::any_of(values.begin(), values.end(),
                     [&](std::string_view v) { return list_has(v, want); });
}

// The request line: method SP target SP version.
std::optional<HeadError> parse_request_line(std::string_view line, RequestHead& r, bool& preface) {
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return HeadError::bad_request;
  // Whatever follows the second space is the version: "GET /a b HTTP/1.1" gives "b HTTP/1.1",
  // which parse_version refuses.
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return HeadError::bad_request;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!parse_version(version, r.major, r.minor)) return HeadError::bad_request;
  // The HTTP/2 connection preface is the one line let through with a major version other than 1;
  // parse_head also excuses it from needing a Host.
  preface = line == "PRI * HTTP/2.0";
  if (r.major != 1 && !preface) return HeadError::unsupported_version;
  if (!is_token(method) || !valid_target(method, target)) return HeadError::bad_request;
  r.method = method;
  r.target = target;
  return std::nullopt;
}

// Fields the map leaves out, each with its first value and how often it came.
struct Apart {
  std::string_view first;
  int count = 0;

  void add(std::string_view value) {
    if (count++ == 0) first = value;
  }
};

// The header lines, up to the empty line: Host and Transfer-Encoding apart, the rest into the
// map, which holds their text in one buffer and sorts them once.
std::optional<HeadError> collect_fields(std::string_view rest, RequestHead& r, Apart& hosts,
                                        Apart& transfer_encodings) {
  // Sized from the input: the fields' text cannot exceed rest, and each terminated line gives at
  // most one field.
  HeaderMap::Builder fields(rest.size(),
                            static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')));
  while (true) {
    std::string_view name;
    std::string_view value;
    if (!read_plain_field(rest, name, value)) {
      std::string_view line = next_line(rest);
      // The loop's only successful exit, taken at the empty line or when rest is used up.
      if (line.empty()) break;
      if (line.front() == ' ' || line.front() == '\t') return HeadError::bad_request;  // folding
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return HeadError::bad_request;
      // The name is not trimmed, so a space before the colon reaches is_token as part of it.
      name = line.substr(0, colon);
      if (!is_token(name)) return HeadError::invalid_header_name;
      value = trim(line.substr(colon + 1));
      if (!valid_field_value(value)) return HeadError::invalid_header_value;
    }
    if (text::equal_fold(name, "Host")) {
      hosts.add(value);
    } else if (text::equal_fold(name, "Transfer-Encoding")) {
      transfer_encodings.add(value);
    } else {
      fields.add(name, value);
    }
  }
  r.header = std::move(fields).finish();
  return std::nullopt;
}

// The body's framing. A Transfer-Encoding other than one "chunked" cannot be framed safely.
std::optional<HeadError> apply_framing(RequestHead& r, const Apart& transfer_encodings) {
  if (transfer_encodings.count > 0) {
    // The whole value is compared, so "gzip, chunked" is refused, as are two separate "chunked"
    // fields.
    if (transfer_encodings.count != 1 || !text::equal_fold(transfer_encodings.first, "chunked")) {
      return HeadError::unsupported_transfer_encoding;
    }
    r.body = BodyKind::chunked;
    // Chunked wins over a declared length; the length is removed so that the map does not
    // contradict r.body, and the conflict is recorded.
    if (r.header.contains("Content-Length")) {
      r.header.erase("Content-Length");
      r.ambiguous_framing = true;
    }
    // An HTTP/1.0 peer has no chunked coding: whoever sent it framed the body some other way.
    if (!r.at_least_1_1()) r.ambiguous_framing = true;
    r.header.erase("Trailer");
  } else if (HeaderMap::Values lengths = r.header.find("Content-Length"); !lengths.empty()) {
    auto n = parse_content_length(lengths.front());
    if (!n) return HeadError::bad_request;
    // Repeated lengths must agree as numbers: 5 and 5 pass, 5 and 6 fail. An unparsable later
    // value differs from n and fails too.
    for (std::string_view v : lengths) {
      if (parse_content_length(v) != n) return HeadError::bad_request;
    }
    // A length of 0 leaves r.body and r.length as they were initialised.
    if (*n > 0) {
      r.body = BodyKind::length;
      r.length = *n;
    }
  }
  return std::nullopt;
}

// Connection, Expect and Pragma.
std::optional<HeadError> apply_options(RequestHead& r) {
  HeaderMap::Values connection = r.header.find("Connection");
  if (r.at_least_1_1()) {
    r.wants_close = has_element(connection, "close");
  } else {
    r.wants_keep_alive = has_element(connection, "keep-alive") && !has_element(connection, "close");
    r.wants_close = !r.wants_keep_alive;
  }

  if (HeaderMap::Values expect = r.header.find("Expect"); !expect.empty()) {
    if (!has_element(expect, "100-continue")) return HeadError::expectation_failed;
    // An older peer, or a request without a body, may send "100-continue" without error, but no
    // interim reply is called for.
    r.expect_continue = r.at_least_1_1() && r.body != BodyKind::none;
  }

  if (r.header.get("Pragma") == "no-cache" && !r.header.contains("Cache-Control")) {
    r.header.set("Cache-Control", "no-cache");
  }
  return std::nullopt;
}

}  // namespace

// Expects head to begin at the request line, with the blank lines counted by the scanner already
// cut off; a leading empty line would fail as a bad request.
std::variant<RequestHead, HeadError> parse_head(std::string_view head) {
  RequestHead r;
  std::string_view rest = head;
  bool preface = false;
  if (auto e = parse_request_line(next_line(rest), r, preface)) return *e;

  Apart hosts;
  Apart transfer_encodings;
  if (auto e = collect_fields(rest, r, hosts, transfer_encodings)) return *e;

  // A repeated Host is refused even when the values are equal. A single one is validated for every
  // version, while its absence is an error only from 1.1 on, CONNECT and the preface excepted.
  if (hosts.count > 1) return HeadError::bad_request;
  if (hosts.count == 1) {
    if (!valid_host(hosts.first)) return HeadError::malformed_host;
    r.host = hosts.first;
  } else if (r.at_least_1_1() && r.method != "CONNECT" && !preface) {
    return HeadError::missing_host;
  }

  if (auto e = apply_framing(r, transfer_encodings)) return *e;
  if (auto e = apply_options(r)) return *e;
  return r;
}

}  // namespace jr::http
