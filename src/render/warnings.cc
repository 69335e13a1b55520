/*
 * Searches the output range of an action for the watched texts and keeps one record per action and
 * text, which warnings() turns into a sorted list and describe() into a sentence. The records
 * point to the template's nodes, so those must live until warnings() has run.
 */
#include "render/warnings.h"

#include <algorithm>
#include <array>

#include "render/template_place.h"
#include "template/parse/parse.h"

namespace jr::render {
namespace {

constexpr std::array<std::string_view, 2> kWatched = {"<no value>", "<nil>"};

}  // namespace

void WarningWatch::printed(const tmpl::Node& action, std::size_t begin, std::size_t end) {
  std::string_view printed = std::string_view(out_).substr(begin, end - begin);
  // The match is on the output's bytes alone, so a printed string that happens to contain "<nil>"
  // counts too.
  for (std::size_t i = printed.find('<'); i != std::string_view::npos;
       i = printed.find('<', i + 1)) {
    for (std::size_t k = 0; k < kWatched.size(); ++k) {
      if (!printed.substr(i).starts_with(kWatched[k])) continue;
      auto it = std::find_if(seen_.begin(), seen_.end(),
                             [&](const Seen& s) { return s.action == &action && s.kind == k; });
      if (it == seen_.end()) {
        // Only the first hit stores a place, relative to the whole output: a hit at 4 in a range
        // beginning at 100 is stored as 104. Later hits only raise the count.
        seen_.push_back({&action, k, begin + i, 1});
      } else {
        ++it->count;
      }
    }
  }
}

std::vector<Warning> WarningWatch::warnings() const {
  std::vector<Warning> out;
  out.reserve(seen_.size());
  for (const Seen& s : seen_) {
    out.push_back({kWatched[s.kind], s.action->pos, tmpl::text_of(*s.action), s.offset, s.count});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Warning& a, const Warning& b) { return a.offset < b.offset; });
  return out;
}

std::string describe(const Warning& w, std::string_view template_text) {
  TemplatePlace place = template_place(template_text, w.at);
  std::string s = "line " + std::to_string(place.line) + ", column " +
                  std::to_string(place.column) + ": " + w.action + " printed " +
                  std::string(w.printed);
  if (w.count > 1) s += " " + std::to_string(w.count) + " times";
  return s;
}

}  // namespace jr::render
