// Printed forms of document values and the number text.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "json/value.h"

namespace jr::json {
namespace {

// Exponent form below 1e-4 and from 1e6 on, plain form in between.
constexpr int kMinPlainExponent = -4;
constexpr int kMaxPlainExponent = 5;

void print_scalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      out += "<nil>";
      break;
    case Kind::boolean:
      out += v.boolean() ? "true" : "false";
      break;
    case Kind::number:
      print_number(out, v.number());
      break;
    case Kind::string:
      out += v.string();
      break;
    case Kind::list:
    case Kind::object:
      break;
  }
}

// One open list or object while printing: the container and the index of the next item.
struct Frame {
  Value container;
  std::size_t next;
};

}  // namespace

void print(std::string& out, const Value& v) {
  if (v.kind() != Kind::list && v.kind() != Kind::object) {
    print_scalar(out, v);
    return;
  }
  // An explicit stack instead of recursion: documents nest up to kMaxNestingDepth levels.
  std::vector<Frame> stack;
  auto open = [&](const Value& c) {
    out += c.kind() == Kind::list ? "[" : "map[";
    stack.push_back({c, 0});
  };
  open(v);
  while (!stack.empty()) {
    Frame& top = stack.back();
    bool is_list = top.container.is_list();
    std::size_t size = is_list ? top.container.list().size() : top.container.object().size();
    if (top.next == size) {
      out += ']';
      stack.pop_back();
      continue;
    }
    std::size_t i = top.next++;
    if (i > 0) out += ' ';
    Value item;
    if (is_list) {
      item = top.container.list()[i];
    } else {
      Object members = top.container.object();
      out += members.key(i);
      out += ':';
      item = members.value(i);
    }
    if (item.kind() == Kind::list || item.kind() == Kind::object) {
      open(item);  // invalidates `top`
    } else {
      print_scalar(out, item);
    }
  }
}

void print_number(std::string& out, double d) {
  // Whole numbers below a million are plain digits in the number text; they are by far the
  // most common numbers in documents, and integer conversion is much cheaper.
  if (d > -1e6 && d < 1e6 && d != 0) {
    const auto whole = static_cast<std::int32_t>(d);
    if (static_cast<double>(whole) == d) {
      char digits[16];
      const auto r = std::to_chars(digits, digits + sizeof digits, whole);
      out.append(digits, static_cast<std::size_t>(r.ptr - digits));
      return;
    }
  }
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Inf" : "+Inf";
    return;
  }
  // Shortest round-trip digits in scientific layout: "-d.ddde+XX", exponent of two or three
  // digits. That is already the exponent form; the plain form is laid out from its parts.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e_at = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  if (exponent < kMinPlainExponent || exponent > kMaxPlainExponent) {
    out += sci;
    return;
  }
  std::string_view mantissa = sci.substr(0, e_at);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // The digits d1 d2 ... dn without the point.
  char digits[24];
  std::size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  std::string_view ds(digits, n);
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += ds;
    return;
  }
  std::size_t whole = static_cast<std::size_t>(exponent) + 1;  // digits before the point
  if (n <= whole) {
    out += ds;
    out.append(whole - n, '0');
  } else {
    out += ds.substr(0, whole);
    out += '.';
    out += ds.substr(whole);
  }
}

}  // namespace jr::json
