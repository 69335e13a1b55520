#include "http/header.h"

#include <algorithm>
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

// Puts the n bytes at p in canonical form, in place.
void canonicalise(char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_token_char(p[i])) return;
  }
  bool upper = true;
  for (std::size_t i = 0; i < n; ++i) {
    char& c = p[i];
    c = upper ? text::ascii_upper(c) : text::ascii_lower(c);
    upper = c == '-';
  }
}

// The lookup key for name: name itself when canonical, else its canonical form in owned.
std::string_view key_of(std::string_view name, std::string& owned) {
  if (is_canonical(name)) return name;
  owned = canonical_name(name);
  return owned;
}

}  // namespace

std::string canonical_name(std::string_view name) {
  std::string out(name);
  canonicalise(out.data(), out.size());
  return out;
}

void HeaderMap::Fields::iterator::group() {
  last_ = first_;
  if (first_ == end_) return;
  std::string_view name = name_of(bytes_, *first_);
  while (last_ != end_ && name_of(bytes_, *last_) == name) ++last_;
}

bool HeaderMap::append(std::string_view name, std::string_view value) {
  if (std::find(name.begin(), name.end(), ':') != name.end()) return false;
  // Entries hold 32-bit offsets; heads are limited far below that.
  if (bytes_.size() + name.size() + value.size() + 2 > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("header map too large");
  }
  const auto at = static_cast<std::uint32_t>(bytes_.size());
  bytes_ += name;
  canonicalise(bytes_.data() + at, name.size());
  bytes_ += ':';
  const std::size_t value_at = bytes_.size();
  bytes_ += value;
  for (std::size_t i = value_at; i < bytes_.size(); ++i) {
    if (bytes_[i] == '\r' || bytes_[i] == '\n') bytes_[i] = ' ';
  }
  bytes_ += '\n';
  entries_.push_back({at});
  return true;
}

std::pair<std::vector<HeaderMap::Entry>::const_iterator,
          std::vector<HeaderMap::Entry>::const_iterator>
HeaderMap::range(std::string_view canonical) const {
  const char* bytes = bytes_.data();
  auto first = std::lower_bound(entries_.begin(), entries_.end(), canonical,
                                [bytes](const Entry& e, std::string_view key) {
                                  return compare_name(bytes + e.at, key) < 0;
                                });
  // A name mostly has one value: the end of its run is found by walking on.
  auto last = first;
  while (last != entries_.end() && compare_name(bytes + last->at, canonical) == 0) ++last;
  return {first, last};
}

std::pair<std::vector<HeaderMap::Entry>::iterator, std::vector<HeaderMap::Entry>::iterator>
HeaderMap::range(std::string_view canonical) {
  auto [first, last] = std::as_const(*this).range(canonical);
  return {entries_.begin() + (first - entries_.cbegin()),
          entries_.begin() + (last - entries_.cbegin())};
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

void HeaderMap::erase(std::string_view name) {
  std::string owned;
  auto [first, last] = range(key_of(name, owned));
  entries_.erase(first, last);
}

HeaderMap::Values HeaderMap::find(std::string_view name) const {
  std::string owned;
  auto [first, last] = range(key_of(name, owned));
  return {bytes_.data(), entries_.data() + (first - entries_.begin()),
          entries_.data() + (last - entries_.begin())};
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

HeaderMap HeaderMap::Builder::finish() && {
  auto& e = map_.entries_;
  end_run(e.size());
  const std::size_t run = longest_end_ - longest_begin_;
  if (run == e.size()) return std::move(map_);
  const char* bytes = map_.bytes_.data();
  auto less = [bytes](const Entry& a, const Entry& b) { return before(bytes, a, b); };
  // A head of many fields is mostly one long run in name order (the same name again and
  // again) and a few others: those are sorted apart and merged into the run in one pass.
  // Fields in any other order are sorted in place.
  const std::size_t others = e.size() - run;
  if (others > e.size() / 4) {
    std::sort(e.begin(), e.end(), less);
    return std::move(map_);
  }
  std::vector<Entry> rest;
  rest.reserve(others);
  rest.insert(rest.end(), e.begin(), e.begin() + static_cast<std::ptrdiff_t>(longest_begin_));
  rest.insert(rest.end(), e.begin() + static_cast<std::ptrdiff_t>(longest_end_), e.end());
  std::sort(rest.begin(), rest.end(), less);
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
