#include "json/internal/arena.h"
#include "json/internal/build.h"
#include "json/internal/validate.h"
#include "json/value.h"

namespace jr::tmpl {

Result<Document> decode(std::string_view body) {
  detail::Shape shape;
  if (auto r = detail::validate(body, shape); !r) return std::move(r).error();
  // Node arrays fit the counts exactly (less when keys repeat); rewritten strings never grow
  // beyond their raw bytes unless they hold invalid UTF-8, which then takes another block.
  Document doc;
  doc.arena_ = std::make_unique<Arena>(shape.list_items * sizeof(Value) +
                                       shape.members * sizeof(Member) + shape.escaped_bytes);
  auto root = detail::build(body, shape, *doc.arena_);
  if (!root) return std::move(root).error();
  doc.root_ = *root;
  return doc;
}

std::size_t Document::arena_bytes() const { return arena_ ? arena_->reserved_bytes() : 0; }

}  // namespace jr::tmpl
