/*
 * Runs Docker command lines to start a service container, poll its probe and remove it. A
 * non-empty name marks ownership: whichever ServiceContainer holds it must remove the container,
 * and a move hands that duty on. Callers start a container first, then pass the result to
 * wait_service_ready, and keep the object alive for as long as the service is needed.
 */
#include "tools/verification/service_container.h"

#include <thread>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "tools/verification/docker_command.h"

namespace corvane::tools::verification {

namespace {

constexpr unsigned kInfoSeconds = 8;
constexpr unsigned kRunSeconds = 60;
constexpr unsigned kPortSeconds = 8;
constexpr unsigned kProbeSeconds = 8;
constexpr std::chrono::milliseconds kProbeInterval{400};

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

}  // namespace

ServiceContainer::ServiceContainer(ServiceContainer&& other) noexcept
    : name_(std::exchange(other.name_, {})), kind_(other.kind_), host_port_(other.host_port_) {}

ServiceContainer& ServiceContainer::operator=(ServiceContainer&& other) noexcept {
  if (this != &other) {
    // The container held so far goes first, because overwriting its name would leave nothing able
    // to remove it.
    release();
    name_ = std::exchange(other.name_, {});
    kind_ = other.kind_;
    host_port_ = other.host_port_;
  }
  return *this;
}

ServiceContainer::~ServiceContainer() { release(); }

void ServiceContainer::release() {
  // A moved-from object has an empty name, so its destructor issues no removal for a container
  // that now belongs to another object.
  if (name_.empty()) return;
  remove_container(name_);
  name_.clear();
}

bool docker_available() { return run_docker({"info"}, kInfoSeconds).ok; }

tl::expected<ServiceContainer, std::string> start_service_container(ServiceKind kind) {
  std::string name = next_service_container_name();
  auto args = docker_run_args(kind, name);
  // docker_run_args yields a whole command line starting with "docker", while run_docker takes
  // only the arguments after it.
  args.erase(args.begin());  // the program itself
  auto started = run_docker(args, kRunSeconds);
  if (!started.ok) return tl::unexpected(fmt::format("docker run failed: {}", trimmed(started.output)));

  // From here on the container exists: the guard removes it on every failure below.
  ServiceContainer container(name, kind, 0);
  auto port = run_docker({"port", name, fmt::format("{}/tcp", service_container_port(kind))}, kPortSeconds);
  if (!port.ok) return tl::unexpected(fmt::format("could not resolve published port: {}", trimmed(port.output)));
  auto host_port = parse_published_port(port.output);
  if (!host_port) return tl::unexpected(fmt::format("unparseable docker port output: {}", trimmed(port.output)));
  // The guard was built with port 0 because the real port is known only after Docker's answer has
  // been parsed.
  container.host_port_ = *host_port;
  return container;
}

bool wait_service_ready(const ServiceContainer& container, std::chrono::milliseconds limit) {
  auto deadline = monotonic_now() + limit;
  std::vector<std::string> args = {"exec", container.name()};
  for (auto& word : service_probe_command(container.kind())) args.push_back(std::move(word));
  while (true) {
    // The probe comes before the deadline check, so even a zero limit gets one try, and a try
    // begun before the deadline may finish after it.
    if (run_docker(args, kProbeSeconds).ok) return true;
    if (monotonic_now() >= deadline) return false;
    std::this_thread::sleep_for(kProbeInterval);
  }
}

}  // namespace corvane::tools::verification
