// One argument under one verb: the verb table by kind, lists and objects element by element,
// the source-literal form and the bad-verb notation.
#include <cstdint>
#include <vector>

#include "template/funcs/verbs.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

// Declared ahead because bad_verb and print_scalar call each other.
void print_scalar(std::string& out, const Arg& a, char32_t verb, const Spec& spec);

// "%!d(float64=3)": the verb, the type name and the value printed with v under the same
// flags, width and precision. "%!d(<nil>)" for null.
void bad_verb(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
  out += "%!";
  text::append_utf8(out, verb);
  out += '(';
  if (a.kind == Arg::Kind::null) {
    out += "<nil>";
  } else {
    out += type_name(a);
    out += '=';
    Spec plain = spec;
    // Without sharp_v the value takes its plain form. The recursion ends here, since each scalar
    // kind accepts v and cannot come back to bad_verb.
    plain.sharp_v = false;
    print_scalar(out, a, 'v', plain);
  }
  out += ')';
}

void print_integer(std::string& out, const Arg& a, std::uint64_t bits, bool is_signed,
                   char32_t verb, const Spec& spec) {
  const bool negative = is_signed && static_cast<std::int64_t>(bits) < 0;
  // Negating in unsigned arithmetic avoids signed overflow: -5 gives 5, and the lowest 64-bit
  // value gives 2^63, which has no signed counterpart.
  const std::uint64_t magnitude = negative ? ~bits + 1 : bits;
  switch (verb) {
    case 'v':
      if (spec.sharp_v && !is_signed) {  // a byte as a hex literal
        Spec hex = spec;
        hex.sharp = true;
        fmt_integer(out, magnitude, false, 16, false, verb, hex);
        return;
      }
      [[fallthrough]];
    case 'd':
      fmt_integer(out, magnitude, negative, 10, false, verb, spec);
      return;
    case 'b':
      fmt_integer(out, magnitude, negative, 2, false, verb, spec);
      return;
    case 'o':
    case 'O':
      // Both verbs use base 8; only the verb passed along tells them apart.
      fmt_integer(out, magnitude, negative, 8, false, verb, spec);
      return;
    case 'x':
      fmt_integer(out, magnitude, negative, 16, false, verb, spec);
      return;
    case 'X':
      fmt_integer(out, magnitude, negative, 16, true, verb, spec);
      return;
    case 'c':
      // This and the next two verbs receive the raw bits, not the magnitude, so -1 arrives as the
      // largest unsigned 64-bit value.
      fmt_char(out, bits, spec);
      return;
    case 'q':
      fmt_quoted_char(out, bits, spec);
      return;
    case 'U':
      fmt_unicode(out, bits, spec);
      return;
    default:
      bad_verb(out, a, verb, spec);
      return;
  }
}

bool is_float_verb(char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      return true;
    default:
      return false;
  }
}

void print_scalar(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
  switch (a.kind) {
    case Arg::Kind::boolean:
      if (verb == 't' || verb == 'v') {
        append_padded(out, a.b ? "true" : "false", spec);
      } else {
        bad_verb(out, a, verb, spec);
      }
      return;
    case Arg::Kind::integer:
      print_integer(out, a, static_cast<std::uint64_t>(a.i), true, verb, spec);
      return;
    case Arg::Kind::byte:
      print_integer(out, a, a.u8, false, verb, spec);
      return;
    case Arg::Kind::floating:
      if (is_float_verb(verb)) {
        fmt_float(out, a.f, verb, spec);
      } else {
        bad_verb(out, a, verb, spec);
      }
      return;
    case Arg::Kind::complex:
      if (is_float_verb(verb)) {
        // The parentheses and the i are written outside the number formatting, so width and
        // precision apply to each part separately and not to the whole.
        out += '(';
        fmt_float(out, a.f, verb, spec);
        Spec imag = spec;  // the imaginary part always shows its sign
        imag.plus = true;
        fmt_float(out, a.imag, verb, imag);
        out += "i)";
      } else {
        bad_verb(out, a, verb, spec);
      }
      return;
    case Arg::Kind::string:
      switch (verb) {
        case 'v':
        case 's':
        case 'q':
        case 'x':
        case 'X':
          fmt_string(out, a.s, verb, spec);
          return;
        default:
          bad_verb(out, a, verb, spec);
          return;
      }
    case Arg::Kind::null:
      // Written without padding; print_arg, print_container and bad_verb deal with null themselves
      // before calling this function.
      out += "<nil>";
      return;
    case Arg::Kind::list:
    case Arg::Kind::object:
      return;  // containers are walked by print_container
  }
}

// One open list or object: the container and the position of its next item.
struct Frame {
  Value container;
  // Counts the items already started; when it equals the container's size, the container is ready
  // to be closed.
  std::size_t next;
};

// The open containers; documents nest up to kMaxNestingDepth levels, so the walk keeps its
// own stack instead of recursing, on the machine stack while it is shallow.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  // The first 32 frames sit in inline_ and deeper ones in deep_, so the 33rd is deep_[0]. Neither
  // top nor pop may be called on an empty stack, where size_ - 1 would wrap.
  Frame& top() { return size_ <= kInline ? inline_[size_ - 1] : deep_.back(); }
  void push(Frame f) {
    if (size_ < kInline) {
      inline_[size_] = f;
    } else {
      // May reallocate, so a reference obtained from top must not be used after a push.
      deep_.push_back(f);
    }
    ++size_;
  }
  void pop() {
    if (size_ > kInline) deep_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInline = 32;
  Frame inline_[kInline];
  std::vector<Frame> deep_;
  std::size_t size_ = 0;
};

void open_container(std::string& out, FrameStack& stack, const Value& c, const Spec& spec) {
  if (spec.sharp_v) {
    out += c.kind() == jr::json::Kind::list ? kListTypeName : kObjectTypeName;
    out += '{';
  } else {
    out += c.kind() == jr::json::Kind::list ? "[" : "map[";
  }
  // Only the opening is written here; print_container adds the closing bracket once the items run
  // out.
  stack.push({c, 0});
}

// Each pass prints one item or closes one container. For [1, [2]] under v it writes "[", 1, a
// space, the inner "[", 2, then one bracket for each level as it is popped: "[1 [2]]".
void print_container(std::string& out, const Value& root, char32_t verb, const Spec& spec) {
  FrameStack stack;
  open_container(out, stack, root, spec);
  while (!stack.empty()) {
    Frame& f = stack.top();
    const bool is_list = f.container.is_list();
    const std::size_t size = is_list ? f.container.list().size() : f.container.object().size();
    // Tested before any item is read, so an empty container closes on its first pass and prints as
    // "[]" or "map[]".
    if (f.next == size) {
      out += spec.sharp_v ? '}' : ']';
      stack.pop();
      continue;
    }
    if (f.next > 0) out += spec.sharp_v ? ", " : " ";
    Value item;
    if (is_list) {
      item = f.container.list()[f.next];
    } else {
      const json::Object members = f.container.object();
      // Keys go through the same verb as the values, so under d a key a prints as "%!d(string=a)".
      print_scalar(out, Arg::string(members.key(f.next)), verb, spec);
      out += ':';
      item = members.value(f.next);
    }
    // Must happen before the item is handled: a nested container pushes a new frame, and this one
    // has to resume at the following item when it is on top again.
    ++f.next;
    switch (item.kind()) {
      // Null items are written directly, so unlike a null argument they get no padding and no
      // bad-verb notation.
      case jr::json::Kind::null:
        if (spec.sharp_v) {
          out += kDynamicTypeName;
          out += "(nil)";
        } else {
          out += "<nil>";
        }
        break;
      case jr::json::Kind::list:
      case jr::json::Kind::object:
        open_container(out, stack, item, spec);  // invalidates f
        break;
      default:
        print_scalar(out, to_arg(item), verb, spec);
        break;
    }
  }
}

// For lists and objects only; anything that is not a list is read as an object.
const void* storage_of(const Arg& a) {
  return a.kind == Arg::Kind::list ? a.v.list().data() : a.v.object().data();
}

}  // namespace

// Null is settled first because type_name must not see it. T and p come next, as they describe the
// argument itself; the remaining verbs are applied to a scalar, or to each key and item inside a
// container.
void print_arg(std::string& out, const Arg& a, char32_t verb, const Spec& spec) {
  if (a.kind == Arg::Kind::null) {
    if (verb == 'v' || verb == 'T') {
      append_padded(out, "<nil>", spec);
    } else {
      bad_verb(out, a, verb, spec);
    }
    return;
  }
  if (verb == 'T') {
    append_padded(out, truncate_chars(type_name(a), spec), spec);
    return;
  }
  const bool container = a.kind == Arg::Kind::list || a.kind == Arg::Kind::object;
  if (verb == 'p') {
    if (container) {
      Spec hex = spec;
      hex.sharp = true;
      // The storage address prints as an unsigned hex number with the sharp flag forced on, and v
      // is passed on in place of p.
      fmt_integer(out, reinterpret_cast<std::uintptr_t>(storage_of(a)), false, 16, false, 'v', hex);
    } else {
      bad_verb(out, a, verb, spec);
    }
    return;
  }
  if (container) {
    print_container(out, a.v, verb, spec);
  } else {
    print_scalar(out, a, verb, spec);
  }
}

}  // namespace jr::tmpl::detail
