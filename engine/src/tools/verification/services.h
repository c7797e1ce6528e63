#pragma once
// The backing services a project under verification may need (PostgreSQL, MySQL, Redis,
// MongoDB): which ones a project needs, judged from its request text, manifest files and
// changed files; and, per service, the throwaway container's Docker command line, its
// readiness probe and the connection variables handed to the app under test. Container
// ports are published on the loopback interface only.
//
// The services share one password, the setting CORVANE_VERIFY_DB_PASSWORD (default
// "mivrota"), read at each use: it goes into the container, the probe and the variables.
// Pure functions, except that `detect_services` reads files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::tools::verification {

// In the fixed order of detection, notes and variables.
enum class ServiceKind : std::uint8_t { PostgreSql, MySql, Redis, MongoDb };

inline constexpr ServiceKind kAllServiceKinds[] = {ServiceKind::PostgreSql, ServiceKind::MySql, ServiceKind::Redis,
                                                   ServiceKind::MongoDb};

std::string_view service_display_name(ServiceKind kind);  // "PostgreSQL", "MySQL", "Redis", "MongoDB"
std::string_view service_image(ServiceKind kind);         // "postgres:16-alpine", "mysql:8", …
std::uint16_t service_container_port(ServiceKind kind);   // 5432, 3306, 6379, 27017

// The service password setting.
std::string verify_service_password();

// Every kind, in order, one of whose needle words occurs in the search text: the request
// (ASCII lower-cased), then "requirements.txt", "pyproject.toml", "Pipfile", "package.json",
// "go.mod", "pom.xml", "build.gradle" and "Cargo.toml" of `directory`, then the first 64 KiB
// of each changed file (relative paths under `directory`; cut at a character boundary), each
// lower-cased. Files that are missing or not UTF-8 are passed over. Blocking.
std::vector<ServiceKind> detect_services(std::string_view directory, std::span<const std::string> changed_paths,
                                         std::string_view request);

// "docker", "run", "-d", "--rm", "--name", N, "-p", "127.0.0.1::{port}", then "-e" and
// "NAME=value" for each container variable, then the image.
std::vector<std::string> docker_run_args(ServiceKind kind, std::string_view container_name);

// The probe run inside the container ("exec" and the name come before it).
std::vector<std::string> service_probe_command(ServiceKind kind);

// The connection variables for the app under test, in order, for the published host port.
std::vector<std::pair<std::string, std::string>> service_env_vars(ServiceKind kind, std::uint16_t host_port);

// The host port in the answer of "docker port": the first line's text after its last ":",
// trimmed, as a decimal 16-bit number (a leading "+" allowed); none for anything else.
std::optional<std::uint16_t> parse_published_port(std::string_view output);

// The next container name, "corvane-verify-{pid}-{n}", n counting up from 0 for the process.
std::string next_service_container_name();

// The note texts of one service, in the words the user reads.
std::string docker_unavailable_note(ServiceKind kind);
std::string container_failed_note(ServiceKind kind, std::string_view error);
std::string service_ready_note(ServiceKind kind);
std::string service_not_ready_note(ServiceKind kind);

}  // namespace corvane::tools::verification
