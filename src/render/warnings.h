// The two texts that a template prints when it meets nothing: "<no value>" (a missing member,
// a null, often a misspelled field) and "<nil>" (the same inside print, printf and printed
// lists and objects). The relay forwards them with 200 like any other text, so the tool
// points at the action that printed each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "template/exec/exec.h"

namespace jr::render {

struct Warning {
  std::string_view printed;  // "<no value>" or "<nil>"
  std::size_t at = 0;        // the action's byte in the template text (as errors place theirs)
  std::string action;        // the action's text, as "{{.alert.nmae}}"
  std::size_t offset = 0;    // where in the output it printed the text first
  std::size_t count = 0;     // how often it printed it
};

// Watches a render and notes every "<no value>" and "<nil>" that a print action writes to out.
// Each (action, text) pair is one warning, however often the action runs.
class WarningWatch : public tmpl::PrintWatch {
 public:
  explicit WarningWatch(const std::string& out) : out_(out) {}
  void printed(const tmpl::Node& action, std::size_t begin, std::size_t end) override;
  // The warnings in the order of their first place in the output.
  std::vector<Warning> warnings() const;

 private:
  struct Seen {
    const tmpl::Node* action;
    std::size_t kind;  // index into the watched texts
    std::size_t offset;
    std::size_t count;
  };
  const std::string& out_;
  std::vector<Seen> seen_;
};

// "line 2, column 12: {{.alert.nmae}} printed <no value>", with " 3 times" when it did so more
// than once; line and column counted as in the engine's error texts.
std::string describe(const Warning& w, std::string_view template_text);

}  // namespace jr::render
