#include "render/template_place.h"

#include <charconv>

namespace jr::render {
namespace {

// Reads a decimal number at the front of s and drops it from s.
std::optional<std::size_t> take_number(std::string_view& s) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  s.remove_prefix(end - s.data());
  return n;
}

}  // namespace

std::optional<TemplatePlace> template_place(std::string_view error) {
  constexpr std::string_view kPrefix = "template: :";
  if (!error.starts_with(kPrefix)) return std::nullopt;
  std::string_view s = error.substr(kPrefix.size());
  auto line = take_number(s);
  if (!line || !s.starts_with(':')) return std::nullopt;
  s.remove_prefix(1);
  if (s.starts_with(' ')) return TemplatePlace{*line, std::nullopt};
  auto column = take_number(s);
  if (!column || !s.starts_with(": executing ")) return std::nullopt;
  return TemplatePlace{*line, *column};
}

}  // namespace jr::render
