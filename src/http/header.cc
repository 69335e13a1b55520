#include "http/header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "http/chars.h"
#include "text/ascii.h"

namespace jr::http {
namespace {

// Whether name is in canonical form already (a name holding a byte that is not a token
// character counts as canonical: it is left unchanged).
bool is_canonical(std::string_view name) {
  // Letter case first (the names looked up are mostly canonical literals), token bytes only
  // when the case is off.
  bool upper = true;
  for (char c : name) {
    if (upper ? text::is_ascii_lower(c) : text::is_ascii_upper(c)) return !is_token(name);
    upper = c == '-';
  }
  return true;
}

// The order of the name of the line at p (it ends at ':') against key: negative, 0, positive.
int compare_name(const char* p, std::string_view key) {
  for (std::size_t i = 0;; ++i) {
    const bool name_end = p[i] == ':';
    if (i == key.size()) return name_end ? 0 : 1;
    if (name_end) return -1;
    if (p[i] != key[i])
      return static_cast<unsigned char>(p[i]) < static_cast<unsigned char>(key[i]) ? -1 : 1;
  }
}

// Copies the n bytes at from to to in canonical form; a name holding a byte that is not a
// token character is copied unchanged.
void copy_canonical(char* to, const char* from, std::size_t n) {
  bool upper = true;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = from[i];
    if (!is_token_char(c)) {
      std::memcpy(to, from, n);
      return;
    }
    to[i] = upper ? text::ascii_upper(c) : text::ascii_lower(c);
    upper = c == '-';
  }
}

}  // namespace

std::string canonical_name(std::string_view name) {
  std::string out(name.size(), '\0');
  copy_canonical(out.data(), name.data(), name.size());
  return out;
}

HeaderMap::Entries& HeaderMap::Entries::operator=(const Entries& o) {
  if (this == &o) return *this;
  size_ = 0;
  reserve(o.size_);
  std::copy(o.begin(), o.end(), data());
  size_ = o.size_;
  return *this;
}

HeaderMap::Entries& HeaderMap::Entries::operator=(Entries&& o) noexcept {
  if (this == &o) return *this;
  heap_ = std::move(o.heap_);
  size_ = o.size_;
  cap_ = o.cap_;
  if (!heap_) std::copy(o.inline_, o.inline_ + size_, inline_);
  o.size_ = 0;
  o.cap_ = kInline;
  return *this;
}

void HeaderMap::Entries::reserve(std::size_t n) {
  if (n <= cap_) return;
  auto grown = std::make_unique_for_overwrite<Entry[]>(n);
  std::copy(begin(), end(), grown.get());
  heap_ = std::move(grown);
  cap_ = n;
}

void HeaderMap::Entries::insert(Entry* at, Entry e) {
  const std::size_t i = static_cast<std::size_t>(at - data());
  push_back(e);
  std::rotate(begin() + i, end() - 1, end());
}

void HeaderMap::Entries::erase(Entry* first, Entry* last) {
  std::move(last, end(), first);
  size_ -= static_cast<std::size_t>(last - first);
}

void HeaderMap::Fields::iterator::group() {
  last_ = first_;
  if (first_ == end_) return;
  std::string_view name = name_of(bytes_, *first_);
  while (last_ != end_ && name_of(bytes_, *last_) == name) ++last_;
}

bool HeaderMap::append(std::string_view name, std::string_view value) {
  if (!name.empty() && std::memchr(name.data(), ':', name.size()) != nullptr) return false;
  // Entries hold 32-bit offsets; heads are limited far below that.
  if (bytes_.size() + name.size() + value.size() + 2 > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("header map too large");
  }
  const std::size_t at = bytes_.size();
  bytes_.resize(at + name.size() + value.size() + 2);
  char* line = bytes_.data() + at;
  copy_canonical(line, name.data(), name.size());
  line[name.size()] = ':';
  char* v = line + name.size() + 1;
  if (!value.empty()) std::memcpy(v, value.data(), value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (v[i] == '\r' || v[i] == '\n') v[i] = ' ';
  }
  v[value.size()] = '\n';
  entries_.push_back({static_cast<std::uint32_t>(at)});
  names_ |= name_bit(name);
  return true;
}

std::pair<const HeaderMap::Entry*, const HeaderMap::Entry*> HeaderMap::range(
    std::string_view canonical) const {
  const char* bytes = bytes_.data();
  const Entry* first = std::lower_bound(entries_.begin(), entries_.end(), canonical,
                                        [bytes](const Entry& e, std::string_view key) {
                                          return compare_name(bytes + e.at, key) < 0;
                                        });
  // A name mostly has one value: the end of its run is found by walking on.
  const Entry* last = first;
  while (last != entries_.end() && compare_name(bytes + last->at, canonical) == 0) ++last;
  return {first, last};
}

std::pair<HeaderMap::Entry*, HeaderMap::Entry*> HeaderMap::range(std::string_view canonical) {
  auto [first, last] = std::as_const(*this).range(canonical);
  return {entries_.begin() + (first - entries_.begin()),
          entries_.begin() + (last - entries_.begin())};
}

void HeaderMap::add(std::string_view name, std::string_view value) {
  // A name or value viewed in this map (one it handed out) is copied before the buffer moves.
  auto inside = [this](std::string_view s) {
    std::less_equal<const char*> le;
    return !s.empty() && le(bytes_.data(), s.data()) && le(s.data(), bytes_.data() + bytes_.size());
  };
  if (inside(name) || inside(value)) {
    add(std::string(name), std::string(value));
    return;
  }
  if (!append(name, value)) return;
  // The new entry goes after the values the name has already.
  Entry added = entries_.back();
  entries_.pop_back();
  auto [first, last] = range(name_of(bytes_.data(), added));
  entries_.insert(last, added);
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

std::pair<const HeaderMap::Entry*, const HeaderMap::Entry*> HeaderMap::lookup(
    std::string_view name) const {
  if ((names_ & name_bit(name)) == 0) return {entries_.end(), entries_.end()};
  // Names are mostly looked up in their canonical form: tried as given first.
  auto found = range(name);
  if (found.first != found.second || is_canonical(name)) return found;
  return range(canonical_name(name));
}

void HeaderMap::erase(std::string_view name) {
  auto [first, last] = lookup(name);
  entries_.erase(entries_.begin() + (first - entries_.begin()),
                 entries_.begin() + (last - entries_.begin()));
}

HeaderMap::Values HeaderMap::find(std::string_view name) const {
  auto [first, last] = lookup(name);
  return {bytes_.data(), first, last};
}

std::string_view HeaderMap::get(std::string_view name) const {
  Values values = find(name);
  return values.empty() ? std::string_view() : values.front();
}

std::size_t HeaderMap::wire_size() const {
  // Each line "Name:value\n" goes out as "Name: value\r\n" (lines of removed fields count too).
  return bytes_.size() + 2 * entries_.size();
}

HeaderMap::Builder::Builder(std::size_t bytes, std::size_t fields) {
  map_.bytes_.reserve(bytes);
  map_.entries_.reserve(fields);
}

void HeaderMap::Builder::add(std::string_view name, std::string_view value) {
  if (!map_.append(name, value)) return;
  const auto& e = map_.entries_;
  std::size_t last = e.size() - 1;
  if (last > 0 && before(map_.bytes_.data(), e[last], e[last - 1])) {
    end_run(last);
    run_ = last;
  }
}

void HeaderMap::Builder::end_run(std::size_t end) {
  if (end - run_ > longest_end_ - longest_begin_) {
    longest_begin_ = run_;
    longest_end_ = end;
  }
}

namespace {

// Sort keys for many fields in no order: the first three bytes of the name and its size (up to
// 255) in one word, so that most comparisons (and every one between names of up to three
// bytes) need not look at the names themselves.
struct SortKey {
  std::uint32_t head;
  std::uint32_t at;
};

SortKey sort_key(const char* bytes, std::uint32_t at) {
  const char* name = bytes + at;
  std::uint32_t head = 0;
  std::size_t n = 0;
  while (name[n] != ':') {
    if (n < 3)
      head |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[n])) << (24 - 8 * n);
    ++n;
  }
  return {head | static_cast<std::uint32_t>(std::min<std::size_t>(n, 255)), at};
}

}  // namespace

bool HeaderMap::Builder::sort_few_names(Entry* first, Entry* last) const {
  constexpr std::size_t kFew = 8;
  const char* bytes = map_.bytes_.data();
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::array<std::string_view, kFew> names;
  std::array<std::size_t, kFew> counts{};
  std::size_t distinct = 0;
  std::vector<std::uint8_t> group(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = name_of(bytes, first[i]);
    std::size_t g = 0;
    while (g < distinct && names[g] != name) ++g;
    if (g == distinct) {
      if (distinct == kFew) return false;
      names[distinct++] = name;
    }
    group[i] = static_cast<std::uint8_t>(g);
    ++counts[g];
  }
  // Where each name's run starts, the names in order; the fields go there in order of arrival.
  std::array<std::size_t, kFew> order{};
  for (std::size_t g = 0; g < distinct; ++g) order[g] = g;
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(distinct),
            [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::array<std::size_t, kFew> at{};
  for (std::size_t k = 1; k < distinct; ++k) at[order[k]] = at[order[k - 1]] + counts[order[k - 1]];
  std::vector<Entry> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[at[group[i]]++] = first[i];
  std::copy(sorted.begin(), sorted.end(), first);
  return true;
}

void HeaderMap::Builder::sort(Entry* first, Entry* last) const {
  const char* bytes = map_.bytes_.data();
  auto less = [bytes](const Entry& a, const Entry& b) { return before(bytes, a, b); };
  constexpr std::size_t kKeyed = 32;
  if (static_cast<std::size_t>(last - first) <= kKeyed) {
    std::sort(first, last, less);
    return;
  }
  if (sort_few_names(first, last)) return;
  std::vector<SortKey> keys;
  keys.reserve(static_cast<std::size_t>(last - first));
  for (const Entry* e = first; e != last; ++e) keys.push_back(sort_key(bytes, e->at));
  std::sort(keys.begin(), keys.end(), [bytes](const SortKey& a, const SortKey& b) {
    // Names that differ in their first three bytes are in the order of those.
    if ((a.head >> 8) != (b.head >> 8)) return a.head < b.head;
    // Names of up to three bytes are known whole.
    const std::uint32_t na = a.head & 0xff;
    const std::uint32_t nb = b.head & 0xff;
    if (na <= 3 && nb <= 3) return na != nb ? na < nb : a.at < b.at;
    return before(bytes, Entry{a.at}, Entry{b.at});
  });
  for (std::size_t i = 0; i < keys.size(); ++i) first[i] = Entry{keys[i].at};
}

HeaderMap HeaderMap::Builder::finish() && {
  auto& e = map_.entries_;
  end_run(e.size());
  const std::size_t run = longest_end_ - longest_begin_;
  if (run == e.size()) return std::move(map_);
  const char* bytes = map_.bytes_.data();
  auto less = [bytes](const Entry& a, const Entry& b) { return before(bytes, a, b); };
  // A head of many fields is mostly one long run in name order (the same name again and
  // again) and a few others: those are sorted apart and merged into the run in one pass.
  // Fields in any other order are sorted whole (see sort()).
  const std::size_t others = e.size() - run;
  if (others > e.size() / 4) {
    sort(e.begin(), e.end());
    return std::move(map_);
  }
  std::vector<Entry> rest;
  rest.reserve(others);
  rest.insert(rest.end(), e.begin(), e.begin() + static_cast<std::ptrdiff_t>(longest_begin_));
  rest.insert(rest.end(), e.begin() + static_cast<std::ptrdiff_t>(longest_end_), e.end());
  sort(rest.data(), rest.data() + rest.size());
  std::move(e.begin() + static_cast<std::ptrdiff_t>(longest_begin_),
            e.begin() + static_cast<std::ptrdiff_t>(longest_end_), e.begin());
  // From the back: the larger of the two last ones goes last.
  std::size_t i = run;
  std::size_t j = others;
  std::size_t k = e.size();
  while (j > 0) {
    if (i > 0 && less(rest[j - 1], e[i - 1])) {
      e[--k] = e[--i];
    } else {
      e[--k] = rest[--j];
    }
  }
  return std::move(map_);
}

}  // namespace jr::http
