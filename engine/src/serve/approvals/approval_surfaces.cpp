/*
 * Maps turn ids to frame sinks under one mutex and ties each entry to a move-only registration.
 * Registering inserts the sink and returns the object whose release takes the entry out again. A
 * lookup hands out a shared reference, so a sink found just before its removal stays alive for the
 * finder.
 */
#include "serve/approvals/approval_surfaces.h"

#include "link/frame_sink.h"

namespace corvane::serve::approvals {

std::shared_ptr<link::FrameSink> ApprovalSurfaces::get(std::string_view turn_id) const {
  std::lock_guard lock(mutex_);
  const auto found = sinks_.find(std::string(turn_id));
  if (found == sinks_.end()) return nullptr;
  return found->second;
}

void ApprovalSurfaces::insert(std::string_view turn_id, std::shared_ptr<link::FrameSink> sink) {
  std::shared_ptr<link::FrameSink> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = sinks_[std::string(turn_id)];
    replaced = std::move(slot);
    slot = std::move(sink);
  }
  // `replaced` is released here, outside the lock: the last sink reference may close a turn.
}

void ApprovalSurfaces::remove(std::string_view turn_id) {
  std::shared_ptr<link::FrameSink> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = sinks_.find(std::string(turn_id));
    if (found == sinks_.end()) return;
    // Moved out before the erase, so the reference goes when `removed` leaves scope, after the
    // lock is freed.
    removed = std::move(found->second);
    sinks_.erase(found);
  }
}

SurfaceRegistration& SurfaceRegistration::operator=(SurfaceRegistration&& other) noexcept {
  if (this != &other) {
    // The entry held so far goes first: once `key_` is overwritten, nothing here could remove it.
    release();
    key_ = std::move(other.key_);
    surfaces_ = std::move(other.surfaces_);
  }
  return *this;
}

SurfaceRegistration::~SurfaceRegistration() { release(); }

void SurfaceRegistration::release() {
  // Null after a move or an earlier release, so one registration removes its entry at most once.
  if (surfaces_) surfaces_->remove(key_);
  surfaces_.reset();
}

SurfaceRegistration register_approval_surface(std::shared_ptr<ApprovalSurfaces> surfaces, std::string_view turn_id,
                                              std::shared_ptr<link::FrameSink> sink) {
  std::string key(turn_id);
  surfaces->insert(key, std::move(sink));
  return SurfaceRegistration(std::move(key), std::move(surfaces));
}

}  // namespace corvane::serve::approvals
