#pragma once
// Repositories downloaded file by file into the model store: a multi-file registry model
// (safetensors and its quantised kinds, MLX, TensorRT engines) or an ONNX export, as the
// registry's fetch plan lists them at a revision that no longer moves. Files land flat in
// the plan's repository directory ("onnx/model.onnx" is stored as "model.onnx"), one after
// another, each through `transfer_file` (resumable, one transfer per file across
// processes). The first weight file of the plan is checked (`verify_downloaded_weight`)
// before it takes its final name and its BLAKE3 digest is taken; the other files are
// installed as received. An optional file that fails is skipped; a required one ends the
// download. Every place a plan names stays inside the models directory
// (`confined_download_path`), checked before the file is requested.
//
// Blocking; safe from any thread. The stop token ends a resolution or a transfer, keeping
// what is on disk for a later call.

#include <stop_token>
#include <string>

#include <tl/expected.hpp>

#include "model/downloads/download_resumable.h"
#include "model/downloads/file_transfer.h"
#include "model/registry/model_fetcher.h"
#include "published_config/model_spec.h"

namespace corvane::model {

// What the registry of the source's model spec resolves it to (the hub pins the revision, lists
// the repository and plans the files). Errors: "a remote model is served by an endpoint —
// there are no weights to fetch" for registry none, else the registry error's text.
tl::expected<registry::ResolvedFetch, std::string> resolve_fetch_plan(const published_config::ModelSource& source,
                                                                      std::stop_token stop = {});

// Every file of `plan` into "{models dir}/{plan.repo_dir}". The result's path is
// "{repo_dir}/{weight file's local name}", its `commit` the plan's revision (the pinned commit
// on the hub, the revision text on ModelScope). Errors: the credential's, "create {dir}: …",
// the place refusal, the transfer's texts, the weight check's, "rename {name}: …" and "the
// plan for '{ref}' contained no weight file".
tl::expected<DownloadedFile, std::string> fetch_plan_files(const registry::ResolvedFetch::HubPlan& plan,
                                                          const published_config::ModelSource& source,
                                                          const DownloadProgress& progress, std::stop_token stop = {});

// A multi-file registry source: "'{ref}' is not a multi-file registry source", or "'{ref}'
// did not resolve to a multi-file registry plan (a direct URL or daemon source rides its own
// fetch path)", else the plan's files.
tl::expected<DownloadedFile, std::string> download_hub_multifile(const published_config::ModelSource& source,
                                                                const DownloadProgress& progress,
                                                                std::stop_token stop = {});

// An ONNX repository source ("owner/repo" for "onnx/model.onnx", or "owner/repo/path.onnx"):
// "'{ref}' is not a downloadable ONNX repo source", the bare-URL refusal, the plan's refusal
// of a missing model file followed by the hint to name the file, "'{ref}' did not resolve to
// a multi-file registry plan", else the plan's files.
tl::expected<DownloadedFile, std::string> download_onnx(const published_config::ModelSource& source,
                                                       const DownloadProgress& progress, std::stop_token stop = {});

}  // namespace corvane::model
