#include "render/render.h"

#include <algorithm>

#include "render/json_problem.h"
#include "render/show_line.h"
#include "render/template_place.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"
#include "json/value.h"

namespace jr::render {
namespace {

// The error's text and newline, as in the relay's 400 reply; with --explain, the template line
// that the error names follows.
std::string report(const Options& o, std::string_view error, std::string_view template_text) {
  std::string err(error);
  err += '\n';
  if (!o.explain) return err;
  auto place = template_place(error);
  if (!place) return err;
  if (auto line = line_number(template_text, place->line)) {
    err += show_line(template_text, *line, place->column);
  }
  return err;
}

// A problem at an offset of a text, with the line it falls on.
std::string point_at(std::string_view text, std::size_t offset) {
  Line line = line_at(text, offset);
  return show_line(text, line, std::min(offset, line.end) - line.begin);
}

}  // namespace

Outcome render(const Options& o, std::string_view template_text, std::string_view document) {
  Outcome result;
  auto tmpl = tmpl::parse("", template_text);
  if (!tmpl) {
    result.status = kExitTemplate;
    result.err = report(o, tmpl.error().text, template_text);
    return result;
  }
  if (o.check) return result;

  auto doc = tmpl::decode(document);
  if (!doc) {
    result.status = kExitDocument;
    result.err = doc.error().text + "\n";
    if (o.explain && !document.empty()) {
      if (auto problem = find_json_problem(document)) {
        Line line = line_at(document, problem->offset);
        result.err += "document line " + std::to_string(line.number) + ", offset " +
                      std::to_string(problem->offset) + ":\n" +
                      point_at(document, problem->offset);
      }
    }
    return result;
  }
  std::string out;
  if (auto r = tmpl::execute(*tmpl, doc->root(), out); !r) {
    result.status = kExitDocument;
    result.err = report(o, r.error().text, template_text);
    return result;
  }
  result.out = std::move(out);
  if (o.json) {
    if (auto problem = find_json_problem(result.out)) {
      Line line = line_at(result.out, problem->offset);
      result.status = kExitNotJson;
      result.err = std::string(kProgram) + ": the rendered text is not valid JSON: " +
                   problem->text + " (offset " + std::to_string(problem->offset) + ", line " +
                   std::to_string(line.number) + ")\n" + point_at(result.out, problem->offset);
    }
  }
  return result;
}

}  // namespace jr::render
