// Fuzzes execution: the input is a template text, a NUL byte, and a JSON document (without the
// NUL, a fixed document is used). Every pair must either render or fail with a framed error
// text; a second execution of the same parsed template on the same document must give the
// same output or the same error (execution never changes the template), and so must walking
// the parsed tree instead of running the compiled program; nothing may crash, overflow the
// stack or leak.
//
// Templates can legitimately run for as long as they like (ranges nested over the document,
// templates invoking themselves twice per level) and write as much as they like (a template
// writing its whole text at each of 100000 levels of recursion), so inputs with more than a
// few loops or invocations, and long texts that invoke templates, are skipped: they find
// slowness by design, not faults. So are texts that invoke templates and hold a number of two
// or more digits: a printf width such a number gives ("%22222d") writes that many bytes at
// each level of a recursion as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"

namespace {

constexpr std::string_view kDefaultDocument =
    R"({"a":1,"b":"x","l":[1,"two",null,{"k":true}],"o":{"n":null,"s":"<&>","z":[]},"e":{}})";
constexpr std::size_t kMaxLoops = 3;  // "range" plus "template" plus "block" occurrences
constexpr std::size_t kMaxRecursiveTextBytes = 256;  // texts that invoke templates

bool has_multi_digit_number(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9' && s[i + 1] >= '0' && s[i + 1] <= '9') return true;
  }
  return false;
}

std::size_t count(std::string_view s, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view body =
      nul == std::string_view::npos ? kDefaultDocument : input.substr(nul + 1);
  const std::size_t calls = count(text, "template") + count(text, "block");
  if (count(text, "range") + calls > kMaxLoops) return -1;
  if (calls > 0 && (text.size() > kMaxRecursiveTextBytes || has_multi_digit_number(text))) {
    return -1;
  }

  auto tmpl = jr::tmpl::parse("", text);
  if (!tmpl) return 0;
  auto doc = jr::json::decode(body);
  if (!doc) return 0;
  std::string out;
  auto r = jr::tmpl::execute(*tmpl, doc->root(), out);
  if (!r && !r.error().text.starts_with("template: ")) __builtin_trap();  // every error is framed
  std::string again;
  auto r2 = jr::tmpl::execute(*tmpl, doc->root(), again);
  if (r.ok() != r2.ok()) __builtin_trap();
  if (r.ok() ? out != again : r.error().text != r2.error().text) __builtin_trap();
  std::string walked;
  auto w = jr::tmpl::execute_by_walking(*tmpl, doc->root(), walked);
  if (r.ok() != w.ok()) __builtin_trap();
  if (r.ok() ? out != walked : r.error().text != w.error().text) __builtin_trap();
  return 0;
}
