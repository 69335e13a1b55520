/*
 * Turns the bytes of an HTTP/1.x answer into a status, a header map and body pieces; reading the
 * socket is left to the caller. Bytes enter through room() and commit(), or append(), and wait
 * between pos_ and end_ of one buffer. parse_head() is called again after each delivery until it
 * returns true; it also picks the framing that body() then follows, and at_eof() settles what a
 * closed connection means. Body data can point into the buffer, so it must be used before more
 * bytes are added.
 */
#include "httpc/internal/response_parser.h"
#include "http/chars.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "text/ascii.h"
#include "text/text.h"

namespace jr::httpc {
namespace {

constexpr std::string_view kBadChunked = "malformed chunked encoding";
// A buffer larger than this, grown for a big head, is given back once the head is parsed.
constexpr std::size_t kKeepBufferBytes = kReadBytes;

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Error error_quoted(std::string_view prefix, std::string_view what) {
  std::string text(prefix);
  text::append_quoted(text, what);
  return Error{std::move(text)};
}

// Parses a non-negative decimal without sign or blanks; -1 when it is not one or overflows.
std::int64_t parse_decimal(std::string_view s) {
  if (s.empty()) return -1;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    // Tested before multiplying, so v never overflows: at 922337203685477580 a next digit 7 still
    // fits the maximum, while 8 lowers the bound to 922337203685477579 and gives -1.
    if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

Result<int> parse_status_line(std::string_view line) {
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return error_quoted("malformed HTTP response ", line);
  std::string_view proto = line.substr(0, sp);
  if (proto.size() != 8 || proto.substr(0, 7) != "HTTP/1." || proto[7] < '0' || proto[7] > '9') {
    return error_quoted("malformed HTTP version ", proto);
  }
  std::string_view rest = line.substr(sp + 1);
  std::string_view code = rest.substr(0, rest.find(' '));
  // parse_decimal gives -1 for a non-digit, so "2x0" fails here as "099" does, and what passes is
  // 100 to 999. A missing reason phrase is fine: code is then all of rest.
  if (code.size() != 3 || parse_decimal(code) < 100) {
    return error_quoted("malformed HTTP status code ", code);
  }
  return static_cast<int>(parse_decimal(code));
}

// Taken as unsigned char, bytes from 0x80 up pass; a signed char would make them negative and
// refuse them.
bool valid_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

}  // namespace

Result<ResponseHead> parse_head_block(std::string_view block) {
  // The map holds the fields' text in one buffer and sorts them once: a head of many distinct
  // names in reverse order costs n log n, not n squared, on the event loop.
  http::HeaderMap::Builder fields(
      block.size(), static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')));
  ResponseHead head;
  bool first = true;
  while (!block.empty()) {
    std::string_view name;
    std::string_view value;
    if (!first && http::read_plain_field(block, name, value)) {
      fields.add(name, value);
      continue;
    }
    // A last line without its line end is still a line: the block ends with it.
    const auto nl = block.find('\n');
    std::string_view line = strip_cr(block.substr(0, nl));
    block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
    if (first) {
      first = false;
      auto status = parse_status_line(line);
      if (!status) return std::move(status).error();
      head.status = *status;
      continue;
    }
    if (line.empty()) break;
    auto colon = line.find(':');
    name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return http::is_token_char(c); })) {
      return error_quoted("malformed MIME header line: ", line);
    }
    value = http::trim(line.substr(colon + 1));
    if (!valid_value(value)) return error_quoted("malformed MIME header line: ", line);
    fields.add(name, value);
  }
  head.header = std::move(fields).finish();
  return head;
}

// size must be at least the number of held bytes. Only those are copied, to the front, and views
// into the old buffer die with it.
void ResponseParser::rebuffer(std::size_t size) {
  const std::size_t held = end_ - pos_;
  auto fresh = std::make_unique_for_overwrite<char[]>(size);
  if (held > 0) std::memcpy(fresh.get(), buf_.get() + pos_, held);
  buf_ = std::move(fresh);
  size_ = size;
  pos_ = 0;
  end_ = held;
}

void ResponseParser::make_room(std::size_t want) {
  const std::size_t held = end_ - pos_;
  if (size_ - end_ >= want) return;
  // Moving is chosen only when at most half the buffer is held, so the copy stays small for the
  // room won. With size_ 100, 60 held and 30 wanted it would fit, yet the buffer grows to 200 or
  // more.
  if (size_ - held >= want && held <= size_ / 2) {
    std::memmove(buf_.get(), buf_.get() + pos_, held);
    pos_ = 0;
    end_ = held;
  } else {
    rebuffer(std::max({kReadBytes, 2 * size_, held + want}));
  }
}

std::span<char> ResponseParser::room() {
  if (pos_ == end_) pos_ = end_ = 0;
  make_room(kReadBytes / 2);
  return {buf_.get() + end_, size_ - end_};
}

void ResponseParser::commit(std::size_t n) {
  if (n > 0) received_any_ = true;
  end_ += n;
}

void ResponseParser::append(std::string_view bytes) {
  if (pos_ == end_) pos_ = end_ = 0;
  make_room(bytes.size());
  if (!bytes.empty()) std::memcpy(buf_.get() + end_, bytes.data(), bytes.size());
  commit(bytes.size());
}

// False means the head is still incomplete, true that head_ and the framing are set. Interim
// answers are skipped in the loop, as the final one may already be buffered.
Result<bool> ResponseParser::parse_head() {
  while (!head_done_) {
    std::string_view in = pending();
    // The head ends at the first empty line: "\n\n" or "\n\r\n".
    std::size_t end = std::string_view::npos;
    std::size_t i = scan_;
    for (; (i = in.find('\n', i)) != std::string_view::npos; ++i) {
      if (i + 1 >= in.size()) break;
      if (in[i + 1] == '\n') {
        end = i + 2;
        break;
      }
      if (in[i + 1] == '\r') {
        if (i + 2 >= in.size()) break;
        if (in[i + 2] == '\n') {
          end = i + 3;
          break;
        }
      }
    }
    if (end == std::string_view::npos) {
      // The next call resumes at a line end whose following bytes are not here yet: after the 17
      // bytes "HTTP/1.1 200 OK\r\n" scan_ is 16. Without such a line end, all of in has been
      // searched.
      scan_ = i == std::string_view::npos ? in.size() : i;
      if (in.size() > kMaxAnswerHeadBytes) return Error{std::string(kAnswerHeadTooLarge)};
      return false;
    }
    if (end > kMaxAnswerHeadBytes) return Error{std::string(kAnswerHeadTooLarge)};
    auto parsed = parse_head_block(in.substr(0, end));
    if (!parsed) return std::move(parsed).error();
    head_ = std::move(*parsed);
    consume(end);
    // Offsets count from the start of pending(), which is now the byte after this head.
    scan_ = 0;
    int status = head_.status;
    if (status >= 100 && status < 200 && status != 101) {
      if (++interim_ > kMaxInterimAnswers) {
        return Error{"http: too many 1xx informational responses"};
      }
      head_ = ResponseHead{};
      continue;
    }
    auto framing = set_framing();
    if (!framing) return std::move(framing).error();
    head_done_ = true;
    // The head's bytes are in the map now: a buffer that grew for a big head is given back,
    // keeping what arrived of the body.
    if (size_ > kKeepBufferBytes) rebuffer(std::max(kReadBytes, end_ - pos_));
  }
  return true;
}

Result<void> ResponseParser::set_framing() {
  http::HeaderMap& h = head_.header;
  const int status = head_.status;
  bool chunked = false;
  if (http::HeaderMap::Values te = h.find("Transfer-Encoding"); !te.empty()) {
    std::string joined;
    for (std::string_view v : te) {
      if (!joined.empty()) joined += ", ";
      joined += v;
    }
    // Joining makes separate fields count like one list, so "gzip" plus "chunked" is refused, as
    // is "chunked" twice.
    if (!text::equal_fold(http::trim(joined), "chunked")) {
      return error_quoted("unsupported transfer encoding: ", joined);
    }
    h.erase("Transfer-Encoding");
    chunked = true;
  }
  std::int64_t length = -1;
  // Chunked framing overrides Content-Length, which is dropped without being checked.
  if (chunked) {
    h.erase("Content-Length");
    h.erase("Trailer");
  } else if (http::HeaderMap::Values cl = h.find("Content-Length"); !cl.empty()) {
    std::string_view first = http::trim(cl.front());
    for (std::string_view v : cl) {
      // Repeats are compared as text: "5" and "5" pass, "5" and "05" do not.
      if (http::trim(v) != first) {
        return error_quoted("http: message cannot contain multiple Content-Length headers; got ",
                            v);
      }
    }
    auto declared = http::parse_content_length(first);
    if (!declared) return error_quoted("bad Content-Length ", first);
    length = static_cast<std::int64_t>(*declared);
  }
  // These answers have no body whatever length or encoding they declare, so this test must come
  // before the others.
  if (head_request_ || status == 204 || status == 304 ||
      (status >= 100 && status < 200 && status != 101)) {
    framing_ = Framing::kNone;
  } else if (chunked) {
    framing_ = Framing::kChunked;
  } else if (length >= 0) {
    framing_ = length == 0 ? Framing::kNone : Framing::kLength;
    remaining_ = length;
  } else {
    framing_ = Framing::kClose;
  }
  return {};
}

// An empty piece that is not done asks for more bytes. After a body with data, the end is reported
// by a separate later call.
Result<ResponseParser::Piece> ResponseParser::body() {
  switch (framing_) {
    case Framing::kNone:
      return Piece{{}, true};
    case Framing::kClose: {
      std::string_view data = pending();
      consume(data.size());
      return Piece{data, false};
    }
    case Framing::kLength: {
      if (remaining_ == 0) return Piece{{}, true};
      std::string_view data = pending();
      data = data.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(
                                remaining_, static_cast<std::int64_t>(data.size()))));
      consume(data.size());
      remaining_ -= static_cast<std::int64_t>(data.size());
      return Piece{data, false};
    }
    case Framing::kChunked:
      return chunked_body();
  }
  return Piece{{}, true};
}

Result<ResponseParser::Piece> ResponseParser::chunked_body() {
  for (;;) {
    auto step = chunks_.decode(pending(), std::numeric_limits<std::size_t>::max());
    consume(step.consumed);
    if (chunks_.failed()) return Error{std::string(kBadChunked)};
    if (!step.data.empty()) return Piece{step.data, false};
    if (chunks_.done()) return Piece{{}, true};
    // A step may eat only chunk framing, so the loop goes on until nothing was consumed.
    if (step.consumed == 0) return Piece{};  // more bytes needed
  }
}

// To be called again until it gives done or an error: data still held is handed out first. "EOF"
// alone means that not one byte ever arrived.
Result<ResponseParser::Piece> ResponseParser::at_eof() {
  if (!head_done_) return Error{received_any_ ? "unexpected EOF" : "EOF"};
  auto piece = body();
  if (!piece || !piece->data.empty() || piece->done) return piece;
  // Only this framing ends by the close; an unfinished body of declared length or in chunks was
  // cut off.
  if (framing_ == Framing::kClose) return Piece{{}, true};
  return Error{"unexpected EOF"};
}

}  // namespace jr::httpc
