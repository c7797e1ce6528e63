/*
 * Gives the engine its outside inputs (clocks, random bytes, host addresses, memory and CPU
 * figures, environment settings) through functions that tests can steer. A seam asks `current` for
 * an installed override and turns to the system when there is none. ScopedSeams merges overrides
 * into one process-wide set and puts the earlier set back when it ends, so nested scopes must end
 * in reverse order. The environment has a lock of its own; the setting readers build on `env_get`,
 * and ScopedEnv changes a variable for a while.
 */
#include "core/seams.h"

#include <netdb.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/id_random.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"

namespace corvane {
namespace {

std::shared_mutex& seams_lock() {
  static std::shared_mutex lock;
  return lock;
}

// Reading this needs `seams_lock` held shared, changing it needs the lock held alone.
SeamOverrides& installed() {
  static SeamOverrides overrides;
  return overrides;
}

// Overrides installed now; while none are (outside tests, always) a seam takes no lock.
std::atomic<int> installed_scopes{0};

// Hands back a copy, so the override runs after the lock is released: it may call other seams
// itself, and a scope ending meanwhile does not destroy the function being run. An empty result
// means the system's own source.
template <typename Member>
auto current(Member member) {
  using Function = std::remove_reference_t<decltype(installed().*member)>;
  if (installed_scopes.load(std::memory_order_acquire) == 0) return Function();
  std::shared_lock guard(seams_lock());
  return installed().*member;
}

// Readers of the environment share it (a served turn reads dozens of settings, from many
// threads at once); a change of a variable waits for them and holds it alone.
std::shared_mutex& env_lock() {
  static std::shared_mutex lock;
  return lock;
}

void os_random(std::span<std::uint8_t> out) {
  size_t filled = 0;
  // `getrandom` may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is filled.
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source cannot fail on supported systems; never hand out zeros.
      std::abort();
    }
    filled += static_cast<size_t>(n);
  }
}

// Bumped in every forked child, so a thread's read-ahead buffer is never used twice.
std::atomic<std::uint64_t> fork_generation{0};

// Serves small requests from a 256-byte buffer per thread, so sixteen 16-byte ids cost one system
// call. `used` starts at 256, which makes the first call fill the buffer.
void os_id_random(std::span<std::uint8_t> out) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    (void)pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
  });
  struct ReadAhead {
    std::array<std::uint8_t, 256> bytes{};
    std::size_t used = 256;
    std::uint64_t generation = 0;
  };
  thread_local ReadAhead ahead;
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  // A forked child inherits a copy of the buffer; dropping it here keeps parent and child from
  // giving out the same ids.
  if (ahead.generation != generation) {
    ahead.used = ahead.bytes.size();
    ahead.generation = generation;
  }
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (ahead.used == ahead.bytes.size()) {
      os_random(ahead.bytes);
      ahead.used = 0;
    }
    // With 10 bytes left and 16 wanted, the first round takes 10 and a refill supplies the other
    // 6.
    const std::size_t take = std::min(out.size() - filled, ahead.bytes.size() - ahead.used);
    std::memcpy(out.data() + filled, ahead.bytes.data() + ahead.used, take);
    // Bytes handed out are wiped from the buffer.
    std::memset(ahead.bytes.data() + ahead.used, 0, take);
    ahead.used += take;
    filled += take;
  }
}

Result<std::vector<std::string>> os_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, `getaddrinfo` may list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return fail(EngineError::io(fmt::format("resolve {}: {}", host, gai_strerror(rc))));
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    std::string address(text);
    bool seen = false;
    for (const auto& existing : addresses) seen = seen || existing == address;
    if (!seen) addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

// The value is copied while the lock is held, because a later `setenv` may invalidate the pointer
// from `getenv`. A variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> env_get(std::string_view name) {
  std::shared_lock guard(env_lock());
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Blank and non-UTF-8 values read as unset, without a warning. `env_setting` does not trim, so a
// single space is a value there but not here.
std::optional<std::string> env_var_nonblank(std::string_view name) {
  auto value = env_get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> env_setting(std::string_view name) {
  auto value = env_get(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

// "1, true, 0 or false": the words a setting takes, as its refusal names them.
std::string word_list(const std::vector<std::string_view>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

std::string switch_words(std::initializer_list<std::string_view> on_words,
                         std::initializer_list<std::string_view> off_words) {
  std::vector<std::string_view> words(on_words);
  words.insert(words.end(), off_words.begin(), off_words.end());
  return word_list(words);
}

// A switch that has a state when unset and turns to the other only for one of `turn_words`.
bool one_way_switch(std::string_view name, bool unset_state, std::initializer_list<std::string_view> turn_words,
                    std::initializer_list<std::string_view> keep_words) {
  // A word in neither list also gives the unset state, so a misspelt value cannot flip the switch;
  // it only draws a warning. The match is exact: "TRUE" is not "true".
  auto value = env_get(name);
  if (!value || value->empty()) return unset_state;
  if (one_of(*value, turn_words)) return !unset_state;
  if (!one_of(*value, keep_words)) {
    const std::string words = unset_state ? switch_words(keep_words, turn_words) : switch_words(turn_words, keep_words);
    warn_refused_setting(name, *value, words, unset_state ? "on" : "off");
  }
  return unset_state;
}

}  // namespace

bool env_switch_on(std::string_view name, std::initializer_list<std::string_view> off_words,
                   std::initializer_list<std::string_view> on_words) {
  return one_way_switch(name, true, off_words, on_words);
}

bool env_opt_in(std::string_view name, std::initializer_list<std::string_view> on_words,
                std::initializer_list<std::string_view> off_words) {
  return one_way_switch(name, false, on_words, off_words);
}

// Unset, empty and unknown values all give nullopt, which leaves the default to the caller; only
// the unknown one draws a warning.
std::optional<bool> env_switch(std::string_view name) {
  auto value = env_get(name);
  if (!value) return std::nullopt;
  if (*value == "1" || *value == "on" || *value == "yes" || *value == "true") return true;
  if (*value == "0" || *value == "no" || *value == "off" || *value == "false") return false;
  if (!value->empty()) warn_refused_setting(name, *value, "a switch (1, on, yes, true, 0, off, no, false)", "its default");
  return std::nullopt;
}

std::string shown_setting_value(std::string_view value) {
  if (value.size() <= kShownSettingBytes) return escaped_text(value);
  // The cut comes before the escaping, so no escape is split. The rest is counted from the head's
  // own size, which stays right even if the head is shorter than the limit.
  const std::string_view head = utf8_prefix(value, kShownSettingBytes);
  return fmt::format("{}\u2026 ({} more bytes)", escaped_text(head), value.size() - head.size());
}

std::string env_word_setting(std::string_view name, std::initializer_list<std::string_view> words,
                             std::string_view fallback) {
  auto value = env_get(name);
  if (!value || value->empty()) return std::string(fallback);
  if (one_of(*value, words)) return *value;
  warn_refused_setting(name, *value, word_list(std::vector<std::string_view>(words)), fallback);
  return std::string(fallback);
}

void warn_refused_setting(std::string_view name, std::string_view value, std::string_view what,
                          std::string_view fallback) {
  status_warning_once(fmt::format("{}={} is not {}; using {}", name, shown_setting_value(value), what, fallback));
}

std::chrono::system_clock::time_point wall_now() {
  if (auto f = current(&SeamOverrides::wall_now)) return f();
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point monotonic_now() {
  if (auto f = current(&SeamOverrides::monotonic_now)) return f();
  return std::chrono::steady_clock::now();
}

void fill_random(std::span<std::uint8_t> out) {
  if (auto f = current(&SeamOverrides::fill_random)) return f(out);
  os_random(out);
}

// Shares the `fill_random` override, so one fixed generator in a test also makes the ids
// repeatable. Without it, ids come from the read-ahead buffer, while `fill_random` asks the kernel
// each time.
void fill_id_random(std::span<std::uint8_t> out) {
  if (auto f = current(&SeamOverrides::fill_random)) return f(out);
  os_id_random(out);
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  fill_random(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  return out;
}

Result<std::vector<std::string>> resolve_host(const std::string& host) {
  if (auto f = current(&SeamOverrides::resolve_host)) return f(host);
  return os_resolve(host);
}

std::string read_meminfo() {
  if (auto f = current(&SeamOverrides::read_meminfo)) return f();
  // A file that cannot be opened gives an empty text, not an error, so callers must cope with
  // that.
  std::ifstream in("/proc/meminfo");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void pause_for(std::chrono::steady_clock::duration duration) {
  if (auto f = current(&SeamOverrides::pause_for)) return f(duration);
  std::this_thread::sleep_for(duration);
}

unsigned cpu_count() {
  if (auto f = current(&SeamOverrides::cpu_count)) return f();
  cpu_set_t set;
  // Counts the CPUs this thread may run on: bound to 2 of 16, it reports 2. If the call fails, the
  // hardware count below serves, and since that may be 0 when unknown, it is raised to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string uuid_v4() {
  std::uint8_t b[16];
  fill_id_random(b);
  // These two lines set the version and variant bits and leave the other 122 random: 0xAB in byte
  // 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Only the members given are replaced; the others keep what an outer scope installed.
ScopedSeams::ScopedSeams(SeamOverrides overrides) {
  std::unique_lock guard(seams_lock());
  previous_ = installed();
  SeamOverrides& now = installed();
  if (overrides.wall_now) now.wall_now = std::move(overrides.wall_now);
  if (overrides.monotonic_now) now.monotonic_now = std::move(overrides.monotonic_now);
  if (overrides.pause_for) now.pause_for = std::move(overrides.pause_for);
  if (overrides.fill_random) now.fill_random = std::move(overrides.fill_random);
  if (overrides.resolve_host) now.resolve_host = std::move(overrides.resolve_host);
  if (overrides.read_meminfo) now.read_meminfo = std::move(overrides.read_meminfo);
  if (overrides.cpu_count) now.cpu_count = std::move(overrides.cpu_count);
  // Raised once the set is complete; the release pairs with the acquire load in `current`, which
  // skips the lock at 0.
  installed_scopes.fetch_add(1, std::memory_order_release);
}

ScopedSeams::~ScopedSeams() {
  std::unique_lock guard(seams_lock());
  // Puts back the whole earlier set, not single members. If an outer scope ended first, the inner
  // one would bring the outer's overrides back here.
  installed() = std::move(previous_);
  installed_scopes.fetch_sub(1, std::memory_order_release);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // `env_get` takes `env_lock` itself and the lock is not recursive, so the old value must be read
  // before the lock is held below.
  previous_ = env_get(name_);
  std::lock_guard guard(env_lock());
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  std::lock_guard guard(env_lock());
  // No earlier value means the variable was unset, so it is removed again; setting it to an empty
  // string would make `env_get` report it as present.
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace corvane
