// Input: a format up to the first newline, then argument records. Each record starts with a
// kind byte: integer (8 bytes), byte (1), float (8 bytes of bits), complex (16), string (a
// length byte and the bytes), boolean (1), absent, or a JSON document (a length byte and the
// text). The format goes through printf; the arguments also go through every function.
//
// Widths and precisions are bounded by the formatter (up to ten million per directive); to
// keep runs fast the driver skips formats with digit runs longer than five.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "template/funcs/funcs.h"
#include "text/text.h"

namespace {

using jr::tmpl::Operand;

constexpr std::size_t kMaxFormatBytes = 512;
constexpr std::size_t kMaxDigitRun = 5;
constexpr std::size_t kMaxArgs = 16;

bool has_long_digit_run(std::string_view s) {
  std::size_t run = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > kMaxDigitRun) return true;
  }
  return false;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool empty() const { return s_.empty(); }
  std::string_view take(std::size_t n) {
    n = std::min(n, s_.size());
    std::string_view r = s_.substr(0, n);
    s_.remove_prefix(n);
    return r;
  }
  std::uint8_t byte() { return s_.empty() ? 0 : static_cast<std::uint8_t>(take(1)[0]); }
  template <class T>
  T raw() {
    T v{};
    std::string_view b = take(sizeof v);
    std::memcpy(&v, b.data(), b.size());
    return v;
  }

 private:
  std::string_view s_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view format = input.substr(0, newline);
  if (format.size() > kMaxFormatBytes || has_long_digit_run(format)) return 0;
  Reader in(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

  std::deque<std::string> bodies;
  std::deque<jr::json::Document> docs;
  std::vector<Operand> args;
  while (!in.empty() && args.size() < kMaxArgs) {
    switch (in.byte() % 8) {
      case 0:
        args.push_back(Operand::integer(in.raw<std::int64_t>()));
        break;
      case 1:
        args.push_back(Operand::byte(in.byte()));
        break;
      case 2:
        args.push_back(Operand::floating(in.raw<double>()));
        break;
      case 3: {
        const double re = in.raw<double>();
        args.push_back(Operand::complex(re, in.raw<double>()));
        break;
      }
      case 4:
        args.push_back(Operand::string(in.take(in.byte())));
        break;
      case 5:
        args.push_back(Operand::boolean(in.byte() & 1));
        break;
      case 6:
        args.push_back(Operand::absent());
        break;
      default: {
        const std::string& body = bodies.emplace_back(in.take(in.byte()));
        auto doc = jr::json::decode(body);
        if (!doc) break;
        docs.push_back(std::move(*doc));
        args.push_back(Operand::document(docs.back().root(), true));
        break;
      }
    }
  }

  std::string out;
  jr::tmpl::format(out, format, args);

  // Oracles: %q copies what needs no escape by itself and must equal the shared quoting;
  // %v of a float must equal the number text of documents.
  for (const Operand& a : args) {
    const Operand one[] = {a};
    if (a.kind == Operand::Kind::string) {
      const Operand two[] = {a, a};
      std::string q;
      jr::tmpl::format(q, "%q|%+q", two);
      std::string want;
      jr::text::append_quoted(want, a.s);
      want += '|';
      jr::text::append_quoted(want, a.s, true);
      if (q != want) __builtin_trap();
    } else if (a.kind == Operand::Kind::floating) {
      std::string v;
      jr::tmpl::format(v, "%v", one);
      std::string want;
      jr::json::print_number(want, a.f);
      if (v != want) __builtin_trap();
    }
  }
  out.clear();
  jr::tmpl::print_args(out, args);
  jr::tmpl::println_args(out, args);
  for (const Operand& a : args) jr::tmpl::print_operand(out, a);

  jr::tmpl::Scratch scratch;
  for (int f = 0; f <= static_cast<int>(jr::tmpl::FuncId::urlquery); ++f) {
    const auto id = static_cast<jr::tmpl::FuncId>(f);
    if (id == jr::tmpl::FuncId::and_ || id == jr::tmpl::FuncId::or_) continue;
    std::vector<Operand> call_args = args;
    if (id == jr::tmpl::FuncId::printf)
      call_args.insert(call_args.begin(), Operand::string(format));
    const jr::tmpl::FuncArity arity = jr::tmpl::function_arity(id);
    if (arity.exact) call_args.resize(static_cast<std::size_t>(arity.count), Operand::integer(1));
    if (call_args.size() < static_cast<std::size_t>(arity.count)) continue;
    auto r = jr::tmpl::call_function(id, call_args, scratch);
    if (r) jr::tmpl::print_operand(out, *r);
  }
  return 0;
}
