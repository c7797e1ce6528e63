/*
 * Feeds JSON text to parse_device_action_request and checks the parsed request or the exact
 * refusal. Most single-action cases go through request_with, which wraps the action in a request,
 * then one_action, which unpacks it, and as, which picks the expected variant. Parsing comes
 * first, then the schema name, then whether the actions fit the environment, and the refusal tests
 * hold that order.
 */
#include "device_use/device_action_request.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::device_use {
namespace {

using A = DeviceAction;

// The doubled braces are fmt's escape for single ones. The actions text is pasted in as it stands,
// so it may be empty, hold several actions joined by commas, or be malformed on purpose.
std::string request_with(std::string_view environment, std::string_view actions) {
  return fmt::format(R"({{"schema":"deviceActionV1","environment":"{}","actions":[{}]}})", environment, actions);
}

// The parsed single action, or the error text.
tl::expected<DeviceAction, std::string> one_action(std::string_view action) {
  auto request = parse_device_action_request(request_with("desktop", action));
  if (!request) return tl::unexpected(request.error());
  // An expectation does not stop the helper, so the element is read with at(), which throws on an
  // empty list.
  EXPECT_EQ(request->actions.size(), 1u);
  return request->actions.at(0);
}

template <typename Variant>
Variant as(const tl::expected<DeviceAction, std::string>& action) {
  EXPECT_TRUE(action) << action.error();
  const auto* variant = action ? std::get_if<Variant>(&action->step) : nullptr;
  EXPECT_NE(variant, nullptr);
  // After a mismatch a default value is returned, so the caller can go on to its own checks
  // without reading a null pointer.
  return variant ? *variant : Variant{};
}

TEST(DeviceActionRequest, EmptyDesktopRequestHasItsDefaults) {
  // The keys are out of order, there is white space around the object, and an unknown key is
  // present; none of these is an error.
  const auto request = parse_device_action_request(
      "  {\"actions\":[],\"environment\":\"desktop\",\"schema\":\"deviceActionV1\",\"extra\":1}\n");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->schema, "deviceActionV1");
  EXPECT_EQ(request->environment, DeviceEnvironment::Desktop);
  EXPECT_TRUE(request->actions.empty());
  EXPECT_EQ(request->reasoning, "");
  EXPECT_TRUE(request->acknowledged.empty());

  // An enum value may also be written as an object with the name as its key and null as its value.
  const auto full = parse_device_action_request(
      R"({"schema":"deviceActionV1","environment":{"browser":null},"actions":[],"reasoning":"why","acknowledged":["a","b"]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->environment, DeviceEnvironment::Browser);
  EXPECT_EQ(full->reasoning, "why");
  EXPECT_EQ(full->acknowledged, (std::vector<std::string>{"a", "b"}));
}

TEST(DeviceActionRequest, EveryVariantReadsWithItsDefaults) {
  // The kind stands after the other field here, so the reader cannot count on meeting it first.
  const auto click = as<A::Click>(one_action(R"({"at":{"x":1,"y":2},"kind":"click"})"));
  EXPECT_EQ(click.at, (NormPoint{1, 2}));
  EXPECT_EQ(click.button, MouseButton::Left);
  EXPECT_TRUE(click.mods.empty());
  // A point can be an array of x and y as well as an object.
  const auto right = as<A::Click>(one_action(R"({"kind":"click","at":[3,4],"button":"middle","mods":["ctrl"]})"));
  EXPECT_EQ(right.at, (NormPoint{3, 4}));
  EXPECT_EQ(right.button, MouseButton::Middle);
  EXPECT_EQ(right.mods, std::vector<std::string>{"ctrl"});
  EXPECT_EQ(as<A::DoubleClick>(one_action(R"({"kind":"doubleClick","at":{"x":0,"y":0}})")).button, MouseButton::Left);
  EXPECT_EQ(as<A::DoubleClick>(one_action(R"({"kind":"doubleClick","at":[0,0],"button":{"right":null}})")).button,
            MouseButton::Right);
  EXPECT_EQ(as<A::RightClick>(one_action(R"({"kind":"rightClick","at":[5,6]})")).at, (NormPoint{5, 6}));
  // The parser limits a coordinate by its 16-bit type alone, so 65535 passes here; 65536 is
  // refused in a later test.
  EXPECT_EQ(as<A::Move>(one_action(R"({"kind":"move","at":[1001,65535]})")).at, (NormPoint{1001, 65535}));
  const auto scroll = as<A::Scroll>(one_action(R"({"kind":"scroll","at":[1,1]})"));
  EXPECT_EQ(scroll.dx, 0);
  EXPECT_EQ(scroll.dy, 0);
  // The smallest 32-bit value must be read without overflow.
  const auto scrolled = as<A::Scroll>(one_action(R"({"kind":"scroll","at":[1,1],"dx":-2147483648,"dy":7})"));
  EXPECT_EQ(scrolled.dx, INT32_MIN);
  EXPECT_EQ(scrolled.dy, 7);
  // Both forms of a point may be mixed within one path.
  EXPECT_EQ(as<A::Drag>(one_action(R"({"kind":"drag","path":[[1,2],{"x":3,"y":4}]})")).path,
            (std::vector<NormPoint>{{1, 2}, {3, 4}}));
  EXPECT_EQ(as<A::Type>(one_action(R"({"kind":"type","text":"héllo"})")).text, "héllo");
  EXPECT_EQ(as<A::Key>(one_action(R"({"kind":"key","keys":["ctrl","shift","t"]})")).keys,
            (std::vector<std::string>{"ctrl", "shift", "t"}));
  EXPECT_EQ(as<A::Wait>(one_action(R"({"kind":"wait"})")).ms, 0u);
  // The largest 32-bit unsigned value is still accepted; one more is a parse error.
  EXPECT_EQ(as<A::Wait>(one_action(R"({"kind":"wait","ms":4294967295})")).ms, UINT32_MAX);
  EXPECT_EQ(as<A::Zoom>(one_action(R"({"kind":"zoom","region":[1,2,3,4]})")).region, (NormRect{1, 2, 3, 4}));
  EXPECT_EQ(as<A::LaunchApp>(one_action(R"({"kind":"launchApp","name":"Firefox"})")).name, "Firefox");
  EXPECT_EQ(as<A::FocusWindow>(one_action(R"({"kind":"focusWindow","windowId":"w7"})")).window_id, "w7");
  EXPECT_EQ(as<A::Done>(one_action(R"({"kind":"done"})")).summary, "");
  EXPECT_EQ(as<A::Done>(one_action(R"({"kind":"done","summary":"ok"})")).summary, "ok");
  // These kinds have no fields, so the variant is checked by its name, which device_action_kind
  // must give back as it was written.
  for (const char* unit : {"screenshot", "listWindows", "listDisplays"}) {
    const auto action = one_action(fmt::format(R"({{"kind":"{}"}})", unit));
    ASSERT_TRUE(action) << action.error();
    EXPECT_EQ(device_action_kind(*action), unit);
  }
}

TEST(DeviceActionRequest, ArrayFormsTakeTheFieldsInOrder) {
  // In array form the position names the field: schema, environment, actions, reasoning. Fields
  // with defaults may be left off the end, as acknowledged is here, the modifiers after "right"
  // and the summary of done.
  const auto request = parse_device_action_request(
      R"(["deviceActionV1","mobile",[["longPress",[9,8]],["openApp","Maps"],["click",[1,2],"right"],["back"],["home"],["listApps"],["done"]],"r"])");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->environment, DeviceEnvironment::Mobile);
  EXPECT_EQ(request->reasoning, "r");
  // The size is asserted first because the lines below index the list directly.
  ASSERT_EQ(request->actions.size(), 7u);
  EXPECT_EQ(std::get<A::LongPress>(request->actions[0].step).at, (NormPoint{9, 8}));
  EXPECT_EQ(std::get<A::OpenApp>(request->actions[1].step).name, "Maps");
  EXPECT_EQ(std::get<A::Click>(request->actions[2].step).button, MouseButton::Right);
  std::vector<std::string_view> kinds;
  for (const auto& action : request->actions) kinds.push_back(device_action_kind(action));
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"longPress", "openApp", "click", "back", "home", "listApps", "done"}));
}

TEST(DeviceActionRequest, RefusalsComeInTheirOrder) {
  const std::string parse = "device action parse error: ";
  struct Case {
    std::string label;
    std::string text;
    std::string error;
  };
  // Some rows hold two faults to fix the order: with schema v1 and launchApp in mobile, the schema
  // is reported. The duplicate key is reported as soon as it is read, at column 35 where the
  // second key ends, before the missing environment could be. The desktop text is 64 characters
  // long, so after a space the second object begins at column 66. Missing fields are reported at
  // the end of the text: 64 plus the 16 characters of the click action gives 80.
  const std::vector<Case> cases = {
      {"launchApp in mobile", request_with("mobile", R"({"kind":"launchApp","name":"x"})"),
       "action launchApp is not valid in the mobile environment"},
      {"openApp in desktop", request_with("desktop", R"({"kind":"wait"},{"kind":"openApp","name":"x"})"),
       "action openApp is not valid in the desktop environment"},
      {"focusWindow in mobile", request_with("mobile", R"({"kind":"focusWindow","windowId":"1"})"),
       "action focusWindow is not valid in the mobile environment"},
      {"home in browser", request_with("browser", R"({"kind":"home"})"),
       "action home is not valid in the browser environment"},
      {"later schema", R"({"schema":"deviceActionV2","environment":"desktop","actions":[]})",
       "unsupported device action schema deviceActionV2 (want deviceActionV1)"},
      {"schema before actions", R"({"schema":"v1","environment":"mobile","actions":[{"kind":"launchApp","name":"x"}]})",
       "unsupported device action schema v1 (want deviceActionV1)"},
      {"two objects", request_with("desktop", "") + " " + request_with("desktop", ""),
       parse + "trailing characters at line 1 column 66"},
      {"click without at", request_with("desktop", R"({"kind":"click"})"), parse + "missing field `at` at line 1 column 80"},
      {"missing kind", request_with("desktop", R"({"at":[1,2]})"), parse + "missing field `kind` at line 1 column 76"},
      {"missing schema", R"({"environment":"desktop","actions":[]})", parse + "missing field `schema` at line 1 column 38"},
      {"duplicate key", R"({"schema":"deviceActionV1","schema":"x"})", parse + "duplicate field `schema` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    const auto request = parse_device_action_request(c.text);
    ASSERT_FALSE(request) << c.label;
    EXPECT_EQ(request.error(), c.error) << c.label;
  }
}

TEST(DeviceActionRequest, BadValuesAreParseErrorsNamingWhatWasWrong) {
  struct Case {
    std::string label;
    std::string action;
    std::string contains;
  };
  // Numbers are checked against the width of their field, so each range row is one step outside
  // it. The short array counts the elements after the kind: none of the 3 for click, whose point
  // has no default.
  const std::vector<Case> cases = {
      {"negative coordinate", R"({"kind":"move","at":[-1,5]})", "invalid value: integer `-1`, expected u16"},
      {"coordinate over 16 bits", R"({"kind":"move","at":{"x":65536,"y":0}})", "invalid value: integer `65536`, expected u16"},
      {"capitalised kind", R"({"kind":"Click","at":[1,1]})", "unknown variant `Click`, expected one of `screenshot`, `click`"},
      {"unknown button", R"({"kind":"click","at":[1,1],"button":"back"})",
       "unknown variant `back`, expected one of `left`, `right`, `middle`"},
      {"short array", R"(["click"])", "invalid length 0, expected struct variant DeviceAction::Click with 3 elements"},
      {"point missing y", R"({"kind":"move","at":{"x":1}})", "missing field `y`"},
      {"scroll beyond 32 bits", R"({"kind":"scroll","at":[0,0],"dx":2147483648})", "expected i32"},
      {"wait beyond 32 bits", R"({"kind":"wait","ms":4294967296})", "expected u32"},
      {"text not a string", R"({"kind":"type","text":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto action = one_action(c.action);
    ASSERT_FALSE(action) << c.label;
    // Errors found while reading carry this prefix, unlike the refusals for a wrong schema or
    // environment.
    EXPECT_TRUE(action.error().starts_with("device action parse error: ")) << action.error();
    // Only a part of the message is compared, so the position at its end does not have to be
    // worked out for each row.
    EXPECT_NE(action.error().find(c.contains), std::string::npos) << c.label << ": " << action.error();
  }
  // Two elements stop short of the actions, which have no default, so the request is refused
  // although reasoning and acknowledged could be left out.
  const auto short_request = parse_device_action_request(R"(["deviceActionV1","desktop"])");
  ASSERT_FALSE(short_request);
  EXPECT_NE(short_request.error().find("invalid length 2, expected struct DeviceActionRequest with 5 elements"),
            std::string::npos)
      << short_request.error();
}

}  // namespace
}  // namespace corvane::device_use
