/*
 * Takes one template and document through parse, decode and execute, and turns the first failure
 * into an exit status and a message. Each stage returns at once on failure, so a later stage can
 * rely on the earlier results. Only a render that finishes gets to the warnings and the JSON
 * check, which add to the error text and may change the status while the output is kept. Nothing
 * is printed here: the caller writes both texts and exits with the status.
 */
#include "render/render.h"

#include <algorithm>

#include "cli/options.h"
#include "json/value.h"
#include "render/json_problem.h"
#include "render/show_line.h"
#include "render/template_place.h"
#include "render/warnings.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"

namespace jr::render {
namespace {

// The error's text and newline, as in the relay's 400 reply; with --explain, the template line
// that the error names follows, with a caret under the column for an execution error (a parse
// error's text names the line only).
std::string report(const Options& o, const Error& error, std::string_view template_text,
                   bool caret) {
  std::string err = error.text + '\n';
  // An error without a place has no line to show, so --explain adds nothing.
  if (!o.explain || !error.at) return err;
  TemplatePlace place = template_place(template_text, *error.at);
  if (auto line = line_number(template_text, place.line)) {
    err += show_line(template_text, *line,
                     caret ? std::optional<std::size_t>(place.column) : std::nullopt);
  }
  return err;
}

// A problem at an offset of a text, with the line it falls on.
std::string point_at(std::string_view text, std::size_t offset) {
  Line line = line_at(text, offset);
  // An offset past the line's end is pulled back to it: with a line from 10 to 14, offset 15 puts
  // the caret at column 4.
  return show_line(text, line, std::min(offset, line.end) - line.begin);
}

}  // namespace

Outcome render(const Options& o, std::string_view template_text, std::string_view document) {
  Outcome result;
  auto tmpl = tmpl::parse("", template_text);
  if (!tmpl) {
    result.status = kExitTemplate;
    result.err = report(o, tmpl.error(), template_text, false);
    return result;
  }
  // Has to come before the decoding: with --check the caller passes an empty document, which is
  // not JSON.
  if (o.check) return result;

  auto doc = json::decode(document);
  if (!doc) {
    result.status = kExitDocument;
    result.err = doc.error().text + "\n";
    if (o.explain && !document.empty() && doc.error().at) {
      std::size_t offset = *doc.error().at;
      Line line = line_at(document, offset);
      result.err += "document line " + std::to_string(line.number) + ", offset " +
                    std::to_string(offset) + ":\n" + point_at(document, offset);
    }
    return result;
  }
  std::string out;
  WarningWatch watch(out);
  bool warn = o.warn || o.strict;
  if (auto r = tmpl::execute(*tmpl, doc->root(), out, warn ? &watch : nullptr); !r) {
    // Text rendered before the failure is dropped along with any warnings, as only err is filled.
    result.status = kExitDocument;
    result.err = report(o, r.error(), template_text, true);
    return result;
  }
  result.out = std::move(out);
  for (const Warning& w : watch.warnings()) {
    result.err += std::string(kProgram) + ": warning: " + describe(w, template_text) + "\n";
    if (o.explain) {
      TemplatePlace place = template_place(template_text, w.at);
      if (auto line = line_number(template_text, place.line)) {
        result.err += show_line(template_text, *line, place.column);
      }
    }
    if (o.strict) result.status = kExitWarning;
  }
  if (o.json) {
    if (auto problem = find_json_problem(result.out)) {
      Line line = line_at(result.out, problem->offset);
      // Set after the warnings, so with --strict and --json together status 3 wins over 4.
      result.status = kExitNotJson;
      result.err += std::string(kProgram) +
                    ": the rendered text is not valid JSON: " + problem->text + " (offset " +
                    std::to_string(problem->offset) + ", line " + std::to_string(line.number) +
                    ")\n" + point_at(result.out, problem->offset);
    }
  }
  return result;
}

std::string document_cut_text() {
  const std::string bytes = std::to_string(cli::kMaxBodyBytes);
  return "the document is longer than " + bytes + " bytes; only the first " + bytes +
         " are used, as the relay reads them";
}

}  // namespace jr::render
