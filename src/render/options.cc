/*
 * Turns the argument list into an Options value, or into the first usage error met. parse_options
 * walks the arguments once, looks each option up in one table that says whether it takes a value,
 * and hands it to apply, which records it. Rules about options given together are checked only
 * after the walk, so they hold in whichever order the options stand. Help and version return from
 * inside the walk and so skip those checks. The usage text is separate from the table, and a new
 * option has to be added to both.
 */
#include "render/options.h"

#include <array>

namespace jr::render {
namespace {

enum class Opt {
  template_text,
  template_file,
  check,
  json,
  explain,
  warn,
  strict,
  serve,
  help,
  version
};

struct OptionDef {
  char short_name;
  std::string_view long_name;
  // Decides whether the parser consumes a value, and for long options whether "=" is refused.
  bool takes_value;
  Opt opt;
};

// The size is spelled out, so raising it without adding a row leaves a zeroed entry; its empty
// long name would then match an argument such as "--=x".
constexpr std::array<OptionDef, 10> kOptionDefs{{
    {'t', "template", true, Opt::template_text},
    {'f', "template-file", true, Opt::template_file},
    {'c', "check", false, Opt::check},
    {'j', "json", false, Opt::json},
    {'e', "explain", false, Opt::explain},
    {'w', "warn", false, Opt::warn},
    {'s', "strict", false, Opt::strict},
    {'S', "serve", true, Opt::serve},
    {'h', "help", false, Opt::help},
    {'V', "version", false, Opt::version},
}};

const OptionDef* find_short(char c) {
  // By reference, since the entry's address is returned; a copy in the loop variable would be gone
  // by then.
  for (const OptionDef& s : kOptionDefs) {
    if (s.short_name == c) return &s;
  }
  return nullptr;
}

const OptionDef* find_long(std::string_view name) {
  for (const OptionDef& s : kOptionDefs) {
    // Only the full name matches, so an abbreviation such as "--temp" is unrecognized.
    if (s.long_name == name) return &s;
  }
  return nullptr;
}

Error usage_error(std::string text) { return Error{std::move(text)}; }

// Applies one option; returns true when it ends the parsing (help, version).
bool apply(Options& o, Opt opt, std::string_view value) {
  switch (opt) {
    case Opt::template_text:
      // A repeated option overwrites the earlier value, so the last one wins.
      o.template_text = std::string(value);
      break;
    case Opt::template_file:
      o.template_file = std::string(value);
      break;
    case Opt::check:
      o.check = true;
      break;
    case Opt::json:
      o.json = true;
      break;
    case Opt::explain:
      o.explain = true;
      break;
    case Opt::warn:
      o.warn = true;
      break;
    case Opt::strict:
      o.strict = true;
      break;
    case Opt::serve:
      o.serve = std::string(value);
      break;
    case Opt::help:
      o.action = Options::Action::help;
      return true;
    case Opt::version:
      o.action = Options::Action::version;
      return true;
  }
  return false;
}

// The combinations that the options alone rule out.
Result<void> check_combination(const Options& o) {
  // Tested first, so "--serve 80 -t a -f b" reports this conflict and not the one between -t and
  // -f.
  if (o.serve && (o.template_text || o.template_file || o.document_file || o.check || o.json ||
                  o.explain || o.warn || o.strict)) {
    return usage_error("--serve takes no other option and no operand");
  }
  if (o.template_text && o.template_file) {
    return usage_error("options -t and -f cannot be used together");
  }
  // An operand of "-" is refused too, since naming standard input also asks for a document.
  if (o.check && o.document_file) {
    return usage_error("--check reads no document, but '" + *o.document_file + "' was given");
  }
  if (o.check && o.json) return usage_error("options --check and --json cannot be used together");
  // False under --check, which lets "-c -f -" read the template from standard input.
  bool document_on_stdin = !o.check && (!o.document_file || *o.document_file == "-");
  if (o.template_file && *o.template_file == "-" && document_on_stdin) {
    return usage_error("standard input cannot hold both the template and the document");
  }
  return {};
}

}  // namespace

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options o;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone "-" and an empty argument are shorter than two characters and count as operands;
    // after "--" so does "-x".
    if (options_ended || a.size() < 2 || a[0] != '-') {
      if (o.document_file) return usage_error("extra operand '" + std::string(a) + "'");
      o.document_file = std::string(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a[1] == '-') {
      std::string_view body = a.substr(2);
      std::size_t eq = body.find('=');
      // Without "=", eq is npos and substr gives the whole body. The first "=" splits, so
      // "--template=a=b" has the value "a=b".
      std::string_view name = body.substr(0, eq);
      const OptionDef* s = find_long(name);
      if (!s) return usage_error("unrecognized option '--" + std::string(name) + "'");
      std::string_view value;
      if (s->takes_value) {
        // An "=" with nothing after it still supplies a value, the empty one, and the next
        // argument is left alone.
        if (eq != std::string_view::npos) {
          value = body.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          // Taken whatever it looks like: in "--template --json" the template text is "--json".
          value = args[++i];
        } else {
          return usage_error("option '--" + std::string(name) + "' requires an argument");
        }
      } else if (eq != std::string_view::npos) {
        return usage_error("option '--" + std::string(name) + "' doesn't allow an argument");
      }
      if (apply(o, s->opt, value)) return o;
      continue;
    }
    // A bundle of short options; one that takes a value takes the rest of the bundle, or the
    // next argument when it stands last.
    for (std::size_t j = 1; j < a.size(); ++j) {
      const OptionDef* s = find_short(a[j]);
      if (!s) return usage_error("invalid option -- '" + std::string(1, a[j]) + "'");
      std::string_view value;
      if (s->takes_value) {
        if (j + 1 < a.size()) {
          // "-ctabc" sets check and then takes "abc" as the template text; "-t=x" keeps the "="
          // and gives "=x".
          value = a.substr(j + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return usage_error("option requires an argument -- '" + std::string(1, a[j]) + "'");
        }
        if (apply(o, s->opt, value)) return o;
        // The value used up the rest of the bundle, so its letters must not be read as options.
        break;
      }
      if (apply(o, s->opt, value)) return o;
    }
  }
  if (auto r = check_combination(o); !r) return std::move(r).error();
  return o;
}

std::string_view usage_text() {
  return R"(Usage: jsonrelay-render [OPTION]... [FILE]
  or:  jsonrelay-render --serve [ADDRESS:]PORT
Render one JSON document through a jsonrelay template, exactly as the relay would,
and write the rendered text to standard output. With no FILE, or when FILE is -,
read the document from standard input; at most 1 MiB of it is used, as the relay reads.

  -t, --template=TEXT       the template text (default "{{ . }}", as the relay's)
  -f, --template-file=FILE  read the template text from FILE, byte for byte
  -c, --check               only parse the template; read no document
  -j, --json                also check that the rendered text is one JSON text
  -e, --explain             show the template line (or document line) that an error
                            points at, with a caret under the column
  -w, --warn                say on standard error which template actions printed
                            <no value> or <nil>, with their line and column
  -s, --strict              as --warn, and exit with status 4 when one did
  -S, --serve=[ADDRESS:]PORT  serve the playground, a page to write and try templates
                            on, at ADDRESS (default 127.0.0.1, this machine only)
  -h, --help                display this help and exit
  -V, --version             output version information and exit

Exit status:
  0   the document was rendered (and, with --json, is valid JSON)
  1   the document could not be decoded, or the template failed on it; standard
      error holds the text the relay sends in its 400 reply
  2   the template could not be parsed; standard error holds the text the relay
      reports when it stops at start-up
  3   with --json: the rendered text is not one valid JSON text
  4   with --strict: an action printed <no value> or <nil>
  64  usage error;  66  a file could not be read;  74  the output could not be written
  69  with --serve: the port could not be bound
)";
}

}  // namespace jr::render
