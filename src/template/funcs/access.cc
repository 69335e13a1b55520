// len, index, slice and call.
#include <charconv>
#include <string>

#include "template/funcs/arg.h"
#include "template/funcs/builtins.h"

namespace jr::tmpl::detail {
namespace {

// The text comes first and the number is appended in plain decimal, so with_int("index out of
// range: ", -1) gives "index out of range: -1".
std::string with_int(std::string_view text, std::int64_t v) {
  std::string s(text);
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 bytes hold any
  // result and to_chars needs no error check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, static_cast<std::size_t>(r.ptr - buf));
  return s;
}

std::string with_type(std::string_view text, const Arg& a) {
  std::string s(text);
  s += type_name(a);
  return s;
}

// An index into a list or string of `size` elements; `inclusive` admits the size itself.
Result<std::size_t> position(const Arg& index, std::size_t size, bool inclusive) {
  // Left unset here because each case below either assigns it or returns.
  std::int64_t x;
  switch (index.kind) {
    case Arg::Kind::integer:
      x = index.i;
      break;
    case Arg::Kind::byte:
      x = index.u8;
      break;
    case Arg::Kind::null:
      return Error{"cannot index slice/array with nil"};
    default:
      return Error{with_type("cannot index slice/array with type ", index)};
  }
  // The size becomes signed so that a negative index is compared as negative; against an unsigned
  // size, -1 would turn into a huge number. With size 3, an index of 3 passes only when inclusive
  // is set, and 4 fails either way.
  const auto limit = static_cast<std::int64_t>(size);
  if (x < 0 || x > limit || (x == limit && !inclusive)) {
    return Error{with_int("index out of range: ", x)};
  }
  return static_cast<std::size_t>(x);
}

}  // namespace

Result<Operand> len(const Operand& x) {
  // Absence has to be tested on the operand, since to_arg turns both absent and null into the same
  // kind and the two get different messages.
  if (x.is_absent()) return Error{"len of untyped nil"};
  const Arg a = to_arg(x);
  switch (a.kind) {
    case Arg::Kind::null:
      return Error{"len of nil pointer"};
    case Arg::Kind::string:
      // Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
      return Operand::integer(static_cast<std::int64_t>(a.s.size()));
    case Arg::Kind::list:
      return Operand::integer(static_cast<std::int64_t>(a.v.list().size()));
    case Arg::Kind::object:
      return Operand::integer(static_cast<std::int64_t>(a.v.object().size()));
    default:
      return Error{with_type("len of type ", a)};
  }
}

// Applies the keys from left to right, each to the result of the one before: keys 1 and "a" take
// element 1 of a list, then its member "a". With no keys, args[0] comes back unchanged. The caller
// must pass at least one argument.
Result<Operand> index(std::span<const Operand> args) {
  if (args[0].is_nil()) return Error{"index of untyped nil"};
  Operand item = args[0];
  for (std::size_t k = 1; k < args.size(); ++k) {
    if (item.is_null()) return Error{"index of nil pointer"};
    const Arg a = to_arg(item);
    const Arg key = to_arg(args[k]);
    switch (a.kind) {
      case Arg::Kind::list: {
        const json::List items = a.v.list();
        Result<std::size_t> at = position(key, items.size(), false);
        if (!at) return std::move(at).error();
        item = Operand::document(items[*at], false);
        break;
      }
      case Arg::Kind::string: {
        Result<std::size_t> at = position(key, a.s.size(), false);
        if (!at) return std::move(at).error();
        // The result is a byte, not a one-character string, so a further key after this one fails
        // with "can't index item of type uint8".
        item = Operand::byte(static_cast<std::uint8_t>(a.s[*at]));
        break;
      }
      case Arg::Kind::object: {
        // Null is handled apart from the other wrong key types because type_name must not be given
        // a null.
        if (key.kind == Arg::Kind::null) return Error{"value is nil; should be of type string"};
        if (key.kind != Arg::Kind::string) {
          return Error{with_type("value has type ", key) + "; should be string"};
        }
        // A missing key yields a null.
        item = Operand::document(a.v.find(key.s).value_or(Value()), false);
        break;
      }
      default:
        return Error{with_type("can't index item of type ", a)};
    }
  }
  return item;
}

Result<Operand> slice(std::span<const Operand> args, Scratch& scratch) {
  if (args[0].is_nil()) return Error{"slice of untyped nil"};
  const std::span<const Operand> indexes = args.subspan(1);
  if (indexes.size() > 3) {
    return Error{with_int("too many slice indexes: ", static_cast<std::int64_t>(indexes.size()))};
  }
  const Arg a = to_arg(args[0]);
  std::size_t size;
  if (a.kind == Arg::Kind::string) {
    if (indexes.size() == 3) return Error{"cannot 3-index slice a string"};
    size = a.s.size();
  } else if (a.kind == Arg::Kind::list) {
    // Bounded by the length: the storage behind a list's last element is not part of it.
    size = a.v.list().size();
  } else {
    return Error{with_type("can't slice item of type ", a)};
  }
  // Bounds that are not given keep these defaults, the whole value. With size 5 and indexes 1 and
  // 3, the array becomes {1, 3, 5} and elements 1 and 2 are selected.
  std::size_t at[3] = {0, size, size};
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    Result<std::size_t> x = position(to_arg(indexes[k]), size, true);
    if (!x) return std::move(x).error();
    at[k] = *x;
  }
  auto out_of_order = [](std::size_t i, std::size_t j) {
    return Error{with_int("invalid slice index: ", static_cast<std::int64_t>(i)) + " > " +
                 std::to_string(j)};
  };
  // Must come before the subtraction below, which is unsigned and would wrap if the start lay past
  // the end. Equal bounds are fine and give an empty result.
  if (at[0] > at[1]) return out_of_order(at[0], at[1]);
  // The third index is only checked; it does not change which elements are returned.
  if (indexes.size() == 3 && at[1] > at[2]) return out_of_order(at[1], at[2]);
  if (a.kind == Arg::Kind::string) return Operand::string(a.s.substr(at[0], at[1] - at[0]));
  const json::List& part = scratch.keep(a.v.list().subspan(at[0], at[1] - at[0]));
  return Operand::document(Value::make_list(part), false);
}

// Both paths return an error, as no operand kind can be called; an integer gives "non-function of
// type int".
Result<Operand> call(std::span<const Operand> args) {
  if (args[0].is_nil()) return Error{"call of nil"};
  return Error{with_type("non-function of type ", to_arg(args[0]))};
}

}  // namespace jr::tmpl::detail
