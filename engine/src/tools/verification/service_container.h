#pragma once
// Throwaway service containers for the smoke stage of verification, through the Docker
// command line: whether Docker answers here, starting a service's container (published on an
// ephemeral loopback port), waiting until its probe answers, and removing it. Every Docker
// failure comes back as text for the user's note; nothing here throws.
//
// A `ServiceContainer` owns its container: destroying it (on every path out of the run that
// started it) removes the container with "docker rm -f". Move-only. Blocking calls; services
// are handled one after another by the caller.

#include <chrono>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "tools/verification/services.h"

namespace corvane::tools::verification {

class ServiceContainer {
 public:
  ServiceContainer(std::string name, ServiceKind kind, std::uint16_t host_port)
      : name_(std::move(name)), kind_(kind), host_port_(host_port) {}
  ServiceContainer(ServiceContainer&& other) noexcept;
  ServiceContainer& operator=(ServiceContainer&& other) noexcept;
  ~ServiceContainer();

  const std::string& name() const { return name_; }
  ServiceKind kind() const { return kind_; }
  std::uint16_t host_port() const { return host_port_; }

 private:
  friend tl::expected<ServiceContainer, std::string> start_service_container(ServiceKind kind);
  void release();

  std::string name_;  // empty once moved from
  ServiceKind kind_;
  std::uint16_t host_port_;
};

// "docker info" answered within 8 seconds.
bool docker_available();

// Starts the kind's container under the next container name and reads its published port.
// Errors (the container removed again once it ran): "docker run failed: {}", "could not
// resolve published port: {}", "unparseable docker port output: {}", each with Docker's
// trimmed output.
tl::expected<ServiceContainer, std::string> start_service_container(ServiceKind kind);

// Probes the container every 400 ms ("docker exec" of the kind's probe, 8 s each) until one
// answers (true) or `limit` has passed (false).
bool wait_service_ready(const ServiceContainer& container, std::chrono::milliseconds limit);

}  // namespace corvane::tools::verification
