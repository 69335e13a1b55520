// Decodes the input as a request body. Every input is decoded or rejected with one of the
// decoder's texts; trailing spaces never change the outcome; a decoded document holds
// only valid UTF-8 and objects with strictly ascending keys; the default template "{{ . }}"
// renders exactly the printed form of the document ("<no value>" for a top-level null).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"
#include "text/text.h"

namespace {

using jr::json::Kind;
using jr::json::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_decode_error(const std::string& t) {
  return t.starts_with("invalid character '") || t == "unexpected end of JSON input" ||
         t.starts_with("json: cannot unmarshal number ");
}

// Walks the document without recursion.
void check_document(const Value& root) {
  std::vector<Value> todo{root};
  while (!todo.empty()) {
    const Value v = todo.back();
    todo.pop_back();
    switch (v.kind()) {
      case Kind::string:
        check(jr::text::valid_utf8(v.string()));
        break;
      case Kind::list:
        for (const Value item : v.list()) todo.push_back(item);
        break;
      case Kind::object: {
        const jr::json::Object members = v.object();
        for (std::size_t i = 0; i < members.size(); ++i) {
          check(jr::text::valid_utf8(members.key(i)));
          if (i > 0) check(members.key(i - 1) < members.key(i));
          auto found = v.find(members.key(i));
          check(found && found->node() == members.value(i).node());
          todo.push_back(members.value(i));
        }
        break;
      }
      default:
        break;
    }
  }
}

std::string outcome(std::string_view body) {
  auto doc = jr::json::decode(body);
  if (!doc) {
    check(is_decode_error(doc.error().text));
    return "error: " + doc.error().text;
  }
  check_document(doc->root());
  std::string printed;
  jr::json::print(printed, doc->root());
  static const auto kDefault = jr::tmpl::parse("", "{{ . }}");
  std::string rendered;
  check(jr::tmpl::execute(*kDefault, doc->root(), rendered).ok());
  check(rendered == (doc->root().kind() == Kind::null ? "<no value>" : printed));
  return "ok: " + printed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string first = outcome(body);
  // Spaces only: inside an unclosed string, tabs and line breaks are errors of their own.
  check(first == outcome(std::string(body) + std::string(24, ' ')));
  return 0;
}
