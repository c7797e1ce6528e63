/*
 * Prints the fallback status line with a fixed not-built cause and returns, without doing any work
 * or consulting the stop token.
 */
#include "pipeline/specialist_catalog.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/status_line.h"

namespace corvane::pipeline {

void init_specialist_catalog(std::stop_token) {
  auto failure = EngineError::internal(std::string(kSpecialistCatalogNotBuilt));
  status_line(fmt::format("specialist catalog init failed ({}) — bare-persona fallback", failure.display()));
}

}  // namespace corvane::pipeline
