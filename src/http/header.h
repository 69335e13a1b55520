// Header maps: header name to an ordered list of values. Names are stored in canonical form
// ("Content-Type", "X-Request-Id") and kept in byte order of the names, which is also the
// order in which a request or reply writes them.
//
// A map holds every field as a line "Name:value\n" in one buffer, and per field, in name
// order, the offset of its line (4 bytes); the offsets of up to 16 fields are kept in the map
// itself. A head parsed into a map costs one buffer of at most the head's size (and one for
// the offsets of a longer head); the views a map hands out stay valid until it is changed.
// A 64-bit mask of the names held answers most lookups of absent names at once. A name never holds ':' (no head can carry such a name): add() and set()
// leave out a field whose name does. Line breaks in a value are stored as spaces, as every head
// writes them.
//
//   HeaderMap::Builder b(head.size(), lines);   // fields as they arrive, then sorted once
//   b.add("content-type", "text/plain");
//   HeaderMap h = std::move(b).finish();
//   h.get("Content-Type");                      // "text/plain"
//   for (const auto& field : h.fields()) for (std::string_view v : field.values) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jr::http {

// The canonical form of a header name: the first letter and every letter after "-" in upper
// case, the other letters in lower case. A name holding a byte that is not a token character
// (a space, for example) is returned unchanged.
std::string canonical_name(std::string_view name);

class HeaderMap {
  struct Entry {
    std::uint32_t at;  // offset of the field's line in bytes_
  };

  // The entries: the first kInline in place, more in an array of their own.
  class Entries {
   public:
    static constexpr std::size_t kInline = 16;

    Entries() = default;
    Entries(const Entries& o) { *this = o; }
    Entries(Entries&& o) noexcept { *this = std::move(o); }
    Entries& operator=(const Entries& o);
    Entries& operator=(Entries&& o) noexcept;
    ~Entries() = default;

    Entry* begin() { return data(); }
    Entry* end() { return data() + size_; }
    const Entry* begin() const { return data(); }
    const Entry* end() const { return data() + size_; }
    Entry* data() { return heap_ ? heap_.get() : inline_; }
    const Entry* data() const { return heap_ ? heap_.get() : inline_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Entry& operator[](std::size_t i) { return data()[i]; }
    const Entry& operator[](std::size_t i) const { return data()[i]; }
    Entry& back() { return data()[size_ - 1]; }
    void clear() { size_ = 0; }
    void reserve(std::size_t n);
    void push_back(Entry e) {
      if (size_ == cap_) reserve(size_ * 2);
      data()[size_++] = e;
    }
    void pop_back() { --size_; }
    // Inserts e before at.
    void insert(Entry* at, Entry e);
    // Removes [first, last).
    void erase(Entry* first, Entry* last);

   private:
    std::unique_ptr<Entry[]> heap_;
    std::size_t size_ = 0;
    std::size_t cap_ = kInline;
    Entry inline_[kInline];
  };

 public:
  // The values of one name, in the order they were added; empty when the name is absent.
  class Values {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::string_view;

      iterator() = default;
      iterator(const char* bytes, const Entry* e) : bytes_(bytes), e_(e) {}
      std::string_view operator*() const { return value_of(bytes_, *e_); }
      iterator& operator++() {
        ++e_;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++e_;
        return old;
      }
      bool operator==(const iterator& o) const { return e_ == o.e_; }

     private:
      const char* bytes_ = nullptr;
      const Entry* e_ = nullptr;
    };

    Values() = default;
    Values(const char* bytes, const Entry* first, const Entry* last)
        : bytes_(bytes), first_(first), last_(last) {}
    iterator begin() const { return {bytes_, first_}; }
    iterator end() const { return {bytes_, last_}; }
    bool empty() const { return first_ == last_; }
    std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
    std::string_view front() const { return value_of(bytes_, *first_); }

   private:
    const char* bytes_ = nullptr;
    const Entry* first_ = nullptr;
    const Entry* last_ = nullptr;
  };

  struct Field {
    std::string_view name;
    Values values;
  };

  // The fields, one per name with all its values, in name order.
  class Fields {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Field;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Field;

      iterator() = default;
      iterator(const char* bytes, const Entry* at, const Entry* end)
          : bytes_(bytes), first_(at), end_(end) {
        group();
      }
      Field operator*() const { return {name_of(bytes_, *first_), {bytes_, first_, last_}}; }
      iterator& operator++() {
        first_ = last_;
        group();
        return *this;
      }
      bool operator==(const iterator& o) const { return first_ == o.first_; }

     private:
      void group();
      const char* bytes_ = nullptr;
      const Entry* first_ = nullptr;
      const Entry* last_ = nullptr;
      const Entry* end_ = nullptr;
    };

    Fields(const char* bytes, const Entry* first, const Entry* last)
        : bytes_(bytes), first_(first), last_(last) {}
    iterator begin() const { return {bytes_, first_, last_}; }
    iterator end() const { return {bytes_, last_, last_}; }

   private:
    const char* bytes_;
    const Entry* first_;
    const Entry* last_;
  };

  // Builds a map from the fields of a head in the order they arrived (below).
  class Builder;

  // Appends value to the values of name (canonicalised).
  void add(std::string_view name, std::string_view value);
  // Replaces all values of name with the single value.
  void set(std::string_view name, std::string_view value);
  // Removes name and its values.
  void erase(std::string_view name);

  // The values of name (empty when absent).
  Values find(std::string_view name) const;
  // The first value of name, or "" when absent.
  std::string_view get(std::string_view name) const;
  bool contains(std::string_view name) const { return !find(name).empty(); }

  Fields fields() const { return {bytes_.data(), entries_.begin(), entries_.end()}; }
  // Calls f(name, value) for every value, in the order fields() gives them: the walk that
  // writes a head.
  template <class F>
  void for_each_value(F&& f) const {
    const char* bytes = bytes_.data();
    for (const Entry& e : entries_) {
      const std::size_t n = name_size(bytes, e);
      const char* value = bytes + e.at + n + 1;
      const auto* end = static_cast<const char*>(std::memchr(value, '\n', PTRDIFF_MAX));
      f(std::string_view(bytes + e.at, n),
        std::string_view(value, static_cast<std::size_t>(end - value)));
    }
  }
  bool empty() const { return entries_.empty(); }
  // The bytes of all fields written as "Name: value\r\n" lines, for reserving a head's room.
  std::size_t wire_size() const;
  void clear() {
    bytes_.clear();
    entries_.clear();
    names_ = 0;
  }

 private:
  // Names are short: a plain scan finds their end faster than a call.
  static std::size_t name_size(const char* bytes, const Entry& e) {
    std::size_t n = 0;
    while (bytes[e.at + n] != ':') ++n;
    return n;
  }
  static std::string_view name_of(const char* bytes, const Entry& e) {
    return {bytes + e.at, name_size(bytes, e)};
  }
  static std::string_view value_of(const char* bytes, const Entry& e) {
    const char* value = bytes + e.at + name_size(bytes, e) + 1;
    // Every line ends in "\n": the search stops there.
    const auto* end = static_cast<const char*>(std::memchr(value, '\n', PTRDIFF_MAX));
    return {value, static_cast<std::size_t>(end - value)};
  }
  // Name order, and for one name the order of arrival (the order of the texts).
  static bool before(const char* bytes, const Entry& a, const Entry& b) {
    std::string_view na = name_of(bytes, a);
    std::string_view nb = name_of(bytes, b);
    return na < nb || (na == nb && a.at < b.at);
  }

  // The bit of a name in names_, the same for every letter case of it.
  static std::uint64_t name_bit(std::string_view name) {
    if (name.empty()) return 1;
    unsigned first = static_cast<unsigned char>(name.front()) | 0x20u;
    unsigned last = static_cast<unsigned char>(name.back()) | 0x20u;
    return std::uint64_t{1} << ((name.size() * 7 + first * 3 + last) & 63);
  }
  // Appends the text of a field, its name canonicalised; false (nothing added) for a name
  // that holds ':'.
  bool append(std::string_view name, std::string_view value);
  // The entries of name, in any letter case.
  std::pair<const Entry*, const Entry*> lookup(std::string_view name) const;
  // The entries of a canonical name.
  std::pair<Entry*, Entry*> range(std::string_view canonical);
  std::pair<const Entry*, const Entry*> range(std::string_view canonical) const;

  std::string bytes_;
  Entries entries_;
  std::uint64_t names_ = 0;  // the bits of every name added (erased ones too)
};

// Builds a map from the fields of a head in the order they arrived: one buffer for their
// text, the entries sorted once at the end (values of one name keep their order).
class HeaderMap::Builder {
 public:
  // bytes and fields: what the map will about hold (a head's size and its line count), so
  // that the buffer and the entries are each allocated once.
  Builder(std::size_t bytes, std::size_t fields);
  // Adds a field after those already added; the name is canonicalised here.
  void add(std::string_view name, std::string_view value);
  HeaderMap finish() &&;

 private:
  // The run of fields in order that ended before entry end, if it is the longest so far.
  void end_run(std::size_t end);
  // Sorts [first, last) of the map's entries into name order (values in order of arrival).
  void sort(Entry* first, Entry* last) const;
  // The same in one pass when the entries carry at most a few distinct names (the shape of a
  // huge head); false, with nothing changed, when they carry more.
  bool sort_few_names(Entry* first, Entry* last) const;

  HeaderMap map_;
  std::size_t run_ = 0;  // where the current run of fields in name order began
  std::size_t longest_begin_ = 0;
  std::size_t longest_end_ = 0;
};

}  // namespace jr::http
