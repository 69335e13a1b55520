#include "render/serve.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <string>

#include "base/io.h"
#include "http/server.h"
#include "log/log.h"
#include "render/embedded.h"
#include "render/isolate.h"
#include "render/json_text.h"
#include "render/options.h"

namespace jr::render {
namespace {

namespace asio = boost::asio;

// A render request holds a template and a document of 1 MiB each at most; written as JSON
// strings they may take up to six bytes for each of theirs.
constexpr std::size_t kMaxRequestBytes = std::size_t{13} << 20;
// Renders that run at once, each in a child process; more wait for a free one.
constexpr unsigned kRenderers = 4;

std::string_view file(std::string_view name) {
  for (const EmbeddedFile& f : embedded_files()) {
    if (f.name == name) return f.bytes;
  }
  return {};
}

// The cookbook's examples as a JSON list: name, template, document, the output the cookbook
// shows, and whether it checks the output as JSON.
std::string examples_json() {
  constexpr std::string_view kPrefix = "examples/";
  std::string out = "[";
  std::string_view last;
  for (const EmbeddedFile& f : embedded_files()) {
    if (!f.name.starts_with(kPrefix)) continue;
    std::string_view rest = f.name.substr(kPrefix.size());
    std::string_view name = rest.substr(0, rest.find('/'));
    if (name == last) continue;
    last = name;
    std::string dir = std::string(kPrefix) + std::string(name) + "/";
    out += out.size() > 1 ? ",\n {\"name\": " : "\n {\"name\": ";
    append_json_string(out, name);
    out += ", \"template\": ";
    append_json_string(out, file(dir + "template.tmpl"));
    out += ", \"document\": ";
    append_json_string(out, file(dir + "input.json"));
    out += ", \"expected\": ";
    append_json_string(out, file(dir + "expected.txt"));
    out += ", \"json\": ";
    out += file(dir + "options").find("--json") != std::string_view::npos ? "true" : "false";
    out += "}";
  }
  out += "\n]\n";
  return out;
}

asio::awaitable<void> reply(http::ResponseWriter& w, int status, std::string_view type,
                            std::string_view body) {
  w.header().set("Content-Type", type);
  w.header().set("Cache-Control", "no-store");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_status(status);
  // A caller gone before its answer is written needs nothing more from us.
  (void)co_await w.write(body);
}

asio::awaitable<void> reply_problem(http::ResponseWriter& w, int status, std::string_view text) {
  std::string body = "{\"problem\": ";
  append_json_string(body, text);
  body += "}\n";
  co_await reply(w, status, "application/json", body);
}

// Reads the whole body, or nothing past the cap (then too_long is set).
asio::awaitable<Result<std::string>> read_body(http::Request& req, bool& too_long) {
  std::string body;
  while (true) {
    auto piece = co_await req.read_body(65536);
    if (!piece) co_return std::move(piece).error();
    if (piece->empty()) co_return body;
    if (body.size() + piece->size() > kMaxRequestBytes) {
      too_long = true;
      co_return body;
    }
    body.append(*piece);
  }
}

class Playground {
 public:
  asio::awaitable<void> handle(http::Request& req, http::ResponseWriter& w) {
    std::string_view path = req.target;
    path = path.substr(0, path.find('?'));
    bool get = req.method == "GET" || req.method == "HEAD";
    if (path == "/" && get) {
      w.header().set("Content-Security-Policy",
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                     "img-src 'self' data:; base-uri 'none'; form-action 'none'");
      co_await reply(w, 200, "text/html; charset=utf-8", file("page/index.html"));
    } else if (path == "/page.js" && get) {
      co_await reply(w, 200, "text/javascript; charset=utf-8", file("page/page.js"));
    } else if (path == "/page.css" && get) {
      co_await reply(w, 200, "text/css; charset=utf-8", file("page/page.css"));
    } else if (path == "/examples" && get) {
      co_await reply(w, 200, "application/json", examples_);
    } else if (path == "/render" && req.method == "POST") {
      co_await render(req, w);
    } else if (path == "/" || path == "/page.js" || path == "/page.css" || path == "/examples" ||
               path == "/render") {
      co_await reply(w, 405, "text/plain; charset=utf-8", "method not allowed\n");
    } else {
      co_await reply(w, 404, "text/plain; charset=utf-8", "not found\n");
    }
  }

 private:
  asio::awaitable<void> render(http::Request& req, http::ResponseWriter& w) {
    // Only a page's script sends application/json, and a page of another site cannot without
    // asking first (which is never allowed): no other site can make the server render.
    std::string_view type = req.header.get("Content-Type");
    if (!type.starts_with("application/json")) {
      co_await reply_problem(w, 415, "a render request is sent as application/json");
      co_return;
    }
    bool too_long = false;
    auto body = co_await read_body(req, too_long);
    if (!body) co_return;  // the caller's connection failed: nobody to answer
    if (too_long) {
      co_await reply_problem(
          w, 413, "the request is longer than " + std::to_string(kMaxRequestBytes) + " bytes");
      co_return;
    }
    std::string problem;
    // The render waits for its child on a thread of the renderers' pool, so the connection's
    // thread stays free for other connections meanwhile.
    std::string answer = co_await asio::co_spawn(
        renderers_,
        [&]() -> asio::awaitable<std::string> { co_return answer_isolated(*body, problem); },
        asio::use_awaitable);
    if (!problem.empty()) {
      co_await reply_problem(w, 400, problem);
      co_return;
    }
    co_await reply(w, 200, "application/json", answer);
  }

  asio::thread_pool renderers_{kRenderers};
  const std::string examples_ = examples_json();
};

bool is_loopback(std::string_view address) {
  return address.starts_with("127.") || address == "::1";
}

}  // namespace

Result<ServeAddress> parse_serve_address(std::string_view text) {
  Error bad{"--serve: '" + std::string(text) + "' is not [ADDRESS:]PORT"};
  ServeAddress where;
  std::string_view port = text;
  std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view address = text.substr(0, colon);
    if (address.starts_with('[') && address.ends_with(']')) {
      address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string_view::npos) {
      return bad;  // an IPv6 address needs its brackets
    }
    if (address.empty()) return bad;
    where.address = std::string(address);
    port = text.substr(colon + 1);
  }
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), where.port);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || where.port < 0 ||
      where.port > 65535) {
    return bad;
  }
  return where;
}

Result<void> serve_playground(const ServeAddress& where) {
  log::Log log;
  Playground playground;
  http::ServeOptions options;
  options.address = where.address;
  options.threads = 2;
  options.on_listening = [&](std::uint16_t port) {
    std::string host =
        where.address.find(':') != std::string::npos ? "[" + where.address + "]" : where.address;
    std::string line = std::string(kProgram) + ": serving the playground on http://" + host + ":" +
                       std::to_string(port) + "/";
    line += is_loopback(where.address)
                ? " (this machine only; --serve ADDRESS:PORT listens elsewhere)\n"
                : " (reachable from other machines: anyone who reaches it can run renders)\n";
    write_all(2, line);
  };
  return http::serve(
      where.port,
      [&](http::Request& req, http::ResponseWriter& w) { return playground.handle(req, w); }, log,
      options);
}

}  // namespace jr::render
