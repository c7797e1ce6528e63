/*
 * Runs one HTTP exchange at a time on the calling thread, through libcurl handles that the thread
 * keeps for later exchanges. A request is checked and turned into header and resolve lists, then a
 * slot is leased, its easy handle is reset and configured, and the multi loop drives it to its
 * end. During that loop the callbacks collect the response head and pass head and body to the
 * sink, sharing one Exchange on the stack. Whatever ends the transfer early becomes a single
 * "request to ... failed" error. libcurl must be opened before any handle is made.
 */
#include "net/curl_transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "net/curl_library.h"

namespace corvane::net {
namespace {

// These deleters let unique_ptr own libcurl's objects. unique_ptr skips them for null, so a failed
// allocation needs no special case.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

using SList = std::unique_ptr<curl_slist, ListDeleter>;

// A multi handle, which keeps the connection and name caches, with the one easy handle that
// runs on it. Exchanges on the same slot reuse its live connections.
struct TransferSlot {
  // Declared before the easy handle so that it is destroyed after it: members go in reverse order,
  // and libcurl wants easy handles cleaned up before their multi.
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
  bool busy = false;
};

// Requests pinned to vetted addresses get their own slot, so they never ride a connection
// that an unpinned request opened after ordinary name resolution.
TransferSlot& thread_slot(bool pinned) {
  // Both slots are made on a thread's first call and live until the thread ends, so no lock is
  // needed. Making them calls libcurl, which aborts the process if open_curl_library has not
  // succeeded first.
  thread_local TransferSlot open_slot;
  thread_local TransferSlot pinned_slot;
  return pinned ? pinned_slot : open_slot;
}

// Holds the thread's slot for one exchange; a nested exchange on the same thread (which
// nothing does today) gets a slot of its own rather than corrupting the outer one.
class SlotLease {
 public:
  explicit SlotLease(bool pinned) : slot_(&thread_slot(pinned)) {
    // A busy slot means an outer exchange is still inside libcurl on this thread, for instance in
    // a sink callback. Resetting its easy handle would wipe the options that exchange runs on.
    if (slot_->busy) {
      own_ = std::make_unique<TransferSlot>();
      slot_ = own_.get();
    }
    slot_->busy = true;
  }
  // Runs before own_ is released, so slot_ still points at a live slot in both cases. Copying is
  // disabled because a second lease would clear the flag early.
  ~SlotLease() { slot_->busy = false; }
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;

  // Either handle is null when libcurl could not allocate it; check this before using multi() or
  // easy().
  bool usable() const { return slot_->multi && slot_->easy; }
  CURLM* multi() const { return slot_->multi.get(); }
  CURL* easy() const { return slot_->easy.get(); }

 private:
  TransferSlot* slot_;
  std::unique_ptr<TransferSlot> own_;
};

// Copies the part out and frees libcurl's string. A part the URL lacks and a failed query both
// give nullopt, so callers cannot tell them apart.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its list, so NUL has to be excluded separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// A request the client refuses to send, named like every other failure of it.
EngineError invalid_request(std::string_view display, std::string_view cause) {
  return EngineError::validation(fmt::format("request to {} failed: {}", display, cause));
}

// The request headers as libcurl takes them. A header with an empty value is written
// "Name;", libcurl's way of sending it empty rather than dropping it.
Result<SList> build_header_list(const HttpRequest& request, std::string_view display) {
  SList list;
  auto append = [&](const std::string& line) {
    // curl_slist_append returns the head of the list, which changes only when the list was empty,
    // so ownership is taken once. On failure it returns null and leaves the list as it was, still
    // owned here.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    if (!list) list.reset(grown);
    return true;
  };
  for (const auto& header : request.headers) {
    // The name is checked before the value, so the message about a bad value can quote the name
    // without carrying a line break into it.
    if (!is_token(header.name)) {
      return fail(invalid_request(display, fmt::format("the header name \"{}\" is not a valid token", header.name)));
    }
    // Values are never echoed: they may be credentials.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail(invalid_request(display, fmt::format("the value of header {} holds a line break or NUL", header.name)));
    }
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return fail(EngineError::internal("out of memory building request headers"));
  }
  if (request.body) {
    // No "100-continue" round trip, and no form content type the caller did not ask for.
    bool ok = append("Expect:") && (find_header(request.headers, "Content-Type") || append("Content-Type:"));
    if (!ok) return fail(EngineError::internal("out of memory building request headers"));
  }
  // libcurl does not copy this list, so the caller must keep it until the transfer has ended.
  return list;
}

// An IP address in text, IPv6 with or without brackets, as its family and bytes.
struct BinaryAddress {
  int family = AF_UNSPEC;
  // Zeroed so that the 12 bytes an IPv4 address leaves unused compare equal in the memcmp over all
  // 16.
  unsigned char bytes[sizeof(in6_addr)] = {};

  bool operator==(const BinaryAddress& other) const {
    return family == other.family && std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
  }
};

std::optional<BinaryAddress> parse_address(std::string_view text) {
  std::string address(text);
  // libcurl reports an IPv6 host with its brackets, which inet_pton does not accept.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  // Comparing bytes rather than text makes different spellings of one IPv6 address equal, such as
  // "::1" and "0:0:0:0:0:0:0:1".
  BinaryAddress parsed;
  if (::inet_pton(AF_INET, address.c_str(), parsed.bytes) == 1) {
    parsed.family = AF_INET;
  } else if (::inet_pton(AF_INET6, address.c_str(), parsed.bytes) == 1) {
    parsed.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return parsed;
}

// "host:port:addr,addr" for CURLOPT_RESOLVE, IPv6 addresses in brackets; none for a host
// that is itself an IP literal, which libcurl connects to without resolving (and whose
// IPv6 form no resolve entry of this libcurl can name: it ends the host at the first ":").
// A literal host must then be one of the pinned addresses.
Result<std::optional<std::string>> resolve_entry(const RequestUrl& url, const std::vector<std::string>& addresses) {
  std::vector<BinaryAddress> parsed;
  std::string joined;
  for (const auto& given : addresses) {
    auto address = parse_address(given);
    if (!address) {
      return fail(invalid_request(url.display, fmt::format("the pinned address \"{}\" is not an IP address", given)));
    }
    parsed.push_back(*address);
    if (!joined.empty()) joined += ",";
    // The address has parsed by now, so a leading "[" implies a closing one and cutting both ends
    // is valid. Brackets are then put back for IPv6 alone, whether or not they were given: "::1"
    // and "[::1]" both become "[::1]".
    std::string bare = given.front() == '[' ? given.substr(1, given.size() - 2) : given;
    joined += address->family == AF_INET6 ? "[" + bare + "]" : bare;
  }
  // The literal is checked after the whole list has been parsed, so a malformed pinned address is
  // refused even when the host needs no resolving.
  if (auto literal = parse_address(url.host)) {
    if (std::find(parsed.begin(), parsed.end(), *literal) == parsed.end()) {
      return fail(invalid_request(url.display, fmt::format("the host {} is not among the pinned addresses", url.host)));
    }
    // Success with no entry, which differs from a failure: the caller goes on without a resolve
    // list.
    return std::optional<std::string>();
  }
  // With host "h", port 443 and the pinned addresses A and B this gives "h:443:A,B". The entry
  // applies to that host and port only.
  return std::optional<std::string>(fmt::format("{}:{}:{}", url.host, url.port, joined));
}

HttpProtocol protocol_of(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return HttpProtocol::Http1_0;
    case CURL_HTTP_VERSION_1_1: return HttpProtocol::Http1_1;
    case CURL_HTTP_VERSION_2_0: return HttpProtocol::Http2;
    case CURL_HTTP_VERSION_3: return HttpProtocol::Http3;
    default: return HttpProtocol::Unknown;
  }
}

// Negotiate offers HTTP/2 during the TLS handshake and uses HTTP/1.1 for plain http. Prior
// knowledge speaks HTTP/2 from the first byte, so the server must support it.
long curl_version_option(HttpVersionPolicy policy) {
  switch (policy) {
    case HttpVersionPolicy::Http1Only: return CURL_HTTP_VERSION_1_1;
    case HttpVersionPolicy::Http2PriorKnowledge: return CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
    case HttpVersionPolicy::Negotiate: break;
  }
  return CURL_HTTP_VERSION_2TLS;
}

// What the callbacks of one exchange share.
struct Exchange {
  // Holds a reference to the sink and a borrowed handle; both must outlive the exchange. The
  // callbacks run inside curl_multi_perform on the transfer's own thread, so the fields need no
  // lock.
  Exchange(TransferSink& s, CURL* e, std::stop_token t) : sink(s), easy(e), stop(std::move(t)) {}
  TransferSink& sink;
  CURL* easy;
  std::stop_token stop;
  ResponseHead head;
  bool head_done = false;
  bool sink_aborted = false;

  // Completes the head with status and protocol and hands it to the sink. It is reached from the
  // blank line after the headers, from the first body bytes, or after the loop if neither came;
  // callers test head_done first so that the sink sees one head.
  bool finish_head() {
    long status = 0;
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    head.status = static_cast<int>(status);
    head.protocol = protocol_of(version);
    // Set before the sink is asked, so a refused head is not offered again.
    head_done = true;
    // The sink returning false stops the transfer; sink_aborted lets run_transfer report the
    // sink's reason instead of libcurl's generic write error.
    if (sink.on_head(head)) return true;
    sink_aborted = true;
    return false;
  }
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// libcurl calls this once for each header line, status line and closing blank line included.
// Returning anything other than the length given makes it end the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange.head_done) return length;  // trailers of a chunked body
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Each response starts with its status line, so headers collected so far belong to an earlier
  // interim response such as 103 and are dropped.
  if (line.rfind("HTTP/", 0) == 0) {
    exchange.head.headers.clear();  // a new head: an interim one came before
    return length;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    // A blank line after a 1xx status ends an interim head only; the final head is still to come,
    // so the sink is not told yet.
    if (status < 200) {
      exchange.head.headers.clear();
      return length;
    }
    // A header line is never zero bytes long, since it includes its line break, so 0 signals an
    // abort.
    return exchange.finish_head() ? length : 0;
  }
  if (line.front() == ' ' || line.front() == '\t') return length;  // obsolete folding
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  // For example, "Content-Type:  text/html" followed by CR LF is stored as the name "Content-Type"
  // and the value "text/html". Repeated headers stay separate entries in the order received.
  exchange.head.headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  return length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  // The sink must have accepted a head before it sees any body.
  if (!exchange.head_done && !exchange.finish_head()) return CURL_WRITEFUNC_ERROR;
  if (exchange.sink.on_body(std::string_view(data, length))) return length;
  exchange.sink_aborted = true;
  return CURL_WRITEFUNC_ERROR;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

struct FailureCause {
  std::string text;
  EngineError::Cause cause = EngineError::Cause::Unspecified;
};

// What libcurl knew of the transfer when it failed.
struct TransferState {
  long os_errno = 0;
  bool connected = false;  // a connection was made (or reused) before the failure
  std::chrono::milliseconds elapsed{0};
};

// Whether a time-out after connecting was the low-speed limit rather than the overall one.
bool stalled(const TransferState& state, const TransferLimits& limits) {
  // With a total of 60 s, a time-out at 30 s must be the low-speed limit, while one at 60 s or
  // later counts as the total. A total of 0 means no overall limit, which leaves only the
  // low-speed one.
  return limits.low_speed && (limits.total.count() == 0 || state.elapsed < limits.total);
}

FailureCause failure_cause(CURLcode code, const char* error_buffer, const TransferState& state,
                           const TransferLimits& limits) {
  using Cause = EngineError::Cause;
  // libcurl does not fill the buffer for every error; its fixed text for the code stands in when
  // the buffer is empty.
  std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // Once connected only the whole-transfer limit can run out; before, the connect limit
      // (or the whole one, when it is the shorter) ran out while connecting.
      if (state.connected && stalled(state, limits)) {
        return {fmt::format("stalled: less than {} bytes/s for {}", limits.low_speed->bytes_per_second,
                            seconds_text(limits.low_speed->window)),
                Cause::TimedOut};
      }
      if (state.connected) {
        return {fmt::format("timed out after {}", seconds_text(limits.total)), Cause::TimedOut};
      }
      // The shorter limit is the one that ran out: with connect at 10 s and a total of 5 s the
      // text says 5 s. A total of 0 is no limit, so it must not enter the minimum.
      return {fmt::format("could not connect within {}",
                          seconds_text(limits.total.count() == 0 ? limits.connect : std::min(limits.connect, limits.total))),
              Cause::Unreachable};
    case CURLE_COULDNT_CONNECT:
      if (state.os_errno == ECONNREFUSED) return {"could not connect (connection refused)", Cause::Unreachable};
      return {fmt::format("could not connect ({})", detail), Cause::Unreachable};
    case CURLE_COULDNT_RESOLVE_HOST: return {"could not resolve the host name", Cause::Unreachable};
    // From here on, entries without a cause keep Unspecified, unlike the Unreachable ones above,
    // which failed before a connection existed.
    case CURLE_PEER_FAILED_VERIFICATION: return {fmt::format("the server's TLS certificate is not trusted ({})", detail)};
    case CURLE_SSL_CONNECT_ERROR: return {fmt::format("the TLS handshake failed ({})", detail)};
    case CURLE_SSL_CERTPROBLEM: return {fmt::format("the client certificate could not be used ({})", detail)};
    case CURLE_SSL_CACERT_BADFILE: return {fmt::format("the root certificates could not be loaded ({})", detail)};
    case CURLE_GOT_NOTHING: return {"the server closed the connection without a response"};
    case CURLE_RECV_ERROR: return {fmt::format("the connection failed while receiving ({})", detail)};
    case CURLE_SEND_ERROR: return {fmt::format("the connection failed while sending ({})", detail)};
    case CURLE_PARTIAL_FILE: return {"the connection closed before the whole body arrived"};
    case CURLE_ABORTED_BY_CALLBACK: return {"cancelled", Cause::Cancelled};
    default: return {detail};
  }
}

// CURL_BLOB_COPY makes libcurl take its own copy, so the view may go out of scope as soon as the
// option is set. The const_cast only satisfies the field's type.
struct BlobView {
  curl_blob blob;
  explicit BlobView(const std::string& text)
      : blob{const_cast<char*>(text.data()), text.size(), CURL_BLOB_COPY} {}
};

void apply_tls(CURL* easy, const ClientSettings& settings) {
  if (settings.root_bundle_pem) {
    BlobView roots(*settings.root_bundle_pem);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots.blob);
  }
  // The identity is applied only when both halves are present; a certificate without its key, or
  // the reverse, is ignored.
  if (settings.client_certificate_pem && settings.client_key_pem) {
    BlobView certificate(*settings.client_certificate_pem);
    BlobView key(*settings.client_key_pem);
    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &certificate.blob);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key.blob);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

void apply_method(CURL* easy, const HttpRequest& request) {
  // A HEAD response has no body, and NOBODY stops libcurl from waiting for the one its
  // Content-Length announces. A body on a HEAD request is not sent.
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !request.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS already implies POST, so only other methods need their name set. A GET with a
    // body thus goes out as "GET" with the body, and a DELETE without one as a bare "DELETE".
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      // A POST without a body still sends a length of 0. The pointer must not be null, because
      // libcurl would then ask a read callback for the data.
      static const char kEmpty[] = "";
      const char* data = request.body ? request.body->data() : kEmpty;
      curl_off_t length = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
      // The explicit length lets the body contain NUL bytes. libcurl does not copy the data, so
      // the request must stay unchanged until the transfer ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
    }
  }
}

// Runs the easy handle on its multi until it ends. The stop token wakes the wait at once, so
// a cancel does not sit out the poll interval; the progress callback aborts transfers that
// are busy moving data.
CURLcode drive(CURLM* multi, CURL* easy, const std::stop_token& stop) {
  // Cancelled before the start: nothing is added to the multi handle, so no connection is
  // attempted.
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // curl_multi_wakeup may be called from another thread while this one polls. The callback's
  // destructor waits for a call already running elsewhere, so the handle is not touched after this
  // function returns.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  CURLcode result = CURLE_OK;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        // Copied at once, because libcurl's message does not survive removal of the easy handle.
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (stop.stop_requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Sleeps until there is socket activity, a libcurl timer is due, a wakeup comes or 1000 ms
    // pass. A wakeup sent before the poll begins still makes it return at once.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Every way out of the loop passes here, so the slot's easy handle is detached and can be added
  // again by the next exchange.
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

// 30000 ms gives "30 s" and 1500 ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds duration) {
  auto count = duration.count();
  if (count % 1000 == 0) return fmt::format("{} s", count / 1000);
  return fmt::format("{:g} s", static_cast<double>(count) / 1000.0);
}

EngineError request_failure(std::string_view display, std::string_view cause_text, EngineError::Cause cause) {
  return EngineError::io(fmt::format("request to {} failed: {}", display, cause_text)).with(cause);
}

Result<RequestUrl> parse_request_url(const std::string& url) {
  auto invalid = [](std::string_view reason) {
    return fail(EngineError::validation(fmt::format("the request URL is not a valid http or https URL ({})", reason)));
  };
  // URL parsing is itself done by libcurl, so the library has to be open even for a URL that turns
  // out to be invalid.
  if (auto opened = open_curl_library(); !opened) return fail(opened.error());
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail(EngineError::internal("out of memory parsing a URL"));
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return invalid(curl_url_strerror(code));
  RequestUrl parsed;
  parsed.scheme = url_part(handle.get(), CURLUPART_SCHEME).value_or("");
  if (parsed.scheme != "http" && parsed.scheme != "https") return invalid("unsupported scheme");
  auto host = url_part(handle.get(), CURLUPART_HOST);
  if (!host || host->empty()) return invalid("no host");
  parsed.host = *host;
  // With this flag a URL that names no port yields its scheme's default, 443 for https; the query
  // below omits the flag to learn whether the port was written out.
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed.port = port ? std::atoi(port->c_str()) : 0;
  auto explicit_port = url_part(handle.get(), CURLUPART_PORT);
  // Built from scheme, host, written port and path, so user name, password, query and fragment
  // stay out of error messages that use it.
  parsed.display = fmt::format("{}://{}{}{}", parsed.scheme, parsed.host, explicit_port ? ":" + *explicit_port : "",
                               url_part(handle.get(), CURLUPART_PATH).value_or("/"));
  return parsed;
}

Result<ResponseHead> run_transfer(const ClientSettings& settings, const HttpRequest& request,
                                  const RequestUrl& url, const TransferLimits& limits, TransferSink& sink,
                                  std::stop_token stop) {
  if (!is_token(request.method)) {
    return fail(invalid_request(url.display, fmt::format("\"{}\" is not an HTTP method", request.method)));
  }
  // The request checks and the slot below all call libcurl functions, so this has to come first.
  if (auto opened = open_curl_library(); !opened) return fail(request_failure(url.display, opened.error().message()));
  auto headers = build_header_list(request, url.display);
  if (!headers) return fail(headers.error());
  const bool pinned = !request.pinned_addresses.empty();
  SList resolve;
  if (pinned) {
    auto entry = resolve_entry(url, request.pinned_addresses);
    if (!entry) return fail(entry.error());
    if (*entry) resolve.reset(curl_slist_append(nullptr, (*entry)->c_str()));
  }

  SlotLease lease(pinned);
  if (!lease.usable()) return fail(request_failure(url.display, "libcurl could not make a transfer handle"));
  CURL* easy = lease.easy();
  // Clears the previous exchange's options, including pointers to locals of that call, while
  // keeping the connections that can be reused.
  curl_easy_reset(easy);

  Exchange exchange(sink, easy, stop);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  // libcurl parses this text itself; `url` supplies only the display, host and port, so it must
  // come from the same string.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned as the response it is. Following it would bring a second head, which
  // the callbacks ignore once the first is done.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, curl_version_option(settings.version));
  // Otherwise a proxy's reply to CONNECT would reach the header callback and be taken for the
  // server's head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  if (request.fresh_connection) {
    // The first option avoids an existing connection; the second closes this one afterwards, so no
    // later exchange picks it up.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  if (limits.low_speed) {
    // libcurl treats 0 in either low-speed option as switched off, so both are raised to at least
    // 1.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::size_t>(limits.low_speed->bytes_per_second, 1)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(limits.low_speed->window.count(), 1)));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
  // Progress callbacks are off by default; without this on_progress would not run.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (settings.tcp_keepalive.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.tcp_keepalive.count()));
  }
  if (pinned && resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());
  // A proxy would pick its own address for a pinned request.
  if (pinned || settings.no_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  apply_tls(easy, settings);
  apply_method(easy, request);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());

  CURLcode result = drive(lease.multi(), easy, stop);
  // The transfer succeeded without a blank line or body having completed the head, so it is
  // delivered now. A refusal is turned into a write error to reach the failure path below.
  if (result == CURLE_OK && !exchange.head_done && !exchange.finish_head()) result = CURLE_WRITE_ERROR;
  // Any complete response counts as success, whatever its status: a 404 or 500 is returned here as
  // a head.
  if (result == CURLE_OK) return std::move(exchange.head);

  FailureCause cause;
  // Tested first because a cancel can surface under several libcurl codes. Next comes the sink's
  // own reason, and only then libcurl's account.
  if (stop.stop_requested()) {
    cause = {"cancelled", EngineError::Cause::Cancelled};
  } else if (exchange.sink_aborted && sink.abort_cause()) {
    cause = {*sink.abort_cause()};
  } else {
    TransferState state;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &state.os_errno);
    curl_off_t connect_time = 0;
    long request_bytes = 0;
    curl_off_t total_time = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total_time);
    state.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(total_time));
    // A reused connection reports a connect time of 0, so bytes sent or a finished head also prove
    // that there was one.
    state.connected = connect_time > 0 || request_bytes > 0 || exchange.head_done;
    cause = failure_cause(result, error_buffer, state, limits);
  }
  return fail(request_failure(url.display, cause.text, cause.cause));
}

// Asks the loaded library for its built-in default bundle. The text belongs to libcurl, so it is
// copied before the handle is freed.
std::optional<std::string> system_root_bundle_path() {
  if (!open_curl_library()) return std::nullopt;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::nullopt;
  char* path = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) != CURLE_OK || path == nullptr) return std::nullopt;
  return std::string(path);
}

// Reports on the library loaded at run time, not the headers compiled against; false also when it
// cannot be loaded.
bool curl_supports_http2() {
  if (!open_curl_library()) return false;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->features & CURL_VERSION_HTTP2) != 0;
}

}  // namespace corvane::net
