/*
 * Decodes a text just to learn whether and where that fails; the decoded value is dropped.
 */
#include "render/json_problem.h"

#include "json/value.h"

namespace jr::render {

std::optional<JsonProblem> find_json_problem(std::string_view text) {
  auto r = json::decode(text);
  if (r) return std::nullopt;
  return JsonProblem{r.error().text, r.error().at.value_or(text.size())};
}

}  // namespace jr::render
