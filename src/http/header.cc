#include "http/header.h"

#include <algorithm>

#include "http/chars.h"
#include "text/ascii.h"

namespace jr::http {
namespace {

// Compares a stored canonical name with a lookup name that may not be canonical yet.
bool is_canonical(std::string_view name) {
  bool upper = true;
  for (char c : name) {
    if (!is_token_char(c)) return true;  // left unchanged, so already "canonical"
    if (upper ? text::is_ascii_lower(c) : text::is_ascii_upper(c)) return false;
    upper = c == '-';
  }
  return true;
}

}  // namespace

std::string canonical_name(std::string_view name) {
  std::string out(name);
  for (char c : name) {
    if (!is_token_char(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    c = upper ? text::ascii_upper(c) : text::ascii_lower(c);
    upper = c == '-';
  }
  return out;
}

std::vector<HeaderMap::Field>::iterator HeaderMap::lower_bound(std::string_view canonical) {
  return std::lower_bound(fields_.begin(), fields_.end(), canonical,
                          [](const Field& f, std::string_view n) { return f.name < n; });
}

std::vector<HeaderMap::Field>::const_iterator HeaderMap::lower_bound(
    std::string_view canonical) const {
  return std::lower_bound(fields_.begin(), fields_.end(), canonical,
                          [](const Field& f, std::string_view n) { return f.name < n; });
}

void HeaderMap::add(std::string_view name, std::string_view value) {
  std::string key = canonical_name(name);
  auto it = lower_bound(key);
  if (it != fields_.end() && it->name == key) {
    it->values.emplace_back(value);
    return;
  }
  fields_.insert(it, Field{std::move(key), {std::string(value)}});
}

void HeaderMap::add_canonical(std::string name, std::string_view value) {
  if (!fields_.empty() && fields_.back().name == name) {
    fields_.back().values.emplace_back(value);
  } else if (fields_.empty() || fields_.back().name < name) {
    fields_.push_back(Field{std::move(name), {std::string(value)}});
  } else {
    auto it = lower_bound(name);
    if (it != fields_.end() && it->name == name) {
      it->values.emplace_back(value);
    } else {
      fields_.insert(it, Field{std::move(name), {std::string(value)}});
    }
  }
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  std::string key = canonical_name(name);
  auto it = lower_bound(key);
  if (it != fields_.end() && it->name == key) {
    it->values.assign(1, std::string(value));
    return;
  }
  fields_.insert(it, Field{std::move(key), {std::string(value)}});
}

void HeaderMap::erase(std::string_view name) {
  std::string key = is_canonical(name) ? std::string(name) : canonical_name(name);
  auto it = lower_bound(key);
  if (it != fields_.end() && it->name == key) fields_.erase(it);
}

const std::vector<std::string>* HeaderMap::find(std::string_view name) const {
  std::string owned;
  std::string_view key = name;
  if (!is_canonical(name)) {
    owned = canonical_name(name);
    key = owned;
  }
  auto it = lower_bound(key);
  if (it != fields_.end() && it->name == key) return &it->values;
  return nullptr;
}

std::string_view HeaderMap::get(std::string_view name) const {
  const auto* values = find(name);
  if (values == nullptr || values->empty()) return {};
  return values->front();
}

}  // namespace jr::http
