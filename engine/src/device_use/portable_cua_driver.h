#pragma once
// This build's one computer-use driver. It needs no display server: it reports one virtual
// primary display of 1920 × 1080 and no windows, starts programs, reads and writes files,
// lists directories and processes, and refuses at once (Internal, "{operation} not available
// in portable driver") whatever would capture the screen, focus a window, move the pointer,
// type or touch the clipboard. `scroll` and `drag` keep the interface defaults.
//
// Stateless: every instance answers the same, computed afresh at each call; dropping it leaves
// started programs running. Safe from any thread; the file and process-table calls block on
// device use's pool for blocking work.

#include <string>

#include "device_use/cua_driver.h"

namespace corvane::device_use {

// A leading "~/" becomes the user's home (HOME when set and not empty, else the password
// entry's directory); "~/" alone keeps a trailing separator. Every other path, a lone "~",
// "~user", and "~/…" when no home is known, is taken literally.
std::string expand_home_path(const std::string& path);

class PortableCuaDriver : public CuaDriver {
 public:
  // [7, 4, 5]: windows can be enumerated (there are none); no capture, no accessibility.
  std::vector<CuaCapability> capabilities() const override;
  // One display "primary" at 0,0 of 1920 × 1080, scale 1.0, whatever the host has.
  Result<DisplayTopology> list_displays() const override;
  Result<std::string> screenshot(std::optional<PixelRect> region) const override;
  // The empty list.
  Result<std::vector<WindowInfo>> list_windows() const override;
  Result<void> focus_window(const std::string& window_id) const override;
  // Starts `name` alone as its whole argument vector, without a shell, looked up on PATH,
  // every standard stream on the null device, in its own session and without the account key
  // in its environment. Never waited for and never stopped: the engine reaps it when it
  // exits. Io "launch {name}: {system text}" when it cannot start.
  Result<std::optional<std::uint32_t>> launch(const std::string& name) const override;
  Result<void> click(std::int32_t x, std::int32_t y, MouseButton button) const override;
  Result<void> double_click(std::int32_t x, std::int32_t y, MouseButton button) const override;
  Result<void> move_mouse(std::int32_t x, std::int32_t y) const override;
  Result<void> type_text(const std::string& text) const override;
  Result<void> press_chord(const KeyChord& chord) const override;
  Result<std::string> clipboard_read() const override;
  Result<void> clipboard_write(const std::string& text) const override;
  // The whole file at the expanded path: Io "fs_read {path}: {system text}".
  Result<std::string> fs_read(const std::string& path) const override;
  // Creates the missing parent directories (Io "mkdir {parent}: …", nothing written), then
  // creates or truncates the file (Io "fs_write {path}: …"); the content's length.
  Result<std::uint64_t> fs_write(const std::string& path, std::string_view content) const override;
  // The expanded path joined with each entry's name (bytes that are not UTF-8 replaced), in
  // ascending byte order: Io "list_dir {path}: …" when it cannot be opened, "read_dir entry: …"
  // when reading fails part way.
  Result<std::vector<std::string>> list_dir(const std::string& path) const override;
  // The processes of "/proc" (see `list_processes_under`).
  Result<std::vector<ProcessInfo>> list_processes() const override;
};

}  // namespace corvane::device_use
