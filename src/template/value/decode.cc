/*
 * Answers every body with the same JSON error, without reading it.
 */
#include "template/value/value.h"

#include "template/value/arena.h"

namespace jr::tmpl {

Result<Document> decode(std::string_view body) {
  return Error{"unexpected end of JSON input"};
}

}  // namespace jr::tmpl
