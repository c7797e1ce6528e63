#pragma once
// Where a suspended call's approval question is shown: each running turn registers its frame
// sink under its turn id (the trace id of everything the turn runs) for the turn's length, and
// the human approval sink looks the trace id of the asking task up here.
//
// `ApprovalSurfaces` is one per process, created by boot and shared with the turn driver and
// the approval sink. Safe from any thread; its mutex is held for one map operation only.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::link {
class FrameSink;
}

namespace corvane::serve::approvals {

class ApprovalSurfaces {
 public:
  // The sink registered under `turn_id`, if any.
  std::shared_ptr<link::FrameSink> get(std::string_view turn_id) const;
  // Registers `sink` under `turn_id`, replacing (and releasing) what was there.
  void insert(std::string_view turn_id, std::shared_ptr<link::FrameSink> sink);
  // Removes the entry; an absent id is left alone.
  void remove(std::string_view turn_id);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<link::FrameSink>> sinks_;  // guarded by mutex_
};

// Proof of one registered surface: dropping it removes the entry under its key, whatever sink
// is registered there by then. Move-only.
class SurfaceRegistration {
 public:
  SurfaceRegistration(std::string key, std::shared_ptr<ApprovalSurfaces> surfaces)
      : key_(std::move(key)), surfaces_(std::move(surfaces)) {}
  SurfaceRegistration(SurfaceRegistration&& other) noexcept = default;
  SurfaceRegistration& operator=(SurfaceRegistration&& other) noexcept;
  SurfaceRegistration(const SurfaceRegistration&) = delete;
  SurfaceRegistration& operator=(const SurfaceRegistration&) = delete;
  ~SurfaceRegistration();

  const std::string& key() const { return key_; }

 private:
  void release();
  std::string key_;
  std::shared_ptr<ApprovalSurfaces> surfaces_;  // null once moved from
};

// Registers the turn's sink for the registration's lifetime.
[[nodiscard]] SurfaceRegistration register_approval_surface(std::shared_ptr<ApprovalSurfaces> surfaces,
                                                            std::string_view turn_id,
                                                            std::shared_ptr<link::FrameSink> sink);

}  // namespace corvane::serve::approvals
