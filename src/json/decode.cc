/*
 * Turns JSON text into a Document that owns its arena, and compares decoded values. Decoding tries
 * a single pass first. If that gives up for whatever reason, its arena is dropped and the text is
 * read again by validation and then building, which supply the error.
 */
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "json/internal/arena.h"
#include "json/internal/build.h"
#include "json/internal/decoding.h"
#include "json/internal/fast.h"
#include "json/internal/validate.h"
#include "json/value.h"

namespace jr::json {

Result<Document> decode(std::string_view body) {
  if (auto doc = detail::Decoding::fast(body)) return std::move(*doc);
  return detail::Decoding::exact(body);
}

std::size_t Document::arena_bytes() const { return arena_ ? arena_->reserved_bytes() : 0; }

namespace detail {

Result<Document> Decoding::exact(std::string_view body) {
  Shape shape;
  // Must come before build(), which reads without checking for the end of input and sizes its
  // stacks from shape.
  if (auto r = validate(body, shape); !r) return std::move(r).error();
  // Node arrays fit the counts exactly (less when keys repeat); rewritten strings never grow
  // beyond their raw bytes unless they hold invalid UTF-8, which then takes another block.
  Document doc;
  // For {"a":[1,2]}, two list items and one member (key and value) make four 8-byte nodes, 32
  // bytes.
  doc.arena_ = Arena::make(shape.list_items * sizeof(Node) + shape.members * 2 * sizeof(Node) +
                           shape.escaped_bytes);
  // Valid grammar can still fail here: 1e999 overflows a double.
  auto root = build(body, shape, *doc.arena_);
  if (!root) return std::move(root).error();
  doc.root_ = *root;
  return doc;
}

// Pairs wait on an explicit stack, so deep nesting cannot exhaust the call stack.
bool identical(const Value& a, const Value& b) {
  std::vector<std::pair<Value, Value>> todo{{a, b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case Kind::null:
        break;
      case Kind::boolean:
        if (x.boolean() != y.boolean()) return false;
        break;
      case Kind::number:
        // Comparing bits tells 0.0 from -0.0, which == would not.
        if (std::bit_cast<std::uint64_t>(x.number()) != std::bit_cast<std::uint64_t>(y.number()))
          return false;
        break;
      case Kind::string:
        if (x.string() != y.string()) return false;
        break;
      case Kind::list: {
        List xs = x.list(), ys = y.list();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) todo.emplace_back(xs[i], ys[i]);
        break;
      }
      case Kind::object: {
        Object xs = x.object(), ys = y.object();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
          // Comparing by position suffices because the builders store members sorted by key,
          // without duplicates.
          if (xs.key(i) != ys.key(i)) return false;
          todo.emplace_back(xs.value(i), ys.value(i));
        }
        break;
      }
    }
  }
  return true;
}

std::optional<Document> Decoding::fast(std::string_view body) {
  Document doc;
  doc.arena_ = Arena::make(arena_estimate(body));
  if (!fast_build(body, *doc.arena_, doc.root_)) return std::nullopt;
  return doc;
}

}  // namespace detail
}  // namespace jr::json
