#pragma once
// A loopback web site for the research tests: a generated linked HTML site (support/html_site.h)
// served on a `LoopbackServer`, with the awkward corners a crawler meets:
//   /robots.txt          what the test sets (404 until then), or any status
//   /hops/{n}            a chain of n redirects ending in a page (/hops/0); odd hops send a
//                        relative Location, even ones an absolute URL
//   /to-metadata         a redirect to 169.254.169.254
//   /to-link-local-name  a redirect to `kLinkLocalName`, which `LinkLocalResolver` maps to a
//                        link-local address
//   /bytes/{n}           an HTML body of n bytes with Content-Length; /chunked/{n} without it
//   /type/upper, /type/xhtml, /type/high-byte   "Text/HTML", "application/xhtml+xml", and a
//                        Content-Type holding a byte above 0x7E
//   /latin1              an ISO-8859-1 body that is not UTF-8
//   /slow                a body whose second half arrives only when the server stops
// Every request is logged as "{method} {path}" in arrival order. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"
#include "support/html_site.h"
#include "support/loopback_server.h"

namespace corvane::testing {

inline constexpr std::string_view kLinkLocalName = "link-local.test";

class ResearchSite {
 public:
  // Generates `pages` pages (at least `min_page_bytes` each) with this server as their origin.
  explicit ResearchSite(std::size_t pages = 6, std::uint64_t seed = 7, std::size_t min_page_bytes = 1500);

  std::string base_url() const { return server_.base_url(); }
  std::string url(std::string_view path) const { return server_.url(path); }
  int port() const { return server_.port(); }
  const std::vector<GeneratedPage>& pages() const { return pages_; }

  void set_robots(int status, std::string text);
  // Serves `html` at `path` from now on (a new page, or a changed one).
  void put_page(const std::string& path, std::string html);
  // Stops answering: every later connection is refused.
  void stop() { server_.stop(); }

  std::vector<std::string> requests() const;
  void clear_requests();

 private:
  LoopbackServer server_;
  std::vector<GeneratedPage> pages_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> served_;  // path → html; guarded by mutex_
  std::optional<std::pair<int, std::string>> robots_;  // guarded by mutex_
  std::vector<std::string> requests_;  // guarded by mutex_
};

// While alive, `kLinkLocalName` resolves to 169.254.7.7 and every other name fails to resolve.
class LinkLocalResolver {
 public:
  LinkLocalResolver();

 private:
  ScopedSeams seams_;
};

// A monotonic clock that only moves when someone pauses: `pause_for` advances it at once and
// records the pause, so host spacing costs no real time. Process-wide while alive.
class InstantClock {
 public:
  InstantClock();
  std::vector<std::chrono::milliseconds> pauses() const;
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const;  // since the clock was made

 private:
  struct State;
  std::shared_ptr<State> state_;
  ScopedSeams seams_;
};

}  // namespace corvane::testing
