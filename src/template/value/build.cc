#include "template/value/build.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "template/value/scan.h"
#include "template/value/unescape.h"

namespace jr::tmpl::detail {
namespace {

// Objects up to this size are sorted by insertion, larger ones by merge sort.
constexpr std::size_t kInsertionSortMembers = 24;

// Whether the decimal magnitude of a valid JSON number's text is at least 1, i.e. whether a
// range error of it is an overflow rather than an underflow.
bool magnitude_at_least_one(std::string_view t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  // Decimal exponent of the first non-zero digit, before the written exponent.
  long lead = 0;
  bool found = false;
  std::size_t int_digits = 0;
  std::size_t j = i;
  for (; j < t.size() && is_digit(t[j]); ++j) {
    if (!found && t[j] != '0') {
      found = true;
      int_digits = 0;
    }
    if (found) ++int_digits;
  }
  if (found) {
    lead = static_cast<long>(int_digits) - 1;
  } else if (j < t.size() && t[j] == '.') {
    for (++j; j < t.size() && is_digit(t[j]); ++j) {
      --lead;
      if (t[j] != '0') {
        found = true;
        break;
      }
    }
  }
  if (!found) return false;  // zero is never out of range
  std::size_t ep = t.find_first_of("eE");
  long exp = 0;
  if (ep != std::string_view::npos) {
    std::size_t k = ep + 1;
    bool negative = t[k] == '-';
    if (t[k] == '+' || t[k] == '-') ++k;
    // Saturate: anything beyond a few thousand is out of range either way.
    for (; k < t.size(); ++k) exp = std::min(exp * 10 + (t[k] - '0'), 1'000'000L);
    if (negative) exp = -exp;
  }
  return lead + exp >= 0;
}

Error range_error(std::string_view text) {
  std::string msg = "json: cannot unmarshal number ";
  msg += text;
  msg += " into a value of type float64";
  return Error{std::move(msg)};
}

// One open list or object.
struct Frame {
  Value* dest;       // where the finished container goes
  Value* items;      // list elements, or nullptr for an object
  Member* members;   // object members
  std::uint32_t size;
  std::uint32_t next;  // index of the item being built
};

class Builder {
 public:
  Builder(std::string_view in, const Shape& shape, Arena& arena)
      : p_(in.data()), e_(in.data() + in.size()), shape_(shape), arena_(arena) {}

  Result<Value> run() {
    Value root;
    Value* slot = &root;
    std::vector<Frame> stack;
    for (;;) {
      // A value goes into *slot.
      p_ = skip_space(p_, e_);
      char c = *p_;
      bool opened = false;
      switch (c) {
        case '[': {
          ++p_;
          std::uint32_t n = shape_.counts[next_count_++];
          Value* items = arena_.allocate<Value>(n);
          *slot = Value::make_list({items, n});
          if (n == 0) {
            p_ = skip_space(p_, e_) + 1;  // "]"
          } else {
            stack.push_back({slot, items, nullptr, n, 0});
            slot = &items[0];
            opened = true;
          }
          break;
        }
        case '{': {
          ++p_;
          std::uint32_t n = shape_.counts[next_count_++];
          if (n == 0) {
            *slot = Value::make_object({});
            p_ = skip_space(p_, e_) + 1;  // "}"
          } else {
            Member* members = arena_.allocate<Member>(n);
            stack.push_back({slot, nullptr, members, n, 0});
            slot = member_slot(members[0]);
            opened = true;
          }
          break;
        }
        case '"':
          *slot = Value::make_string(string());
          break;
        case 't':
          *slot = Value::make_bool(true);
          p_ += 4;
          break;
        case 'f':
          *slot = Value::make_bool(false);
          p_ += 5;
          break;
        case 'n':
          *slot = Value();
          p_ += 4;
          break;
        default: {
          auto n = number();
          if (!n) return std::move(n).error();
          *slot = Value::make_number(*n);
          break;
        }
      }
      if (opened) continue;
      // The value is complete: close finished levels, then find the next slot.
      for (;;) {
        if (stack.empty()) return root;
        Frame& top = stack.back();
        p_ = skip_space(p_, e_);
        if (*p_++ == ',') {
          ++top.next;
          slot = top.items ? &top.items[top.next] : member_slot(top.members[top.next]);
          break;
        }
        if (!top.items) {
          std::size_t kept = sort_members(top.members, top.size);
          *top.dest = Value::make_object({top.members, kept});
        }
        stack.pop_back();
      }
    }
  }

 private:
  // Reads an object key into m and moves past the colon; returns the slot of m's value.
  Value* member_slot(Member& m) {
    p_ = skip_space(p_, e_);
    m.key = string();
    p_ = skip_space(p_, e_) + 1;  // ":"
    return &m.value;
  }

  // A string from its opening quote at p_.
  std::string_view string() {
    const char* start = ++p_;
    std::uint64_t high = 0;
    bool escaped = false;
    for (;;) {
      p_ = skip_plain(p_, e_, high);
      if (*p_ == '"') break;
      escaped = true;  // validated: only a backslash stops the scan inside a string here
      p_ += 2;         // the backslash and the escaped byte; \u digits are plain bytes
    }
    std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return decode_string(raw, escaped, (high & kHighs) != 0, arena_);
  }

  Result<double> number() {
    const char* start = p_;
    while (p_ < e_ && (is_digit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' ||
                       *p_ == 'E')) {
      ++p_;
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      std::string_view t(start, static_cast<std::size_t>(p_ - start));
      if (magnitude_at_least_one(t)) return range_error(t);
      return *start == '-' ? -0.0 : 0.0;
    }
    return d;
  }

  const char* p_;
  const char* e_;
  const Shape& shape_;
  Arena& arena_;
  std::size_t next_count_ = 0;
};

bool key_less(const Member& a, const Member& b) { return a.key < b.key; }

}  // namespace

std::size_t sort_members(Member* members, std::size_t n) {
  // Stable sort: equal keys stay in document order, so the last of each run is the last
  // written.
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = !(members[i].key < members[i - 1].key);
  if (!sorted) {
    if (n <= kInsertionSortMembers) {
      for (std::size_t i = 1; i < n; ++i) {
        Member m = members[i];
        std::size_t j = i;
        for (; j > 0 && m.key < members[j - 1].key; --j) members[j] = members[j - 1];
        members[j] = m;
      }
    } else {
      std::stable_sort(members, members + n, key_less);
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && members[i].key == members[i + 1].key) continue;
    members[kept++] = members[i];
  }
  return kept;
}

Result<Value> build(std::string_view in, const Shape& shape, Arena& arena) {
  return Builder(in, shape, arena).run();
}

}  // namespace jr::tmpl::detail
