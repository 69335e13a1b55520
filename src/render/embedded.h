// Files compiled into jsonrelay-render: the playground's page and the cookbook's examples.
// The build generates their table from src/render/page/ and docs/examples/.
#pragma once

#include <span>
#include <string_view>

namespace jr::render {

struct EmbeddedFile {
  std::string_view name;   // "page/index.html", "examples/alert-to-chat/template.tmpl"
  std::string_view bytes;  // the file's bytes, as they are
};

// In ascending order of name.
std::span<const EmbeddedFile> embedded_files();

}  // namespace jr::render
