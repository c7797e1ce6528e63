/*
 * Answers listings and fetches from a registered skill lookup, the catalog CDN and the template
 * fetcher. Both entry points refuse the two connector kinds before anything else. Only skills can
 * have listing entries. For a fetch, skills try the lookup and then the CDN, agents use the CDN
 * alone, templates go through their own fetcher, and the remaining kinds are not found.
 */
#include "invocation/targets/builtin_artifact_source.h"

#include <system_error>

#include "config/data_dirs.h"
#include "invocation/targets/skill_doc_lookup.h"
#include "invocation/targets/template_fetch.h"
#include "published_config/catalog_origins.h"

namespace corvane::invocation::targets {
namespace {

EngineError connectors_refusal() { return EngineError::internal("connectors: Plan 3"); }

bool is_connector_kind(ArtifactKind kind) { return kind == ArtifactKind::CellDef || kind == ArtifactKind::ConnectorDef; }

std::filesystem::path default_workdir() {
  // The error-code overload reports a failure, such as a deleted working directory, without
  // throwing; "." then stands in.
  std::error_code error;
  auto current = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : current;
}

std::optional<ArtifactBody> fetch_skill(const std::string& id, const ArtifactRoots& roots, std::stop_token stop) {
  // The slot may be empty or its function unset; in both cases, and when the lookup finds nothing,
  // control falls through to the CDN.
  if (auto lookup = skill_doc_lookup_slot().get(); lookup && lookup->find_skill_doc) {
    // `value_or` evaluates its argument even when a root is given, so both defaults are resolved
    // on each lookup.
    const auto home = roots.home.value_or(config::resolve_home_dir());
    const auto workdir = roots.workdir.value_or(default_workdir());
    if (auto found = lookup->find_skill_doc(id, home, workdir)) {
      // The id returned is the lookup's own name for the skill, not the text asked for.
      return ArtifactBody{ArtifactKind::Skill, std::move(found->name), {}, std::move(found->body), {}};
    }
  }
  // An id without the prefix ends as not found, with no CDN request.
  if (!id.starts_with(kSkillCdnPrefix)) return std::nullopt;
  auto document = published_config::fetch_catalog_cdn(published_config::skills_cdn_base(), id, kSkillCdnPrefix, stop);
  // A download that yields nothing also counts as not found, so the caller sees no error.
  if (!document) return std::nullopt;
  return ArtifactBody{ArtifactKind::Skill, id, {}, std::move(*document), {}};
}

std::optional<ArtifactBody> fetch_agent(const std::string& id, std::stop_token stop) {
  if (!id.starts_with(kAgentCdnPrefix)) return std::nullopt;
  auto document = published_config::fetch_catalog_cdn(published_config::agents_cdn_base(), id, kAgentCdnPrefix, stop);
  if (!document) return std::nullopt;
  return ArtifactBody{ArtifactKind::Agent, id, {}, std::move(*document), {}};
}

}  // namespace

Result<std::vector<ArtifactSummary>> BuiltinArtifactSource::list(ArtifactKind kind, std::string_view filter,
                                                                 std::stop_token) const {
  if (is_connector_kind(kind)) return fail(connectors_refusal());
  std::vector<ArtifactSummary> out;
  if (kind != ArtifactKind::Skill) return out;
  auto lookup = skill_doc_lookup_slot().get();
  // Without a registered lookup the listing succeeds with no entries.
  if (!lookup || !lookup->list_skill_docs) return out;
  for (auto& [name, description] : lookup->list_skill_docs(config::resolve_home_dir(), default_workdir())) {
    // A case-sensitive substring match: "view" keeps "review" but not "Viewer". It must run before
    // `name` is moved from below.
    if (!filter.empty() && name.find(filter) == std::string::npos) continue;
    out.push_back(ArtifactSummary{ArtifactKind::Skill, std::move(name), {}, std::move(description)});
  }
  return out;
}

Result<std::optional<ArtifactBody>> BuiltinArtifactSource::fetch(ArtifactKind kind, std::string_view id_at_version,
                                                                 const ArtifactRoots& roots, std::stop_token stop) const {
  if (is_connector_kind(kind)) return fail(connectors_refusal());
  // Skills and agents use only `id`: "x@2" is looked up as "x" and the version is dropped.
  auto [id, version] = split_id_at_version(id_at_version);
  switch (kind) {
    case ArtifactKind::Template: {
      // The template fetcher gets the whole text, version included; the split parts only label the
      // result.
      auto prompt = fetch_template_prompt(id_at_version, std::move(stop));
      if (!prompt) return std::optional<ArtifactBody>();
      return std::optional<ArtifactBody>(
          ArtifactBody{ArtifactKind::Template, std::move(id), std::move(version), std::move(*prompt), {}});
    }
    case ArtifactKind::Skill:
      return fetch_skill(id, roots, std::move(stop));
    case ArtifactKind::Agent:
      return fetch_agent(id, std::move(stop));
    default:
      return std::optional<ArtifactBody>();
  }
}

}  // namespace corvane::invocation::targets
