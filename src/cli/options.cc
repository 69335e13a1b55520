/*
 * Turns the arguments into an Options value or an error, and builds the text shown when that
 * fails. parse() splits an argument into a name and a value, rejects unknown names, and passes the
 * pair to assign(), which writes into an Options that starts from the defaults. The first problem
 * met ends the parse, so later arguments are not looked at. error_output() puts usage() below the
 * error's text and recognises the help request by comparing that text.
 */
#include "cli/options.h"

#include "cli/integer.h"
#include "text/text.h"

namespace jr::cli {
namespace {

// The name comes without its dashes and is shown with one, so "--p=x" is reported as flag -p.
Error bad_value(std::string_view value, std::string_view name, const Error& reason) {
  std::string text = "invalid value ";
  text::append_quoted(text, value);
  text += " for flag -";
  text += name;
  text += ": ";
  text += reason.text;
  return Error{std::move(text)};
}

// Stores value into the option called name (one of p, t, y).
Result<void> assign(Options& options, std::string_view name, std::string_view value) {
  if (name == "p") {
    auto port = detail::parse_int(value);
    if (!port) return bad_value(value, name, port.error());
    options.port = *port;
  } else if (name == "t") {
    options.tmpl.assign(value);
  } else {
    // Takes whatever is not p or t, so parse() must have rejected unknown names before.
    options.target.assign(value);
  }
  return {};
}

}  // namespace

Result<Options> parse(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a word, or a lone "-"
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is itself consumed
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error{"bad flag syntax: " + std::string(arg)};
    }
    std::string_view value;
    bool has_value = false;
    // Only the first "=" splits: "-t=a=b" gives t the value "a=b", and "-t=" gives an empty value
    // without taking the next argument.
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Comes before the value is looked for, so a last "-h" needs no argument and "-h=x" also asks
    // for help.
    if (name == "h" || name == "help") return Error{std::string(kHelpRequested)};
    if (name != "p" && name != "t" && name != "y") {
      return Error{"flag provided but not defined: -" + std::string(name)};
    }
    if (!has_value) {
      // Every option takes a value, so the next argument is it, even one that begins with "-".
      if (i + 1 >= args.size()) return Error{"flag needs an argument: -" + std::string(name)};
      value = args[++i];
    }
    if (auto r = assign(options, name, value); !r) return std::move(r).error();
  }
  return options;
}

std::string usage(std::string_view invocation_name) {
  std::string out;
  if (invocation_name.empty()) {
    out += "Usage:\n";
  } else {
    out += "Usage of ";
    out += invocation_name;
    out += ":\n";
  }
  out += "  -p int\n    \tport (default ";
  out += std::to_string(kDefaultPort);
  out += ")\n  -t string\n    \ttemplate (default ";
  text::append_quoted(out, kDefaultTemplate);
  out += ")\n  -y string\n    \ttarget (default ";
  text::append_quoted(out, kDefaultTarget);
  out += ")\n";
  return out;
}

std::string error_output(const Error& error, std::string_view invocation_name) {
  std::string out;
  if (error.text != kHelpRequested) {
    out += error.text;
    out += '\n';
  }
  out += usage(invocation_name);
  return out;
}

}  // namespace jr::cli
