#include "invocation/grant/served_admission.h"

#include <fmt/format.h>

#include "core/status_line.h"
#include "invocation/target_traits.h"
#include "core/process_slot.h"

namespace corvane::invocation::grant {
namespace {

ProcessSlot<const ServedAdmission>& installed() {
  static ProcessSlot<const ServedAdmission> slot;
  return slot;
}

std::optional<std::set<std::string>> to_set(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  return std::set<std::string>(list->begin(), list->end());
}

std::string describe(const std::optional<std::set<std::string>>& names) {
  return names ? std::to_string(names->size()) : std::string("undeclared");
}

}  // namespace

ServedAdmission ServedAdmission::from_lists(const std::optional<std::vector<std::string>>& mcp_servers,
                                            const std::optional<std::vector<std::string>>& cells,
                                            const std::optional<std::vector<std::string>>& connectors) {
  return {to_set(mcp_servers), to_set(cells), to_set(connectors)};
}

std::string ServedAdmission::log_form() const {
  return fmt::format("mcp={} cells={} connectors={}", describe(mcp_servers), describe(cells), describe(connectors));
}

void install_served_admission(ServedAdmission admission) {
  std::string form = admission.log_form();
  installed().install(std::make_shared<const ServedAdmission>(std::move(admission)));
  log_info("corvane_engine::cli::invocation::grant", fmt::format("served admission: {}", form));
}

std::shared_ptr<const ServedAdmission> installed_served_admission() {
  return installed().get();
}

AdmissionAnswer check_served_admission(const ServedAdmission* admission, TargetKind kind, std::string_view id) {
  if (admission == nullptr) return AdmissionAnswer::NoOpinion;
  const std::optional<std::set<std::string>>* names = nullptr;
  switch (targets::traits_of(kind).admission) {
    case targets::AdmissionList::McpServers:
      // "auto" lets the catalogue pick the server; the list has no say in that.
      if (id == "auto") return AdmissionAnswer::NoOpinion;
      names = &admission->mcp_servers;
      break;
    case targets::AdmissionList::Cells:
      names = &admission->cells;
      break;
    case targets::AdmissionList::Connectors:
      names = &admission->connectors;
      break;
    case targets::AdmissionList::None:
      return AdmissionAnswer::NoOpinion;
  }
  if (!names->has_value()) return AdmissionAnswer::NoOpinion;
  return (*names)->contains(std::string(id)) ? AdmissionAnswer::Admitted : AdmissionAnswer::NotAdmitted;
}

AdmissionAnswer check_served_admission(TargetKind kind, std::string_view id) {
  auto record = installed_served_admission();
  return check_served_admission(record.get(), kind, id);
}

}  // namespace corvane::invocation::grant
