/*
 * Fetches a page for research through a fixed order of gates: the URL must parse and pass the
 * egress guard, robots.txt must allow the path, and the host's next start must be reached before
 * the page request goes out. Robots rules are fetched on first need and kept by origin, while
 * spacing is kept by host, so two ports of one host share their spacing but not their rules. The
 * robots and page requests come from the same helper and carry the same pinned addresses and
 * timeouts.
 */
#include "research/research_fetcher.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "net/redirect_follower.h"
#include "net_guard/egress_guard.h"
#include "net_guard/url.h"

namespace corvane::research {
namespace {

using research::FetchedPage;

// Rules belong to an origin: a site on another port of the same host has robots of its own.
std::string origin_of(const net_guard::Url& url) {
  // The port is written even when the URL leaves it out, so an https URL without a port and one
  // with port 443 share a cache entry. A scheme with no known default gets 0.
  return fmt::format("{}://{}:{}", url.scheme, url.host, url.port_or_known_default().value_or(0));
}

std::string robots_url_of(const net_guard::Url& url) {
  if (url.port) return fmt::format("{}://{}:{}/robots.txt", url.scheme, url.host, *url.port);
  return fmt::format("{}://{}/robots.txt", url.scheme, url.host);
}

net::FollowOptions follow_options(const FetcherOptions& options) {
  net::FollowOptions follow;
  // Redirect hops are held to the same address rule as the first URL.
  follow.rules.allow_private = options.allow_private;
  follow.rules.max_redirects = kMaxResearchRedirects;
  return follow;
}

// The first request goes only to the addresses the guard vetted for its host.
net::HttpRequest vetted_request(std::string url, const FetcherOptions& options, const net_guard::VettedUrl& vetted) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers.push_back({"User-Agent", research_user_agent()});
  // Connecting may not outlast the whole request: with a total of 2 s the connect limit is 2 s,
  // not 10 s.
  request.connect_timeout = std::min(kResearchConnectTimeout, options.total_timeout);
  request.timeout = options.total_timeout;
  for (const auto& address : vetted.addresses) request.pinned_addresses.push_back(address.to_string());
  return request;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// The header value when made only of tab and printable ASCII; else empty.
std::string clean_content_type(const std::optional<std::string>& value) {
  if (!value) return {};
  for (unsigned char c : *value) {
    // One byte outside the range drops the whole value instead of being stripped. The char is
    // unsigned so that bytes from 0x80 up compare as large numbers, not as negative ones.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  }
  return *value;
}

// The "charset" parameter of a Content-Type, unquoted; empty when there is none.
std::string charset_of(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t next = rest.find(';');
    std::string_view parameter = trim_unicode(rest.substr(0, next));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && to_lower_ascii(trim_unicode(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim_unicode(parameter.substr(equals + 1));
      // The size test keeps a lone quote from counting as both the opening and the closing one,
      // which would make size - 2 wrap around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // `next` counts from at + 1, so it is shifted back to a position in the whole value: in
    // "a;b=1;c=2" `at` is 1, `next` is 3 and the new `at` is 5.
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return {};
}

std::optional<std::uint64_t> content_length_of(const net::HttpStreamResponse& response) {
  auto header = response.header("Content-Length");
  if (!header) return std::nullopt;
  std::string_view digits = trim_unicode(*header);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole value must be digits that fit 64 bits. A sign, a list such as "12, 12" or an
  // overflow counts as no length at all, which leaves the limit to read_body.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// The body as it arrives, ended early once it holds more than `limit` bytes (the transfer is
// then stopped). `over` is set when the body went past the limit.
Result<std::string> read_body(net::HttpStreamResponse& response, std::size_t limit, bool& over) {
  std::string body;
  over = false;
  while (auto item = response.body->recv()) {
    if (!*item) {
      response.body->close();
      return fail(item->error());
    }
    body.append(**item);
    // Checked after the append, so the body can end up longer than the limit: with a limit of 10,
    // chunks of 8 and 8 return 16 bytes and set `over`. A body of exactly the limit is not over.
    // The caller has to cut or refuse the excess.
    if (body.size() > limit) {
      over = true;
      break;
    }
  }
  response.body->close();
  return body;
}

// A failed request, a status outside 2xx and a broken body all give empty rules, which allow every
// path; the caller caches them like rules that were read.
RobotsRules fetch_robots(const net::HttpClient& client, const FetcherOptions& options, const net_guard::Url& page,
                         const net_guard::VettedUrl& vetted) {
  auto followed = net::stream_following_redirects(
      client, vetted_request(robots_url_of(page), options, vetted), follow_options(options));
  if (!followed) return {};
  net::HttpStreamResponse& response = followed->response;
  if (!is_success(response.status)) {
    if (response.body) response.body->close();
    return {};
  }
  bool over = false;
  auto body = read_body(response, kMaxRobotsBytes, over);
  if (!body) return {};
  // Only the first 512 KiB is read, so a rule cut at its end is left out with its line.
  if (over) {
    body->resize(kMaxRobotsBytes);
    // Keeps everything up to the last newline, so "a\nbc" becomes "a\n"; with no newline at all
    // nothing is kept.
    body->resize(body->rfind('\n') == std::string::npos ? 0 : body->rfind('\n') + 1);
  }
  const std::string charset = charset_of(clean_content_type(response.header("Content-Type")));
  return parse_robots_txt(charset_to_utf8_lossy(*body, charset));
}

EngineError fetch_failure(std::string_view url, const EngineError& error) {
  return EngineError::ai(fmt::format("fetch {}: {}", url, error.message()));
}

EngineError too_large(std::string_view url, std::uint64_t bytes) {
  return EngineError::ai(fmt::format("{}: body too large ({} bytes)", url, bytes));
}

// The serialised form of the URL that answered (the text as given when it does not parse).
std::string serialised(const std::string& url) {
  auto parsed = net_guard::parse_url(url);
  return parsed ? parsed->href() : url;
}

}  // namespace

std::string research_user_agent() {
  return fmt::format("Mozilla/5.0 (compatible; CorvaneResearch/0.1; +{})", kResearchCrawlerPage);
}

ResearchFetcher::ResearchFetcher(FetcherOptions options) : options_(options) {
  net::HttpClientOptions client;
  client.connect_timeout = std::min(kResearchConnectTimeout, options_.total_timeout);
  client.request_timeout = options_.total_timeout;
  client.stream_timeout = options_.total_timeout;
  auto built = net::HttpClient::create(client);
  if (built) {
    client_ = std::move(*built);
  } else {
    client_error_ = fmt::format("the research HTTP client could not be built: {}", built.error().message());
  }
}

std::optional<RobotsRules> ResearchFetcher::robots_rules(const std::string& origin) const {
  std::lock_guard lock(robots_mutex_);
  auto found = robots_cache_.find(origin);
  if (found == robots_cache_.end()) return std::nullopt;
  // A copy made under the lock, so the caller can go on using it while another thread replaces the
  // entry.
  return found->second;
}

void ResearchFetcher::store_robots(const std::string& origin, RobotsRules rules) {
  std::lock_guard lock(robots_mutex_);
  // Threads that miss the same origin at once may each fetch its robots.txt; the last to store
  // wins.
  robots_cache_[origin] = std::move(rules);
}

std::chrono::steady_clock::time_point HostSpacing::reserve(const std::string& host,
                                                           std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto start = now;
  if (auto last = last_start_.find(host); last != last_start_.end()) start = std::max(now, last->second + kHostSpacing);
  // Written under the same lock as the read above, so two callers cannot be given the same start.
  // The start stays taken even if the caller's request then fails.
  last_start_[host] = start;
  return start;
}

Result<FetchedPage> fetch_research_page(ResearchFetcher& fetcher, std::string_view url) {
  auto parsed = net_guard::parse_url(url);
  if (!parsed) return fail(EngineError::ai(fmt::format("bad url {}: {}", url, parsed.error().message())));
  if (!parsed->has_host() || parsed->host.empty()) return fail(EngineError::ai(fmt::format("no host in url: {}", url)));
  // Must come before the robots.txt request as well as the page request, since both connect to the
  // addresses vetted here.
  auto vetted = net_guard::check_egress_url(url, fetcher.options_.allow_private);
  if (!vetted) return fail(vetted.error());
  if (!fetcher.client_) return fail(fetch_failure(url, EngineError::ai(fetcher.client_error_)));
  const net::HttpClient& client = *fetcher.client_;

  const std::string origin = origin_of(*parsed);
  auto rules = fetcher.robots_rules(origin);
  if (!rules) {
    rules = fetch_robots(client, fetcher.options_, *parsed, *vetted);
    fetcher.store_robots(origin, *rules);
  }
  // Refused before a start is reserved, so a disallowed page neither waits nor delays others on
  // its host.
  if (!robots_allows(*rules, parsed->path)) return fail(EngineError::ai(fmt::format("robots.txt disallows {}", url)));

  // The sleep holds no lock, so other hosts (and later starts of this one) are not held up.
  const auto now = monotonic_now();
  if (const auto start = fetcher.spacing_.reserve(parsed->host, now); start > now) pause_for(start - now);

  auto followed = net::stream_following_redirects(client, vetted_request(std::string(url), fetcher.options_, *vetted),
                                                  follow_options(fetcher.options_));
  if (!followed) return fail(fetch_failure(url, followed.error()));
  net::HttpStreamResponse& response = followed->response;
  FetchedPage page;
  page.final_url = serialised(followed->final_url);
  // A 404 or 500 is not an error here: the page comes back with its status, and the caller has to
  // look at it.
  page.status = static_cast<std::uint16_t>(response.status);
  page.content_type = clean_content_type(response.header("Content-Type"));

  // Spares the download when the announced length is already too much. A missing, unreadable or
  // understated length is caught by the counted read below.
  if (auto announced = content_length_of(response); announced && *announced > kMaxPageBytes) {
    response.body->close();
    return fail(too_large(url, *announced));
  }
  bool over = false;
  auto body = read_body(response, kMaxPageBytes, over);
  if (!body) return fail(EngineError::ai(fmt::format("read {}: {}", url, body.error().message())));
  // Unlike a robots.txt, a page past the limit is refused, not cut, so a returned body was read to
  // its end.
  if (over) return fail(too_large(url, body->size()));
  page.body = to_utf8_lossy(*body);
  return page;
}

RobotsRules parse_robots_txt(std::string_view text) {
  RobotsRules rules;
  bool applies = false;
  bool in_agents = false;  // the previous rule line was a User-agent line
  std::size_t start = 0;
  // With `<=` the last pass may start at the very end of the text, where it sees an empty line and
  // skips it. After a line with no newline `start` is size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // The trim also takes off the CR of a CR LF line end.
    line = trim_unicode(line);
    const auto colon = line.find(':');
    // Skipped before `in_agents` is reset, so a blank or comment line does not split a run of
    // User-agent lines.
    if (colon == std::string_view::npos) continue;
    const std::string key = to_lower_ascii(trim_unicode(line.substr(0, colon)));
    const std::string_view value = trim_unicode(line.substr(colon + 1));
    if (key == "user-agent") {
      // Consecutive User-agent lines name the agents of one group.
      if (!in_agents) applies = false;
      // Only ever switched on within a run, so "*" followed by a named agent still applies to the
      // group.
      if (value == "*") applies = true;
      in_agents = true;
      continue;
    }
    in_agents = false;
    // An empty value must not be stored: it is a prefix of every path, so an empty Disallow would
    // block the whole site.
    if (!applies || value.empty()) continue;
    if (key == "disallow") rules.disallow.emplace_back(value);
    if (key == "allow") rules.allow.emplace_back(value);
  }
  return rules;
}

bool robots_allows(const RobotsRules& rules, std::string_view path) {
  auto longest = [&](const std::vector<std::string>& values) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    for (const std::string& value : values) {
      if (path.starts_with(value)) best = std::max(best.value_or(0), value.size());
    }
    return best;
  };
  const auto disallowed = longest(rules.disallow);
  if (!disallowed) return true;
  const auto allowed = longest(rules.allow);
  // With disallow "/a" and allow "/a/b", the path "/a/b/c" matches lengths 2 and 4 and is allowed,
  // while "/a/x" matches no allow rule and is refused.
  return allowed && *allowed >= *disallowed;
}

bool host_allowed(std::string_view url, const std::vector<std::string>& allow_hosts) {
  auto parsed = net_guard::parse_url(url);
  if (!parsed || !parsed->has_host() || parsed->host.empty()) return false;
  const std::string& host = parsed->host;
  return std::any_of(allow_hosts.begin(), allow_hosts.end(), [&](const std::string& entry) {
    // The dot test keeps matches to whole labels: the entry "site.test" admits "docs.site.test"
    // but not "mysite.test". The size test comes first so that the index cannot wrap below zero.
    // Case is compared as it stands, so entries must be spelled as the URL parser gives hosts.
    return host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                             host[host.size() - entry.size() - 1] == '.');
  });
}

std::uint32_t count_keyword_hits(std::string_view text, const std::vector<std::string>& keywords) {
  const std::string lowered = to_lower_ascii(text);
  std::uint32_t hits = 0;
  for (const std::string& keyword : keywords) {
    // Keywords must already be in lower case, since only the text is lowered. Each list entry
    // counts at most once however often it occurs, and it matches inside words too: "art" is found
    // in "start".
    if (!keyword.empty() && lowered.find(keyword) != std::string::npos) ++hits;
  }
  return hits;
}

}  // namespace corvane::research
