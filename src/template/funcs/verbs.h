// The formatting of one argument under one verb, shared by printf, print and the messages
// that show values. Everything appends straight to `out`; nothing allocates but `out` itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "template/funcs/arg.h"

namespace jr::tmpl::detail {

// Flags, width and precision of one directive.
struct Spec {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool sharp_v = false;  // "%#v": the source-literal form
  bool has_width = false;
  bool has_prec = false;
  int width = 0;
  int prec = 0;
};

// Number of characters in s: each valid UTF-8 sequence and each byte of invalid UTF-8 is one.
std::size_t count_chars(std::string_view s);

// Pads out[start:] to spec.width characters: spaces on the left, on the right with the minus
// flag, zeros on the left with the zero flag when zero_ok.
void pad_field(std::string& out, std::size_t start, const Spec& spec, bool zero_ok);

// Appends text padded to the width (zeros allowed).
void append_padded(std::string& out, std::string_view text, const Spec& spec);

// The first characters of s, at most the precision, when one is given.
std::string_view truncate_to_chars(std::string_view s, std::size_t max_chars);
inline std::string_view truncate_chars(std::string_view s, const Spec& spec) {
  return spec.has_prec ? truncate_to_chars(s, static_cast<std::size_t>(spec.prec)) : s;
}

// Integer verbs v d b o O x X for a magnitude and its sign.
void fmt_integer(std::string& out, std::uint64_t magnitude, bool negative, int base, bool upper,
                 char32_t verb, const Spec& spec);
// c, q and U for an integer of either signedness; `bits` is its 64-bit two's complement.
void fmt_char(std::string& out, std::uint64_t bits, const Spec& spec);
void fmt_quoted_char(std::string& out, std::uint64_t bits, const Spec& spec);
void fmt_unicode(std::string& out, std::uint64_t bits, const Spec& spec);

// Float verbs v b e E f F g G x X.
void fmt_float(std::string& out, double v, char32_t verb, const Spec& spec);

// What fmt_float writes for f with precision prec and no flags or width, written so that it
// ends right before `end`, with room for kFixedChars before it: where it starts; nullptr,
// writing nothing, for the values fmt_float itself must write (not finite, or too large or
// too precise for the exact integer path).
inline constexpr std::size_t kFixedChars = 40;
const char* fixed_chars(char* end, double v, int prec);

// The double-quoted form of s that q writes; with ascii_only (the plus flag) every non-ASCII
// character is escaped too.
void append_double_quoted(std::string& out, std::string_view s, bool ascii_only);

// String verbs v s q x X.
void fmt_string(std::string& out, std::string_view s, char32_t verb, const Spec& spec);

// Formats one argument with the verb, as a directive of printf does (the top level: T and p
// act on the argument itself). Writes the bad-verb notation when the verb does not apply.
void print_arg(std::string& out, const Arg& a, char32_t verb, const Spec& spec);

}  // namespace jr::tmpl::detail
