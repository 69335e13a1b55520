/*
 * Answers a playground request by parsing its template, decoding its document, executing the one
 * on the other and writing the outcome as JSON. answer() checks the request and the input caps,
 * render_into() fills an Answer, stopping at the first failure, and to_json() writes it. Errors
 * and JSON problems enter the Answer already written as JSON, because the text they point into, be
 * it template, document or output, is at hand there. A failed render, or one stopped by the output
 * cap, leaves the output empty; a document cap alone does not stop the render.
 */
#include "render/playground.h"

#include <optional>
#include <vector>

#include "cli/options.h"
#include "json/value.h"
#include "render/json_problem.h"
#include "render/json_text.h"
#include "render/render.h"
#include "render/template_place.h"
#include "render/warnings.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"

namespace jr::render {
namespace {

// Thrown by the watch when the output passes its cap. Not a std::exception, so the engine,
// which turns those into execution errors, lets it through to answer().
struct OutputCapReached {};

class CappedWatch : public WarningWatch {
 public:
  using WarningWatch::WarningWatch;
  void printed(const tmpl::Node& action, std::size_t begin, std::size_t end) override {
    // Tested before the base class records anything, so an action that passes the cap leaves by
    // the exception; exactly 16777216 bytes still pass.
    if (end > kMaxOutputBytes) throw OutputCapReached{};
    WarningWatch::printed(action, begin, end);
  }
};

struct Request {
  std::string template_text;
  std::string document;
  bool json = false;
};

std::optional<Request> read_request(std::string_view body, std::string& problem) {
  auto doc = json::decode(body);
  if (!doc) {
    problem = "the request is not JSON: " + doc.error().text;
    return std::nullopt;
  }
  const json::Value root = doc->root();
  if (root.kind() != json::Kind::object) {
    problem = "the request is not a JSON object";
    return std::nullopt;
  }
  Request r;
  // Template comes first, so a request lacking both strings is told about the template.
  for (auto [name, into] :
       {std::pair{"template", &r.template_text}, std::pair{"document", &r.document}}) {
    std::optional<json::Value> v = root.find(name);
    if (!v || v->kind() != json::Kind::string) {
      problem = std::string("the request has no \"") + name + "\" string";
      return std::nullopt;
    }
    *into = std::string(v->string());
  }
  if (std::optional<json::Value> options = root.find("options");
      options && options->kind() == json::Kind::object) {
    std::optional<json::Value> json = options->find("json");
    // Anything but a JSON true, such as 1 or "true", leaves the check off without an error.
    r.json = json && json->kind() == json::Kind::boolean && json->boolean();
  }
  return r;
}

// `{"text": ..., "offset": N, "line": L, "column": C`, left open for more members.
std::string open_place(std::string_view text, std::string_view in, std::size_t offset) {
  TemplatePlace p = template_place(in, offset);
  std::string out = "{\"text\": ";
  append_json_string(out, text);
  out += ", \"offset\": " + std::to_string(offset) + ", \"line\": " + std::to_string(p.line) +
         ", \"column\": " + std::to_string(p.column);
  return out;
}

struct Answer {
  std::string output;
  std::string error;  // the "error" member's value, or empty for null
  std::string json;   // the "json" member's value, or empty for null
  std::vector<Warning> warnings;
  std::optional<Cap> cap;
};

std::string to_json(const Answer& a, std::string_view template_text) {
  std::string out = "{\"output\": ";
  append_json_string(out, a.output);
  out += ",\n \"error\": ";
  // Inserted raw, as it is JSON already; append_json_string would turn the object into a quoted
  // string.
  out += a.error.empty() ? "null" : a.error;
  out += ",\n \"json\": ";
  out += a.json.empty() ? "null" : a.json;
  out += ",\n \"warnings\": [";
  for (std::size_t i = 0; i < a.warnings.size(); ++i) {
    const Warning& w = a.warnings[i];
    out += i ? ",\n  {" : "\n  {";
    out += "\"printed\": ";
    append_json_string(out, w.printed);
    out += ", \"action\": ";
    append_json_string(out, w.action);
    TemplatePlace p = template_place(template_text, w.at);
    out += ", \"offset\": " + std::to_string(w.at) + ", \"line\": " + std::to_string(p.line) +
           ", \"column\": " + std::to_string(p.column) +
           ", \"output_offset\": " + std::to_string(w.offset) +
           ", \"count\": " + std::to_string(w.count) + "}";
  }
  out += "],\n \"cap\": ";
  if (a.cap) {
    out += "{\"name\": ";
    append_json_string(out, a.cap->name);
    out += ", \"text\": ";
    append_json_string(out, a.cap->text);
    out += "}";
  } else {
    out += "null";
  }
  out += "}\n";
  return out;
}

std::string error_json(const Error& e, std::string_view in_name, std::string_view in) {
  // An error without a place is shown at offset 0. The closing brace ends the object that
  // open_place left open.
  return open_place(e.text, in, e.at.value_or(0)) + ", \"in\": \"" + std::string(in_name) + "\"}";
}

Cap output_cap() {
  return {"output", "the output reached the cap of " + std::to_string(kMaxOutputBytes) +
                        " bytes; the render was stopped there"};
}

void render_into(Answer& a, const Request& r, std::string_view document) {
  // The variable hides the namespace only as a plain name: before "::" the compiler looks for
  // namespaces and types, so tmpl::execute below still resolves.
  auto tmpl = tmpl::parse("", r.template_text);
  if (!tmpl) {
    a.error = error_json(tmpl.error(), "template", r.template_text);
    return;
  }
  auto doc = json::decode(document);
  if (!doc) {
    a.error = error_json(doc.error(), "document", document);
    return;
  }
  std::string out;
  CappedWatch watch(out);
  Result<void> done;
  try {
    done = tmpl::execute(*tmpl, doc->root(), out, &watch);
  } catch (const OutputCapReached&) {
    // Replaces a document cap that answer() may have set, as an Answer holds one cap.
    a.cap = output_cap();
    return;
  }
  if (!done) {
    a.error = error_json(done.error(), "template", r.template_text);
    return;
  }
  if (out.size() > kMaxOutputBytes) {  // text alone can pass the cap between print actions
    a.cap = output_cap();
    return;
  }
  a.warnings = watch.warnings();
  if (r.json) {
    if (auto problem = find_json_problem(out)) {
      a.json = open_place(problem->text, out, problem->offset) + "}";
    }
  }
  // Last, because the JSON check and its line and column still read out.
  a.output = std::move(out);
}

}  // namespace

std::string answer(std::string_view request, std::string& problem) {
  auto r = read_request(request, problem);
  if (!r) return {};
  Answer a;
  if (r->template_text.size() > kMaxTemplateBytes) {
    a.cap = Cap{"template", "the template is longer than the cap of " +
                                std::to_string(kMaxTemplateBytes) + " bytes; it was not rendered"};
    // No template text is needed here: it serves only to place warnings, and there are none.
    return to_json(a, {});
  }
  std::string_view document = r->document;
  if (document.size() > cli::kMaxBodyBytes) {
    a.cap = Cap{"document", document_cut_text()};
    // The cut document is still rendered, with the cap noted in the answer; offsets of document
    // errors then refer to the shortened text.
    document = document.substr(0, cli::kMaxBodyBytes);
  }
  render_into(a, *r, document);
  return to_json(a, r->template_text);
}

// The result has the same members as a finished render's answer, with an empty output.
std::string cap_answer(const Cap& cap) {
  Answer a;
  a.cap = cap;
  return to_json(a, {});
}

}  // namespace jr::render
