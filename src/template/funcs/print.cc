// What print actions, print and println write.
#include <charconv>

#include "template/funcs/funcs.h"
#include "template/funcs/verbs.h"

namespace jr::tmpl {
namespace {

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// The printed form of a value that is not absent; null prints "<nil>".
void print_value(std::string& out, const Operand& v) {
  switch (v.kind) {
    case Operand::Kind::absent:
      out += "<nil>";
      return;
    case Operand::Kind::doc:
      switch (v.doc.kind()) {
        case Kind::list:
        case Kind::object:
          // The verb v without flags is the printed form; this walk needs no heap while
          // documents nest less than a few dozen levels.
          detail::print_arg(out, detail::to_arg(v.doc), 'v', detail::Spec{});
          return;
        case Kind::number:
          json::print_number(out, v.doc.number());
          return;
        default:
          print(out, v.doc);
          return;
      }
    case Operand::Kind::integer:
      append_int(out, v.i);
      return;
    case Operand::Kind::byte:
      append_int(out, v.u8);
      return;
    case Operand::Kind::floating:
      json::print_number(out, v.f);
      return;
    case Operand::Kind::string:
      out += v.s;
      return;
    case Operand::Kind::boolean:
      out += v.b ? "true" : "false";
      return;
    case Operand::Kind::complex:
      detail::print_arg(out, detail::to_arg(v), 'v', detail::Spec{});
      return;
  }
}

}  // namespace

void print_operand(std::string& out, const Operand& v) {
  if (v.is_nil()) {
    out += "<no value>";
    return;
  }
  print_value(out, v);
}

void print_args(std::string& out, std::span<const Operand> args) {
  bool prev_string = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const bool is_string = args[k].is_string();
    if (k > 0 && !is_string && !prev_string) out += ' ';
    print_value(out, args[k]);
    prev_string = is_string;
  }
}

void println_args(std::string& out, std::span<const Operand> args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k > 0) out += ' ';
    print_value(out, args[k]);
  }
  out += '\n';
}

}  // namespace jr::tmpl
