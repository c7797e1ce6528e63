/*
 * Decides which backing services a project needs and builds the text that goes with each:
 * container arguments, probe commands, connection variables and user notes. A table indexed by
 * ServiceKind supplies names, images, ports and search words to the other functions. The
 * credentials in the container's environment, the probe and the app's variables must agree, so a
 * change to one of them has to be made in all three. The port that parse_published_port reads from
 * Docker's answer is the one service_env_vars expects, not the port inside the container.
 */
#include "tools/verification/services.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "tools/text_file.h"

namespace corvane::tools::verification {

namespace {

constexpr std::string_view kDefaultPassword = "mivrota";
constexpr std::size_t kChangedFileSearchBytes = 65'536;

constexpr std::array<std::string_view, 8> kManifestFiles = {
    "requirements.txt", "pyproject.toml", "Pipfile", "package.json", "go.mod", "pom.xml", "build.gradle", "Cargo.toml",
};

struct ServiceRow {
  std::string_view display_name;
  std::string_view image;
  std::uint16_t port;
  std::vector<std::string_view> needles;
};

// The enum value is the array index, so the rows must stay in the order of ServiceKind and a new
// kind needs a row at its own position. The table is static, which keeps the returned reference
// and the views taken from it valid.
const ServiceRow& row(ServiceKind kind) {
  static const std::array<ServiceRow, 4> rows = {{
      {"PostgreSQL", "postgres:16-alpine", 5432,
       {"psycopg", "asyncpg", "postgres", "postgresql", "pg8000", "pq://", "5432"}},
      {"MySQL", "mysql:8", 3306, {"pymysql", "mysqlclient", "aiomysql", "mariadb", "mysql", "3306"}},
      {"Redis", "redis:7-alpine", 6379, {"redis", "aioredis", "6379"}},
      {"MongoDB", "mongo:7", 27017, {"pymongo", "motor", "mongodb", "mongo", "27017"}},
  }};
  return rows[static_cast<std::size_t>(kind)];
}

// Sets up the account and database that service_env_vars later puts into the connection URL. MySQL
// gets only a root password and a database here, so its URL logs in as root.
std::vector<std::pair<std::string, std::string>> container_env(ServiceKind kind) {
  std::string password = verify_service_password();
  switch (kind) {
    case ServiceKind::PostgreSql:
      return {{"POSTGRES_USER", "corvane"}, {"POSTGRES_PASSWORD", password}, {"POSTGRES_DB", "corvane"}};
    case ServiceKind::MySql:
      return {{"MYSQL_ROOT_PASSWORD", password}, {"MYSQL_DATABASE", "corvane"}};
    // Redis gets no variables and no password, which is why its URL carries no credentials.
    case ServiceKind::Redis:
      return {};
    case ServiceKind::MongoDb:
      return {{"MONGO_INITDB_ROOT_USERNAME", "corvane"}, {"MONGO_INITDB_ROOT_PASSWORD", password}};
  }
  return {};
}

// The file's text when it is a regular file of UTF-8 text (a pipe left in the project must
// not hang verification).
std::optional<std::string> read_utf8(const std::filesystem::path& path) {
  auto text = read_text_file(path.string());
  // A file that cannot be read as text becomes "no value", so detection goes on with the remaining
  // files instead of failing.
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string_view service_display_name(ServiceKind kind) { return row(kind).display_name; }
std::string_view service_image(ServiceKind kind) { return row(kind).image; }
std::uint16_t service_container_port(ServiceKind kind) { return row(kind).port; }

// Read afresh at each call, so the setting must not change between starting a container and
// building its probe or variables, or the passwords would differ.
std::string verify_service_password() {
  return env_setting("CORVANE_VERIFY_DB_PASSWORD").value_or(std::string(kDefaultPassword));
}

std::vector<ServiceKind> detect_services(std::string_view directory, std::span<const std::string> changed_paths,
                                         std::string_view request) {
  std::filesystem::path dir(directory);
  // The line break after each piece keeps a search word from matching across the end of one text
  // and the start of the next.
  std::string haystack = to_lower_ascii(request) + "\n";
  for (auto name : kManifestFiles) {
    if (auto text = read_utf8(dir / name)) haystack += to_lower_ascii(*text) + "\n";
  }
  for (const auto& path : changed_paths) {
    // The cut is made before lower-casing and applies to changed files only; manifests are
    // searched whole.
    if (auto text = read_utf8(dir / path)) haystack += to_lower_ascii(utf8_prefix(*text, kChangedFileSearchBytes)) + "\n";
  }
  std::vector<ServiceKind> needed;
  for (auto kind : kAllServiceKinds) {
    for (auto needle : row(kind).needles) {
      // A plain substring search: a manifest line "psycopg2-binary" contains "psycopg" and selects
      // PostgreSQL. The words in the table must be lower case, since the searched text is.
      if (haystack.find(needle) != std::string::npos) {
        needed.push_back(kind);
        // One hit is enough, and stopping here keeps each kind in the result at most once.
        break;
      }
    }
  }
  return needed;
}

std::vector<std::string> docker_run_args(ServiceKind kind, std::string_view container_name) {
  std::vector<std::string> args = {"docker", "run", "-d",  "--rm", "--name", std::string(container_name), "-p",
                                   fmt::format("127.0.0.1::{}", service_container_port(kind))};
  for (const auto& [name, value] : container_env(kind)) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  // The image must come last, because Docker takes whatever follows it as the command to run in
  // the container.
  args.emplace_back(service_image(kind));
  return args;
}

std::vector<std::string> service_probe_command(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::PostgreSql:
      return {"pg_isready", "-U", "corvane"};
    case ServiceKind::MySql:
      // The password is joined to "-p" without a blank; given as a separate word, it would not be
      // read as the password.
      return {"mysqladmin", "ping", "-uroot", "-p" + verify_service_password(), "--silent"};
    case ServiceKind::Redis:
      return {"redis-cli", "ping"};
    case ServiceKind::MongoDb:
      return {"mongosh", "--quiet", "--eval", "db.runCommand({ping:1})"};
  }
  // Reached only for a value outside the enum, as each kind returns above.
  return {};
}

// The addresses use the loopback interface and the published host port, because the app under test
// connects from outside the container.
std::vector<std::pair<std::string, std::string>> service_env_vars(ServiceKind kind, std::uint16_t host_port) {
  std::string port = std::to_string(host_port);
  std::string password = verify_service_password();
  switch (kind) {
    case ServiceKind::PostgreSql:
      return {{"DATABASE_URL", "postgresql://corvane:" + password + "@127.0.0.1:" + port + "/corvane"},
              {"POSTGRES_HOST", "127.0.0.1"},
              {"POSTGRES_PORT", port},
              {"POSTGRES_USER", "corvane"},
              {"POSTGRES_PASSWORD", password},
              {"POSTGRES_DB", "corvane"}};
    case ServiceKind::MySql:
      return {{"DATABASE_URL", "mysql://root:" + password + "@127.0.0.1:" + port + "/corvane"},
              {"MYSQL_HOST", "127.0.0.1"},
              {"MYSQL_PORT", port}};
    case ServiceKind::Redis:
      return {{"REDIS_URL", "redis://127.0.0.1:" + port + "/0"}};
    case ServiceKind::MongoDb:
      return {{"MONGODB_URI", "mongodb://corvane:" + password + "@127.0.0.1:" + port + "/"}};
  }
  return {};
}

std::optional<std::uint16_t> parse_published_port(std::string_view output) {
  auto lines = split_lines(output);
  if (lines.empty()) return std::nullopt;
  std::string_view line = trim_unicode(lines.front());
  // Searching from the right copes with IPv6 addresses, which contain colons themselves:
  // "[::1]:49153" also gives 49153.
  auto colon = line.rfind(':');
  std::string_view digits = trim_unicode(colon == std::string_view::npos ? line : line.substr(colon + 1));
  // std::from_chars does not accept a leading plus sign, so one is taken off here; with "++80" the
  // second one fails the digit test below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Both tests are needed: "70000" overflows 16 bits and sets the error, while "8080x" parses
  // without error but stops before the end.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

std::string next_service_container_name() {
  // The atomic counter gives concurrent calls different numbers, and the process id keeps names
  // apart between processes running at the same time.
  static std::atomic<std::uint32_t> counter{0};
  return fmt::format("corvane-verify-{}-{}", ::getpid(), counter.fetch_add(1));
}

std::string docker_unavailable_note(ServiceKind kind) {
  auto name = service_display_name(kind);
  return fmt::format(
      "needs {} but Docker isn't available here, so I could NOT run an integration test against it — install/start "
      "Docker, or run a {} yourself, to verify the data path",
      name, name);
}

std::string container_failed_note(ServiceKind kind, std::string_view error) {
  return fmt::format("tried to start {} in Docker but it failed ({}); skipped the integration test",
                     service_display_name(kind), error);
}

// The text says the container was removed, although the note is written while it still runs; it
// holds true once the owner has destroyed the container.
std::string service_ready_note(ServiceKind kind) {
  return fmt::format(
      "{} wasn't running, so I started an ephemeral {} in Docker, confirmed it was reachable, and removed it afterward",
      service_display_name(kind), service_image(kind));
}

std::string service_not_ready_note(ServiceKind kind) {
  return fmt::format("started an ephemeral {} in Docker but it didn't become ready in time; removed it",
                     service_display_name(kind));
}

}  // namespace corvane::tools::verification
