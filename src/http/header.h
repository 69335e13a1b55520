// Header maps: header name to an ordered list of values. Names are stored in canonical form
// ("Content-Type", "X-Request-Id") and kept in byte order of the names, which is also the
// order in which a reply writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jr::http {

// The canonical form of a header name: the first letter and every letter after "-" in upper
// case, the other letters in lower case. A name holding a byte that is not a token character
// (a space, for example) is returned unchanged.
std::string canonical_name(std::string_view name);

class HeaderMap {
 public:
  struct Field {
    std::string name;
    std::vector<std::string> values;
  };

  // Appends value to the values of name (canonicalised).
  void add(std::string_view name, std::string_view value);
  // The same for a name already canonical, meant for fields arriving in name order (a parsed
  // head, sorted): such a name goes at the end without a search.
  void add_canonical(std::string name, std::string_view value);
  // Replaces all values of name with the single value.
  void set(std::string_view name, std::string_view value);
  // Removes name and its values.
  void erase(std::string_view name);

  // The values of name, or nullptr when absent.
  const std::vector<std::string>* find(std::string_view name) const;
  // The first value of name, or "" when absent.
  std::string_view get(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  const std::vector<Field>& fields() const { return fields_; }  // sorted by name
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field>::iterator lower_bound(std::string_view canonical);
  std::vector<Field>::const_iterator lower_bound(std::string_view canonical) const;
  std::vector<Field> fields_;
};

}  // namespace jr::http
