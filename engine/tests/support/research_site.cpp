/*
 * Builds a small web site out of fixed routes for awkward responses and a map of generated pages
 * behind a catch-all. The constructor registers the routes, starts the server and only then
 * generates the pages, because their links need the server's base URL. Handlers and test calls
 * share the request log, the robots answer and the page map under one mutex. The two seam classes
 * replace name resolution and the monotonic clock while they live.
 */
#include "support/research_site.h"

#include <httplib.h>

#include <fmt/format.h>

namespace corvane::testing {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

std::string html_of_size(std::size_t size) {
  std::string body = "<html><body><p>";
  const std::string tail = "</p></body></html>";
  // The wrapper takes 33 bytes (15 before, 18 after). A size of 33 or less gives plain 'x'
  // characters instead, so the length is still exact; a size of 100 gives the wrapper around 67
  // 'a' characters.
  if (size <= body.size() + tail.size()) return std::string(size, 'x');
  body.append(size - body.size() - tail.size(), 'a');
  return body + tail;
}

std::size_t size_of(const httplib::Request& request) {
  // Relies on the calling route's pattern having one (\d+) group, so there is at least one digit
  // to parse.
  return static_cast<std::size_t>(std::stoull(request.matches[1].str()));
}

}  // namespace

ResearchSite::ResearchSite(std::size_t pages, std::uint64_t seed, std::size_t min_page_bytes) {
  auto& routes = server_.routes();
  routes.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back(fmt::format("{} {}", request.method, request.path));
    // Unhandled lets normal routing go on, so this hook only logs, and requests that end in a 404
    // are logged too.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  routes.Get("/robots.txt", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    if (!robots_) {
      response.status = 404;
      return;
    }
    response.status = robots_->first;
    response.set_content(robots_->second, "text/plain");
  });
  routes.Get(R"(/hops/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::size_t n = size_of(request);
    if (n == 0) {
      response.set_content("<html><title>Landing</title><body><p>landed</p></body></html>", kHtml);
      return;
    }
    response.status = 302;
    // From /hops/3 the Location is "2", which resolves against the current path to /hops/2; that
    // sends the absolute URL of /hops/1, which sends "0", the landing page.
    response.set_header("Location", n % 2 == 1 ? fmt::format("{}", n - 1) : url(fmt::format("/hops/{}", n - 1)));
  });
  routes.Get("/to-metadata", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "http://169.254.169.254/latest/meta-data/");
  });
  routes.Get("/to-link-local-name", [this](const httplib::Request&, httplib::Response& response) {
    response.status = 301;
    // The URL text holds only a name, so the link-local address shows up only once the name is
    // resolved.
    response.set_header("Location", fmt::format("http://{}:{}/p0.html", kLinkLocalName, port()));
  });
  routes.Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(html_of_size(size_of(request)), kHtml);
  });
  routes.Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // The writer callback shares ownership of the body, so the text stays valid however long the
    // callback is kept after this handler returns.
    auto body = std::make_shared<std::string>(html_of_size(size_of(request)));
    respond_chunked(response, kHtml, [body](const ChunkWriter& write) {
      constexpr std::size_t kPiece = 64 * 1024;
      for (std::size_t at = 0; at < body->size(); at += kPiece) {
        // substr shortens the last piece: 150000 bytes go out as 65536, 65536 and 18928. A refused
        // write ends the body early.
        if (!write(std::string_view(*body).substr(at, kPiece))) return;
      }
    });
  });
  routes.Get("/type/upper", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body><p>upper</p></body></html>", "Text/HTML");
  });
  routes.Get("/type/xhtml", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body><p>xhtml</p></body></html>", "application/xhtml+xml");
  });
  routes.Get("/type/high-byte", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body><p>high</p></body></html>", "text/html; charset=\xE9t\xE9");
  });
  routes.Get("/latin1", [](const httplib::Request&, httplib::Response& response) {
    // The byte 0xE9 would open a three-byte sequence in UTF-8, but a space follows it, so a reader
    // has to honour the declared charset.
    response.set_content("<p>caf\xE9 cr\xE8me</p>", "text/html; charset=ISO-8859-1");
  });
  routes.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
    respond_chunked(response, kHtml, [this](const ChunkWriter& write) {
      if (!write("<html><body><p>first half")) return;
      Gate never;
      // Nothing opens this gate, so the wait ends through the server's stopping signal or, as a
      // backstop, after five minutes.
      never.wait(server_.stopping(), std::chrono::minutes(5));
      write(" second half</p></body></html>");
    });
  });
  // Must stay the last route: handlers are tried in the order they were registered, and this
  // pattern matches any path. For the same reason a page put at a path such as /latin1 is never
  // served.
  routes.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    auto page = served_.find(request.path);
    if (page == served_.end()) {
      response.status = 404;
      response.set_content("<html><body>not found</body></html>", kHtml);
      return;
    }
    response.set_content(page->second, kHtml);
  });
  server_.start();

  pages_ = generate_html_site({seed, server_.base_url(), pages, min_page_bytes});
  // The server is already running here, so handlers may be reading the map while it is filled.
  std::lock_guard lock(mutex_);
  for (const GeneratedPage& page : pages_) served_[page.path] = page.html;
}

void ResearchSite::set_robots(int status, std::string text) {
  std::lock_guard lock(mutex_);
  robots_ = std::pair{status, std::move(text)};
}

void ResearchSite::put_page(const std::string& path, std::string html) {
  std::lock_guard lock(mutex_);
  // Adds or overwrites the served copy only; pages() still returns what was generated at the
  // start.
  served_[path] = std::move(html);
}

std::vector<std::string> ResearchSite::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ResearchSite::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Replaces the host lookup for the lifetime of seams_. Names other than kLinkLocalName get an I/O
// error, so a test cannot reach real DNS through this seam.
LinkLocalResolver::LinkLocalResolver()
    : seams_(SeamOverrides{.resolve_host = [](const std::string& host) -> Result<std::vector<std::string>> {
        if (host == kLinkLocalName) return std::vector<std::string>{"169.254.7.7"};
        return fail(EngineError::io(fmt::format("{} is not a known name", host)));
      }}) {}

struct InstantClock::State {
  mutable std::mutex mutex;
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration elapsed{0};
  std::vector<std::chrono::milliseconds> pauses;
};

// Both callbacks hold their own reference to the state, so it lives as long as they do. They copy
// state_ while seams_ is being initialised, which requires state_ to be declared before seams_.
InstantClock::InstantClock()
    : state_(std::make_shared<State>()),
      seams_(SeamOverrides{
          .monotonic_now =
              [state = state_] {
                std::lock_guard lock(state->mutex);
                return state->origin + state->elapsed;
              },
          .pause_for =
              [state = state_](std::chrono::steady_clock::duration duration) {
                std::lock_guard lock(state->mutex);
                state->elapsed += duration;
                // Elapsed time keeps full precision while the log is cut to whole milliseconds: a
                // pause of 1500 microseconds moves the clock by 1.5 ms and is logged as 1 ms.
                state->pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
              },
      }) {}

std::vector<std::chrono::milliseconds> InstantClock::pauses() const {
  std::lock_guard lock(state_->mutex);
  return state_->pauses;
}

void InstantClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(state_->mutex);
  // Moves time without logging a pause: after a 200 ms pause and advance(50 ms), now() is 250 ms
  // and pauses() holds just the 200 ms.
  state_->elapsed += by;
}

std::chrono::milliseconds InstantClock::now() const {
  std::lock_guard lock(state_->mutex);
  return std::chrono::duration_cast<std::chrono::milliseconds>(state_->elapsed);
}

}  // namespace corvane::testing
