/*
 * Turns one reply into HTTP/1.1 wire bytes without touching a socket. Body bytes gather in
 * pending_ until write_head() settles the framing mode from the status, the request and whether
 * the body is already complete. After that append() copies pieces into out_, while relay() hands
 * back views for a gathered write, and both frame chunked and unframed bodies in batches. finish()
 * or cut() ends the reply and settles whether the connection survives it.
 */
#include "http/internal/reply_framer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "http/chars.h"
#include "http/internal/date.h"
#include "http/internal/sniff.h"
#include "http/internal/status.h"
#include "text/ascii.h"

namespace jr::http {
namespace {

// Looks through every Connection value, since the field may be repeated.
bool has_close_element(HeaderMap::Values values) {
  return std::any_of(values.begin(), values.end(),
                     [](std::string_view v) { return list_has(v, "close"); });
}

// A field line. Values hold no line break (which would end the field early and let it forge
// others): a header map stores them as spaces, and the server's own values have none.
void append_field(std::string& out, std::string_view name, std::string_view value) {
  // The extra 4 bytes are ": " and CRLF: "Date" with its 29-character value takes 37.
  const std::size_t at = out.size();
  out.resize(at + name.size() + value.size() + 4);
  char* p = out.data() + at;
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = ':';
  *p++ = ' ';
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!value.empty()) std::memcpy(p, value.data(), value.size());
  p += value.size();
  *p++ = '\r';
  *p = '\n';
}

}  // namespace

void ReplyFramer::append(std::string_view data, bool relayed) {
  if (data.empty()) return;
  if (!head_written_) {
    // Body bytes fix the status at 200, so a later set_status() has no effect.
    if (status_ == 0) status_ = 200;
    relayed_ = relayed_ || relayed;
    pending_ += data;
    // The + 1 lets a handler-written body of exactly 2048 bytes stay held and still get a
    // Content-Length; 2049 bytes make the head due.
    std::size_t hold = relayed_ ? kRelayHoldBytes : kWriteBufferBytes + 1;
    head_due_ = pending_.size() >= hold;
    return;
  }
  switch (mode_) {
    case Mode::none:
      return;
    case Mode::length: {
      // Bytes past the declared length would be read as the start of the next reply, so they are
      // dropped: with 10 declared and 8 sent, a piece of 5 gives 2.
      std::uint64_t room = declared_ - sent_;
      if (data.size() > room) data = data.substr(0, static_cast<std::size_t>(room));
      out_ += data;
      sent_ += data.size();
      return;
    }
    case Mode::chunked:
    case Mode::unframed:
      pending_ += data;
      if (pending_.size() >= kWriteBufferBytes) flush_batch();
      return;
  }
}

// The parts view out_, chunk_head_, pending_ and the caller's data, so none of these may change
// before written(). Call it only after write_head(): until then mode_ is none and the piece would
// be dropped.
ReplyFramer::Gather ReplyFramer::relay(std::string_view data) {
  Gather g;
  auto add = [&g](std::string_view part) {
    if (!part.empty()) g.parts[g.count++] = part;
  };
  if (data.empty()) return g;
  switch (mode_) {
    case Mode::none:
      return g;
    case Mode::length: {
      std::uint64_t room = declared_ - sent_;
      if (data.size() > room) data = data.substr(0, static_cast<std::size_t>(room));
      sent_ += data.size();
      // out_ goes first because it may still hold the unsent head.
      add(out_);
      add(data);
      return g;
    }
    case Mode::chunked:
    case Mode::unframed:
      // With 1500 bytes held, a piece of 500 is copied and waits; one of 548 reaches 2048 and goes
      // out.
      if (pending_.size() + data.size() < kWriteBufferBytes) {
        pending_ += data;
        return g;
      }
      break;
  }
  // The held batch and the piece go out as one batch, as append() would send them.
  hold_out_ = false;
  const std::size_t size = pending_.size() + data.size();
  add(out_);
  if (mode_ == Mode::chunked) {
    // The size in hexadecimal and CRLF, written from the back.
    char* const end = chunk_head_.data() + chunk_head_.size();
    char* p = end;
    *--p = '\n';
    *--p = '\r';
    // A size of 2048 gives "800" and CRLF in the last 5 bytes. The longest 64-bit size needs 16
    // digits, so 18 of the 20 bytes suffice.
    std::uint64_t rest = size;
    do {
      *--p = "0123456789abcdef"[rest & 15];
      rest >>= 4;
    } while (rest != 0);
    add({p, static_cast<std::size_t>(end - p)});
  }
  add(pending_);
  add(data);
  if (mode_ == Mode::chunked) add("\r\n");
  sent_ += size;
  return g;
}

// Call this only after relay() returned parts: after a piece that was merely held, it would throw
// away the batch and any waiting head.
void ReplyFramer::written() {
  out_.clear();
  pending_.clear();
}

void ReplyFramer::flush_batch() {
  // An empty chunk would read as the last chunk and end the body early.
  if (pending_.empty()) return;
  hold_out_ = false;
  if (mode_ == Mode::chunked) {
    text::append_hex(out_, pending_.size());
    out_ += "\r\n";
    out_ += pending_;
    out_ += "\r\n";
  } else {
    out_ += pending_;
  }
  sent_ += pending_.size();
  pending_.clear();
}

// The fields the framer adds to the handler's; empty ones are left out.
struct ReplyFramer::Added {
  // May view own_date in the same object, so an Added must stay in place while in use.
  std::string_view date;
  std::string own_date;  // date's text when the loop has none cached
  std::string length, type, connection, transfer_encoding;
};

bool ReplyFramer::take_declared_length(int code, bool informational) {
  // The server frames the body itself.
  header_.erase("Transfer-Encoding");
  if (informational || code == 204) header_.erase("Content-Length");
  if (code == 304) {
    header_.erase("Content-Type");
    header_.erase("Content-Length");
  }
  HeaderMap::Values cl = header_.find("Content-Length");
  if (cl.empty()) return false;
  auto n = parse_content_length(cl.front());
  if (!n) {
    header_.erase("Content-Length");
    return false;
  }
  declared_ = *n;
  // Repeated lengths collapse to the first, the one declared_ was read from.
  if (cl.size() > 1) header_.set("Content-Length", std::string(cl.front()));
  return true;
}

void ReplyFramer::choose_mode(bool send_body, bool body_allowed, bool declared, bool whole_body,
                              Added& added) {
  if (!send_body) {
    mode_ = Mode::none;
    // A HEAD reply whose whole (non-empty) body is known still says how long it would be.
    if (body_allowed && !declared && whole_body && !pending_.empty()) {
      added.length = std::to_string(pending_.size());
    }
  } else if (declared) {
    mode_ = Mode::length;
  } else if (whole_body) {
    // An empty complete body also lands here and gets "Content-Length: 0".
    mode_ = Mode::length;
    declared_ = pending_.size();
    added.length = std::to_string(pending_.size());
  } else if (ctx_.http11) {
    mode_ = Mode::chunked;
    added.transfer_encoding = "chunked";
  } else {
    mode_ = Mode::unframed;
  }
}

// Runs after choose_mode(), because an unframed body can only be ended by closing. A 101 keeps the
// handler's Connection field untouched.
void ReplyFramer::decide_connection(int code, bool close_rest, Added& added) {
  HeaderMap::Values connection = header_.find("Connection");
  close_after_ = ctx_.caller_close || ctx_.must_close || close_rest || mode_ == Mode::unframed ||
                 code == 101 || (!connection.empty() && connection.front() == "close");
  if (close_after_ && code != 101) {
    if (!has_close_element(connection)) {
      header_.erase("Connection");
      // HTTP/1.0 closes by default, so only a newer caller needs telling.
      if (ctx_.http11) added.connection = "close";
    }
  } else if (!close_after_ && !ctx_.http11 && ctx_.caller_keep_alive && connection.empty()) {
    added.connection = "keep-alive";
  }
}

void ReplyFramer::serialise_head(int code, const Added& added) {
  // Room for the head and the body bytes held so far, which follow it.
  out_.reserve(out_.size() + 256 + header_.wire_size() + pending_.size());
  out_ += "HTTP/1.1 ";
  out_ += std::to_string(code);
  out_ += ' ';
  out_ += reason_phrase(code);
  out_ += "\r\n";
  header_.for_each_value([this](std::string_view name, std::string_view value) {
    if (is_token(name)) append_field(out_, name, value);
  });
  if (!added.date.empty()) append_field(out_, "Date", added.date);
  if (!added.length.empty()) append_field(out_, "Content-Length", added.length);
  if (!added.type.empty()) append_field(out_, "Content-Type", added.type);
  if (!added.connection.empty()) append_field(out_, "Connection", added.connection);
  if (!added.transfer_encoding.empty()) {
    append_field(out_, "Transfer-Encoding", added.transfer_encoding);
  }
  out_ += "\r\n";
}

void ReplyFramer::write_head(bool whole_body, bool close_rest) {
  if (head_written_) return;
  // Set before the held bytes are framed, or append() below would put them back into pending_.
  head_written_ = true;
  head_due_ = false;
  int code = status();
  bool informational = code >= 100 && code < 200;
  bool body_allowed = !informational && code != 204 && code != 304;
  bool send_body = body_allowed && !ctx_.head_request;
  bool declared = take_declared_length(code, informational);

  Added added;
  if (!header_.contains("Date")) {
    if (ctx_.dates != nullptr) {
      added.date = ctx_.dates->now();
    } else {
      added.own_date = http_date(std::chrono::system_clock::now());
      added.date = added.own_date;
    }
  }
  // Encoded bytes would reveal the encoding, not the content's type, so they are not examined.
  if (body_allowed && !pending_.empty() && !header_.contains("Content-Type") &&
      header_.get("Content-Encoding").empty()) {
    added.type = detect_content_type(pending_);
  }
  choose_mode(send_body, body_allowed, declared, whole_body, added);
  decide_connection(code, close_rest, added);
  serialise_head(code, added);

  // The held body bytes go out as the mode frames them.
  std::string held = std::move(pending_);
  // A moved-from string has unspecified contents.
  pending_.clear();
  switch (mode_) {
    case Mode::none:
      break;
    case Mode::length:
      append(held, relayed_);
      break;
    case Mode::chunked:
    case Mode::unframed:
      pending_ = std::move(held);
      hold_out_ = true;
      // 512 relayed bytes wait with the head for 1536 more; handler-written bytes go out at once.
      if (!relayed_ || pending_.size() >= kWriteBufferBytes) flush_batch();
      break;
  }
}

void ReplyFramer::finish() {
  if (!head_written_) write_head(true, false);
  hold_out_ = false;
  switch (mode_) {
    case Mode::none:
      break;
    case Mode::length:
      // The caller still expects the missing bytes and would take the next reply for them. Mode
      // none skips this check, so a HEAD reply may declare a length and send nothing.
      if (sent_ < declared_) close_after_ = true;
      break;
    case Mode::chunked:
      flush_batch();
      out_ += "0\r\n\r\n";
      break;
    case Mode::unframed:
      flush_batch();
      break;
  }
}

// Without the last chunk, a chunked caller can tell that the body was cut short.
void ReplyFramer::cut() {
  hold_out_ = false;
  close_after_ = true;
  if (mode_ == Mode::chunked || mode_ == Mode::unframed) flush_batch();
}

}  // namespace jr::http
