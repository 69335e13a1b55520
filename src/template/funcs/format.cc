// The printf format language: scanning directives and the notations for misuse.
#include <algorithm>
#include <charconv>

#include "template/funcs/funcs.h"
#include "template/funcs/verbs.h"
#include "text/ascii.h"
#include "text/text.h"

namespace jr::tmpl {
namespace {

using detail::Arg;
using detail::Spec;

// Widths, precisions and argument indexes are read digit by digit and rejected once the value
// read so far exceeds this, so a directive can never ask for unbounded padding.
constexpr int kMaxFormatNumber = 1000000;
// Literal runs up to this many bytes are scanned byte by byte rather than by memchr.
constexpr std::size_t kShortGap = 16;

struct Number {
  int value = 0;
  bool ok = false;
  std::size_t next = 0;  // index after the digits; the end of the scanned range on overflow
};

// Reads decimal digits of s[start, end).
Number parse_number(std::string_view s, std::size_t start, std::size_t end) {
  Number n;
  n.next = start;
  if (start >= end) {
    n.next = end;
    return n;
  }
  for (; n.next < end && s[n.next] >= '0' && s[n.next] <= '9'; ++n.next) {
    if (n.value > kMaxFormatNumber) return {0, false, end};
    n.value = n.value * 10 + (s[n.next] - '0');
    n.ok = true;
  }
  return n;
}

// Formatting state that spans the whole format.
class Formatter {
 public:
  Formatter(std::string& out, std::string_view format, std::span<const Operand> args)
      : out_(out), f_(format), args_(args) {}

  void run();

 private:
  std::size_t copy_literal(std::size_t i);
  bool quick_directive(std::size_t& i);
  void read_flags(std::size_t& i, Spec& spec);
  void read_width(std::size_t& i, Spec& spec, bool& after_index);
  void read_precision(std::size_t& i, Spec& spec, bool& after_index);
  void directive(char32_t verb, Spec& spec);
  bool arg_index(std::size_t& i);
  std::size_t find_close(std::size_t from);
  bool int_from_arg(int& value);
  void extra();

  std::string& out_;
  std::string_view f_;
  std::span<const Operand> args_;
  std::size_t arg_ = 0;     // next argument to use
  bool reordered_ = false;  // the format holds an argument index
  bool good_index_ = true;  // the current directive has no bad argument index
  bool close_known_ = false;
  std::size_t close_at_ = 0;  // the "]" that find_close found last
};

// An argument index "[n]" at f_[i]: selects argument n (from 1) and returns whether a number
// stood between the brackets. A bad index marks the directive.
bool Formatter::arg_index(std::size_t& i) {
  if (i >= f_.size() || f_[i] != '[') return false;
  reordered_ = true;
  const std::string_view rest = f_.substr(i);
  if (rest.size() < 3) {
    ++i;
    good_index_ = false;
    return false;
  }
  const std::size_t close = find_close(i + 1);
  if (close == std::string_view::npos) {
    ++i;
    good_index_ = false;
    return false;
  }
  const Number n = parse_number(f_, i + 1, close);
  i = close + 1;
  if (!n.ok || n.next != close) {
    good_index_ = false;
    return false;
  }
  if (n.value >= 1 && static_cast<std::size_t>(n.value) <= args_.size()) {
    arg_ = static_cast<std::size_t>(n.value - 1);
  } else {
    good_index_ = false;
  }
  return true;
}

// The first "]" at or after `from`. Each search resumes past the last "]" found, so all the
// searches of one format together read it once, however many "[" it holds.
std::size_t Formatter::find_close(std::size_t from) {
  if (close_known_ && (close_at_ == std::string_view::npos || close_at_ >= from)) {
    return close_at_;
  }
  close_at_ = f_.find(']', from);
  close_known_ = true;
  return close_at_;
}

// A "*" width or precision: the next argument, if it is an integer of at most the bound.
bool Formatter::int_from_arg(int& value) {
  value = 0;
  if (arg_ >= args_.size()) return false;
  const Operand& a = args_[arg_++];
  std::int64_t v;
  if (a.kind == Operand::Kind::integer) {
    v = a.i;
  } else if (a.kind == Operand::Kind::byte) {
    v = a.u8;
  } else {
    return false;
  }
  if (v > kMaxFormatNumber || v < -kMaxFormatNumber) return false;
  value = static_cast<int>(v);
  return true;
}

void Formatter::run() {
  const std::size_t end = f_.size();
  std::size_t i = 0;
  while (i < end) {
    const std::size_t percent = copy_literal(i);
    if (percent == end) break;
    i = percent + 1;
    good_index_ = true;
    if (quick_directive(i)) continue;

    Spec spec;
    read_flags(i, spec);
    bool after_index = i < end && f_[i] == '[' && arg_index(i);
    read_width(i, spec, after_index);
    read_precision(i, spec, after_index);
    if (!after_index && i < end && f_[i] == '[') after_index = arg_index(i);

    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }
    char32_t verb = static_cast<unsigned char>(f_[i]);
    if (verb < 0x80) {
      ++i;
    } else {
      const text::Decoded d = text::decode_utf8(f_.substr(i));
      verb = d.rune;
      i += d.width;
    }
    directive(verb, spec);
  }
  if (!reordered_ && arg_ < args_.size()) extra();
}

// Appends the literal text from f_[i] up to the next "%" and returns where that is (the end
// of the format when there is none): short gaps by hand, long ones by memchr.
std::size_t Formatter::copy_literal(std::size_t i) {
  const std::size_t end = f_.size();
  std::size_t percent = i;
  const std::size_t near = std::min(end, i + kShortGap);
  while (percent < near && f_[percent] != '%') ++percent;
  if (percent == near && near < end) {
    percent = f_.find('%', near);
    if (percent == std::string_view::npos) percent = end;
  }
  if (percent > i) out_.append(f_.data() + i, percent - i);
  return percent;
}

// The common directives, right after the "%": a letter verb with an argument for it, and
// "%.2f" and the like of a number. Writes one and moves i past it, or returns false.
bool Formatter::quick_directive(std::size_t& i) {
  const std::size_t end = f_.size();
  if (i >= end || arg_ >= args_.size()) return false;
  const Operand& a = args_[arg_];
  const char c = f_[i];
  if (text::is_ascii_letter(c)) {
    // Without flags, width or precision, s and v print a string as it is, d and v an
    // integer in plain decimal, and q quotes a string.
    if ((c == 's' || c == 'v') && a.is_string()) {
      out_ += a.string_value();
    } else if ((c == 'd' || c == 'v') && a.kind == Operand::Kind::integer) {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, a.i);
      out_.append(buf, r.ptr);
    } else if (c == 'q' && a.is_string()) {
      detail::append_double_quoted(out_, a.string_value(), false);
    } else {
      detail::print_arg(out_, detail::to_arg(a), static_cast<unsigned char>(c), Spec{});
    }
    ++arg_;
    ++i;
    return true;
  }
  // One precision digit and f, nothing else.
  if (i + 2 < end && c == '.' && f_[i + 1] >= '0' && f_[i + 1] <= '9' && f_[i + 2] == 'f') {
    const bool doc_number = a.kind == Operand::Kind::doc && a.doc.kind() == Kind::number;
    if (doc_number || a.kind == Operand::Kind::floating) {
      Spec spec;
      spec.has_prec = true;
      spec.prec = f_[i + 1] - '0';
      detail::fmt_float(out_, doc_number ? a.doc.number() : a.f, 'f', spec);
      ++arg_;
      i += 3;
      return true;
    }
  }
  return false;
}

void Formatter::read_flags(std::size_t& i, Spec& spec) {
  for (; i < f_.size(); ++i) {
    switch (f_[i]) {
      case '#':
        spec.sharp = true;
        break;
      case '0':
        spec.zero = !spec.minus;
        break;
      case '+':
        spec.plus = true;
        break;
      case '-':
        spec.minus = true;
        spec.zero = false;
        break;
      case ' ':
        spec.space = true;
        break;
      default:
        return;
    }
  }
}

// A width: digits, or "*" taking it from the next argument.
void Formatter::read_width(std::size_t& i, Spec& spec, bool& after_index) {
  if (i < f_.size() && f_[i] == '*') {
    ++i;
    spec.has_width = int_from_arg(spec.width);
    if (!spec.has_width) out_ += "%!(BADWIDTH)";
    if (spec.width < 0) {
      spec.width = -spec.width;
      spec.minus = true;
      spec.zero = false;
    }
    after_index = false;
    return;
  }
  const Number n = parse_number(f_, i, f_.size());
  spec.width = n.value;
  spec.has_width = n.ok;
  i = n.next;
  if (after_index && spec.has_width) good_index_ = false;  // "%[3]2d"
}

// A precision: "." then digits, or "*" taking it from the next argument.
void Formatter::read_precision(std::size_t& i, Spec& spec, bool& after_index) {
  const std::size_t end = f_.size();
  if (i + 1 >= end || f_[i] != '.') return;
  ++i;
  if (after_index) good_index_ = false;  // "%[3].2d"
  after_index = arg_index(i);
  if (i < end && f_[i] == '*') {
    ++i;
    spec.has_prec = int_from_arg(spec.prec);
    if (spec.prec < 0) {
      spec.prec = 0;
      spec.has_prec = false;
    }
    if (!spec.has_prec) out_ += "%!(BADPREC)";
    after_index = false;
    return;
  }
  const Number n = parse_number(f_, i, end);
  spec.prec = n.value;
  spec.has_prec = true;  // "%.f" has precision 0
  i = n.next;
}

// The verb of a scanned directive, applied to the next argument or noted as misused.
void Formatter::directive(char32_t verb, Spec& spec) {
  if (verb == '%') {
    out_ += '%';
  } else if (!good_index_) {
    out_ += "%!";
    text::append_utf8(out_, verb);
    out_ += "(BADINDEX)";
  } else if (arg_ >= args_.size()) {
    out_ += "%!";
    text::append_utf8(out_, verb);
    out_ += "(MISSING)";
  } else {
    if (verb == 'v') {
      spec.sharp_v = spec.sharp;
      spec.sharp = false;
      spec.plus = false;
    }
    detail::print_arg(out_, detail::to_arg(args_[arg_]), verb, spec);
    ++arg_;
  }
}

// "%!(EXTRA int=2, string=x)" for arguments that no directive used.
void Formatter::extra() {
  out_ += "%!(EXTRA ";
  for (std::size_t k = arg_; k < args_.size(); ++k) {
    if (k > arg_) out_ += ", ";
    const Arg a = detail::to_arg(args_[k]);
    if (a.kind == Arg::Kind::null) {
      out_ += "<nil>";
      continue;
    }
    out_ += detail::type_name(a);
    out_ += '=';
    detail::print_arg(out_, a, 'v', Spec{});
  }
  out_ += ')';
}

}  // namespace

void format(std::string& out, std::string_view format, std::span<const Operand> args) {
  Formatter(out, format, args).run();
}

}  // namespace jr::tmpl
