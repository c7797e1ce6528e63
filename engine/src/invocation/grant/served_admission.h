#pragma once
// Which MCP servers, cells and connectors the served configuration admits. Boot builds the
// record from the served configuration's lists and installs it process-wide, replacing any
// earlier one; an absent list leaves that kind unrestricted. Safe from any thread: the record
// is immutable and replaced whole.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/kinds.h"

namespace corvane::invocation::grant {

struct ServedAdmission {
  std::optional<std::set<std::string>> mcp_servers;
  std::optional<std::set<std::string>> cells;
  std::optional<std::set<std::string>> connectors;

  static ServedAdmission from_lists(const std::optional<std::vector<std::string>>& mcp_servers,
                                    const std::optional<std::vector<std::string>>& cells,
                                    const std::optional<std::vector<std::string>>& connectors);
  // "mcp={} cells={} connectors={}", each set as its number of names or "undeclared".
  std::string log_form() const;

  bool operator==(const ServedAdmission&) const = default;
};

// Replaces the process-wide record and logs its form.
void install_served_admission(ServedAdmission admission);
std::shared_ptr<const ServedAdmission> installed_served_admission();

enum class AdmissionAnswer { Admitted, NotAdmitted, NoOpinion };

// NoOpinion without a record, for kinds other than mcp, cell and connector, for an absent set
// and for the MCP target "auto"; otherwise whether the id is in the kind's set, byte for byte.
AdmissionAnswer check_served_admission(const ServedAdmission* admission, TargetKind kind, std::string_view id);
// The same against the installed record.
AdmissionAnswer check_served_admission(TargetKind kind, std::string_view id);

}  // namespace corvane::invocation::grant
