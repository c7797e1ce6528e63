/*
 * Parses the model's JSON reply into a `DeviceActionRequest` and refuses actions that don't fit
 * its environment. `parse_device_action_request` parses the text, hands the document to
 * `read_request`, then checks the schema and the actions in turn. `read_request` passes each
 * element of the action list to `read_action`, which picks a variant by its kind and fills it
 * through the `read_into` overloads. Failures travel up as `Result` errors; the first one ends the
 * parse and becomes a string.
 */
#include "device_use/device_action_request.h"

#include <array>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::device_use {
namespace {

using J = json::Ordered;
using A = DeviceAction;
using Fields = json::RecordFields<J>;

// Mask with the bit of field `index` set. Shapes use it to mark keys that may be left out: bit(1)
// | bit(2) is 6 and frees the second and third key.
constexpr std::uint64_t bit(std::size_t index) { return std::uint64_t{1} << index; }

// `read_point` uses a field's position here to choose the member it fills, so the order must stay
// in step with its `slots`.
constexpr std::array<std::string_view, 2> kPointFields = {"x", "y"};
constexpr json::RecordShape kPointShape{"struct NormPoint", kPointFields, 2};
constexpr std::array<std::string_view, 4> kRectFields = {"x", "y", "width", "height"};
constexpr json::RecordShape kRectShape{"struct NormRect", kRectFields, 4};
// In the order of the `MouseButton` enumerators, because `read_button` casts the position straight
// to the enum.
constexpr std::array<std::string_view, 3> kButtonNames = {"left", "right", "middle"};

// `read_request` switches on these positions, so a key moved or inserted here needs its case moved
// too.
constexpr std::array<std::string_view, 5> kRequestFields = {"schema", "environment", "actions", "reasoning",
                                                            "acknowledged"};
// The first three fields are required, in array form as well; `reasoning` and `acknowledged` may
// be missing and then stay empty.
constexpr json::RecordShape kRequestShape{"struct DeviceActionRequest", kRequestFields, 3, bit(3) | bit(4)};

// The 16-bit limit is handed to the reader, so the narrowing cast relies on a number already
// within 0..65535.
Result<std::uint16_t> read_u16(const J& value, std::string_view field) {
  CORVANE_TRY(number, json::read_unsigned(value, field, std::numeric_limits<std::uint16_t>::max(), "u16"));
  return static_cast<std::uint16_t>(number);
}

Result<std::int32_t> read_i32(const J& value, std::string_view field) {
  CORVANE_TRY(number, json::read_signed(value, field));
  // `read_signed` is given no limit, so the range is checked here before narrowing: -2147483648
  // passes and 2147483648 is refused.
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    return fail(EngineError::serialization(
        fmt::format("invalid value: {}, expected i32 for field `{}`", json::describe(value), field)));
  }
  return static_cast<std::int32_t>(number);
}

Result<NormPoint> read_point(const J& value) {
  CORVANE_TRY(fields, Fields::open(value, kPointShape));
  NormPoint point;
  std::uint16_t* slots[] = {&point.x, &point.y};
  CORVANE_CHECK(fields.each([&](std::size_t index, const J& item) -> Result<void> {
    CORVANE_TRY_ASSIGN(*slots[index], read_u16(item, kPointFields[index]));
    return {};
  }));
  // Comes after the fields have been read, since only then is it known which required keys never
  // appeared.
  CORVANE_CHECK(fields.require_present());
  return point;
}

Result<NormRect> read_rect(const J& value) {
  CORVANE_TRY(fields, Fields::open(value, kRectShape));
  NormRect rect;
  // Same order as `kRectFields`: index 2 is both the key "width" and the slot `rect.width`.
  std::uint16_t* slots[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  CORVANE_CHECK(fields.each([&](std::size_t index, const J& item) -> Result<void> {
    CORVANE_TRY_ASSIGN(*slots[index], read_u16(item, kRectFields[index]));
    return {};
  }));
  CORVANE_CHECK(fields.require_present());
  return rect;
}

// An empty array gives an empty path, as no minimum number of points is set here. One bad point
// fails the whole path.
Result<std::vector<NormPoint>> read_path(const J& value, std::string_view field) {
  if (!value.is_array()) return fail(json::field_invalid_type(value, "a sequence", field));
  std::vector<NormPoint> path;
  for (const J& item : value) {
    CORVANE_TRY(point, read_point(item));
    path.push_back(point);
  }
  return path;
}

Result<MouseButton> read_button(const J& value, std::string_view field) {
  CORVANE_TRY(index, json::read_unit_name(value, field, kButtonNames));
  return static_cast<MouseButton>(index);
}

// Reads one field of a variant into its member. Each overload knows the field's type.
Result<void> read_into(NormPoint& slot, const J& value, std::string_view) { return read_point(value).map([&](auto p) { slot = p; }); }
// The field name is unused because `read_rect` takes none; a bad number is reported under its own
// key, such as "width".
Result<void> read_into(NormRect& slot, const J& value, std::string_view) { return read_rect(value).map([&](auto r) { slot = r; }); }
Result<void> read_into(MouseButton& slot, const J& value, std::string_view field) {
  return read_button(value, field).map([&](auto b) { slot = b; });
}
// The assignment runs inside `map`, so a failed read passes its error on and leaves the slot as it
// was.
Result<void> read_into(std::vector<std::string>& slot, const J& value, std::string_view field) {
  return json::read_string_list(value, field).map([&](auto list) { slot = std::move(list); });
}
Result<void> read_into(std::vector<NormPoint>& slot, const J& value, std::string_view field) {
  return read_path(value, field).map([&](auto path) { slot = std::move(path); });
}
Result<void> read_into(std::string& slot, const J& value, std::string_view field) {
  return json::read_string(value, field).map([&](auto text) { slot = std::move(text); });
}
Result<void> read_into(std::int32_t& slot, const J& value, std::string_view field) {
  return read_i32(value, field).map([&](auto number) { slot = number; });
}
Result<void> read_into(std::uint32_t& slot, const J& value, std::string_view field) {
  return json::read_unsigned(value, field, std::numeric_limits<std::uint32_t>::max(), "u32").map([&](auto number) {
    slot = static_cast<std::uint32_t>(number);
  });
}

// One variant's fields: their keys in order, how many an array must give, which may be left
// out, and where each lands.
template <typename Variant, typename... Members>
Result<DeviceAction> read_variant(const J& value, std::string_view kind, std::array<std::string_view, sizeof...(Members)> keys,
                                  std::size_t array_min, std::uint64_t defaulted, Members Variant::*... members) {
  // Builds the name for error messages by upper-casing the first letter: "doubleClick" gives
  // "struct variant DeviceAction::DoubleClick". The arithmetic needs a kind that is not empty and
  // starts with a lowercase ASCII letter, as the names in the kind table do.
  const std::string what = fmt::format("struct variant DeviceAction::{}{}", static_cast<char>(kind[0] - 'a' + 'A'),
                                       kind.substr(1));
  const json::RecordShape shape{what, keys, array_min, defaulted, 1};
  CORVANE_TRY(fields, Fields::open(value, shape));
  // Keys that are left out keep the member's default, so a `Click` without "button" stays on the
  // left button.
  Variant variant;
  CORVANE_CHECK(fields.each([&](std::size_t index, const J& item) -> Result<void> {
    // Members have different types, so a runtime index can't select one directly. The fold below
    // walks the member pointers, counting in `position`, and calls `read_into` only where the
    // count equals `index`: for a `Click` with index 1 it passes over `at` and reads `button`.
    // Keys and member pointers must therefore be given in the same order.
    std::size_t position = 0;
    Result<void> read;
    ((position++ == index ? (void)(read = read_into(variant.*members, item, keys[index])) : (void)0), ...);
    return read;
  }));
  CORVANE_CHECK(fields.require_present());
  return DeviceAction{std::move(variant)};
}

// For kinds without fields: there is nothing to copy, so opening the value against an empty key
// list is the only check, and the result is a default variant.
template <typename Variant>
Result<DeviceAction> read_unit(const J& value, std::string_view kind) {
  const std::string what = fmt::format("struct variant DeviceAction::{}{}", static_cast<char>(kind[0] - 'a' + 'A'),
                                       kind.substr(1));
  CORVANE_CHECK(Fields::open(value, json::RecordShape{what, {}, 0, 0, 1}));
  return DeviceAction{Variant{}};
}

// Turns the kind's position in the name table into a variant type with its keys and members. The
// case numbers must follow that table: "wait" is at position 9 and reads `A::Wait`. A mismatch
// would fill the wrong kind of action.
Result<DeviceAction> read_action(const J& value) {
  const auto kinds = device_action_kind_names();
  CORVANE_TRY(index, json::read_kind(value, "", kinds));
  const std::string_view kind = kinds[index];
  switch (index) {
    case 0: return read_unit<A::Screenshot>(value, kind);
    case 1: return read_variant<A::Click>(value, kind, {"at", "button", "mods"}, 1, bit(1) | bit(2), &A::Click::at,
                                          &A::Click::button, &A::Click::mods);
    case 2: return read_variant<A::DoubleClick>(value, kind, {"at", "button"}, 1, bit(1), &A::DoubleClick::at,
                                                &A::DoubleClick::button);
    case 3: return read_variant<A::RightClick>(value, kind, {"at"}, 1, 0, &A::RightClick::at);
    case 4: return read_variant<A::Move>(value, kind, {"at"}, 1, 0, &A::Move::at);
    // Only `at` is required; a missing `dx` or `dy` means no movement on that axis.
    case 5: return read_variant<A::Scroll>(value, kind, {"at", "dx", "dy"}, 1, bit(1) | bit(2), &A::Scroll::at,
                                           &A::Scroll::dx, &A::Scroll::dy);
    case 6: return read_variant<A::Drag>(value, kind, {"path"}, 1, 0, &A::Drag::path);
    case 7: return read_variant<A::Type>(value, kind, {"text"}, 1, 0, &A::Type::text);
    case 8: return read_variant<A::Key>(value, kind, {"keys"}, 1, 0, &A::Key::keys);
    // The only key may be left out, which gives a wait of 0 ms.
    case 9: return read_variant<A::Wait>(value, kind, {"ms"}, 0, bit(0), &A::Wait::ms);
    case 10: return read_variant<A::Zoom>(value, kind, {"region"}, 1, 0, &A::Zoom::region);
    case 11: return read_variant<A::LaunchApp>(value, kind, {"name"}, 1, 0, &A::LaunchApp::name);
    // The JSON key is "windowId" although the member is `window_id`; the two are paired by
    // position, not by name.
    case 12: return read_variant<A::FocusWindow>(value, kind, {"windowId"}, 1, 0, &A::FocusWindow::window_id);
    case 13: return read_unit<A::ListWindows>(value, kind);
    case 14: return read_unit<A::ListDisplays>(value, kind);
    case 15: return read_variant<A::OpenApp>(value, kind, {"name"}, 1, 0, &A::OpenApp::name);
    case 16: return read_unit<A::ListApps>(value, kind);
    case 17: return read_variant<A::LongPress>(value, kind, {"at"}, 1, 0, &A::LongPress::at);
    case 18: return read_unit<A::Back>(value, kind);
    case 19: return read_unit<A::Home>(value, kind);
    // Takes position 20, the last kind. Its summary may be missing and is then empty.
    default: return read_variant<A::Done>(value, kind, {"summary"}, 0, bit(0), &A::Done::summary);
  }
}

// Checks structure and types only. Whether the schema is the wanted one and the actions suit the
// environment is left to the caller.
Result<DeviceActionRequest> read_request(const J& value) {
  CORVANE_TRY(fields, Fields::open(value, kRequestShape, json::RecordSource::Text));
  DeviceActionRequest request;
  CORVANE_CHECK(fields.each([&](std::size_t index, const J& item) -> Result<void> {
    const std::string_view key = kRequestFields[index];
    switch (index) {
      case 0: return read_into(request.schema, item, key);
      case 1: {
        CORVANE_TRY(environment, json::read_unit_name(item, key, device_environment_names()));
        request.environment = static_cast<DeviceEnvironment>(environment);
        return {};
      }
      case 2: {
        // Another JSON type is an error, while an empty array is accepted and gives a request
        // without actions.
        if (!item.is_array()) return fail(json::field_invalid_type(item, "a sequence", key));
        for (const J& action : item) {
          // One unreadable action fails the whole request, so a caller doesn't receive a shortened
          // list.
          CORVANE_TRY(read, read_action(action));
          request.actions.push_back(std::move(read));
        }
        return {};
      }
      case 3: return read_into(request.reasoning, item, key);
      default: return read_into(request.acknowledged, item, key);
    }
  }));
  CORVANE_CHECK(fields.require_present());
  return request;
}

// Desktop and browser take the base actions, the window and display ones and done; mobile the
// base actions, the app and navigation ones and done.
bool valid_in(const DeviceAction& action, DeviceEnvironment environment) {
  const std::size_t index = action.step.index();
  if (index <= 10 || index == 20) return true;
  // Positions 11 to 14 run from launchApp to listDisplays, and what remains, 15 to 19, from
  // openApp to home. So launchApp is refused on mobile, and longPress, at 17, on desktop and
  // browser. A new kind must be placed with these ranges in mind.
  const bool desktop_only = index >= 11 && index <= 14;
  return environment == DeviceEnvironment::Mobile ? !desktop_only : desktop_only;
}

}  // namespace

tl::expected<DeviceActionRequest, std::string> parse_device_action_request(std::string_view text) {
  auto parse_error = [](const EngineError& error) {
    return tl::unexpected(fmt::format("device action parse error: {}", error.message()));
  };
  auto document = json::parse_ordered(text);
  if (!document) return parse_error(document.error());
  auto request = read_request(*document);
  // The fields were read from the parsed document, so the original text is supplied here to add
  // the place of the error.
  if (!request) return parse_error(json::place_in(text, request.error()));
  // Compared only after the whole request was read, so a malformed action is reported ahead of a
  // wrong schema.
  if (request->schema != kDeviceActionSchema) {
    return tl::unexpected(
        fmt::format("unsupported device action schema {} (want {})", request->schema, kDeviceActionSchema));
  }
  // Stops at the first misfit in execution order; a request with one unsuitable action is refused
  // as a whole.
  for (const DeviceAction& action : request->actions) {
    if (!valid_in(action, request->environment)) {
      return tl::unexpected(fmt::format("action {} is not valid in the {} environment", device_action_kind(action),
                                        device_environment_name(request->environment)));
    }
  }
  // Moves the request out of the `Result`, whose error type differs from the string error returned
  // here.
  return std::move(*request);
}

}  // namespace corvane::device_use
