/*
 * Runs device actions and screen captures against a recording fake driver, then checks the call
 * text that reached the driver and the text or error handed back. Points arrive on a 0 to 1000
 * scale and are mapped through the display rectangle held in the context. A capture rewrites that
 * rectangle, so pointer actions depend on whichever capture ran last. Tests that compare the whole
 * call log row by row build a new fixture per row, since the fake keeps adding to one log. Two
 * tests go beyond the fake: one compares fingerprints with hashes computed by Python, the other
 * starts a real process through the portable driver.
 */
#include "device_use/device_actuator.h"

#include <limits>

#include <gtest/gtest.h>

#include "device_use/portable_cua_driver.h"
#include "support/fake_cua_driver.h"
#include "support/python_hash.h"
#include "support/scripted_approver.h"

namespace corvane::device_use {
namespace {

using testing::FakeCuaDriver;
using A = DeviceAction;

// The context holds a raw pointer to this object's own approver, so a copied or moved Actuator
// would still point at the approver of the source. The driver is shared with the context, which
// lets a test script frames, displays and failures after construction and read the call log after
// a run.
struct Actuator {
  std::shared_ptr<FakeCuaDriver> driver = std::make_shared<FakeCuaDriver>();
  DenyingDeviceApprover approver;
  ActuatorContext context;

  explicit Actuator(DeviceMode mode = DeviceMode::Active, PixelRect rect = {0, 0, 1920, 1080}) {
    context.driver = driver;
    context.approver = &approver;
    context.mode = mode;
    context.display_rect = rect;
  }
  DeviceActionOutput run(DeviceAction action) { return execute_device_action(context, action); }
};

// Each pixel is origin + coordinate * size / 1000, rounded to nearest: 1 on a width of 1920 is
// 1.92 and gives 2, while 1 on a height of 1080 is 1.08 and gives 1. The origin shifts the result,
// so 500 on the display starting at 1920 is 1920 + 640 = 2560. Coordinates above 1000 land outside
// the rectangle: 2000 gives 3840.
TEST(DeviceActuator, NormalisedPointsBecomePixelsOfTheDisplayWithoutClamping) {
  struct Case {
    NormPoint point;
    PixelRect rect;
    PixelPoint pixels;
  };
  const PixelRect full_hd{0, 0, 1920, 1080};
  for (const auto& c : std::vector<Case>{
           {{500, 500}, full_hd, {960, 540}},
           {{1000, 1000}, full_hd, {1920, 1080}},
           {{1, 1}, full_hd, {2, 1}},
           {{0, 0}, full_hd, {0, 0}},
           {{0, 0}, {1920, 0, 1280, 1024}, {1920, 0}},
           {{500, 500}, {1920, 0, 1280, 1024}, {2560, 512}},
           {{2000, 65535}, full_hd, {3840, 70778}},
           {{500, 500}, {10, 20, -5, -1}, {10, 20}},  // a negative size counts as 0
       }) {
    EXPECT_EQ(norm_point_to_pixels(c.point, c.rect), c.pixels) << c.point.x << "," << c.point.y;
  }
}

// Right click and long press both arrive as a right-button click, and the "ctrl" modifier leaves
// no mark in the recorded click. Scroll maps its point but passes the deltas on unscaled, and a
// drag maps every point of its path: with the default rectangle, 250,250 becomes 480,270.
TEST(DeviceActuator, PointerActionsReachTheDriverAtThePixelsOfTheCopiedRectangle) {
  struct Case {
    DeviceAction action;
    std::string call;
  };
  for (const auto& c : std::vector<Case>{
           {{A::Click{{500, 500}, MouseButton::Left, {"ctrl"}}}, "click 960 540 left"},
           {{A::Click{{500, 500}, MouseButton::Middle, {}}}, "click 960 540 middle"},
           {{A::DoubleClick{{1000, 0}, MouseButton::Right}}, "double_click 1920 0 right"},
           {{A::RightClick{{250, 250}}}, "click 480 270 right"},
           {{A::LongPress{{250, 250}}}, "click 480 270 right"},
           {{A::Move{{0, 1000}}}, "move_mouse 0 1080"},
           {{A::Scroll{{500, 500}, -3, 7}}, "scroll 960 540 -3 7"},
           {{A::Drag{{{0, 0}, {500, 500}, {1000, 1000}}}}, "drag 0,0 960,540 1920,1080"},
           {{A::Type{"hello"}}, "type_text hello"},
           {{A::FocusWindow{"w-1"}}, "focus_window w-1"},
       }) {
    Actuator actuator;
    const auto output = actuator.run(c.action);
    ASSERT_TRUE(output) << output.error();
    // The output has two layers: the outer one holds an error or success, the inner one an
    // optional text. A pointer, typing or focus action that worked is therefore a success holding
    // nullopt, not an empty string.
    EXPECT_EQ(*output, std::nullopt) << c.call;
    EXPECT_EQ(actuator.driver->calls(), std::vector<std::string>{c.call});
  }
}

// The split goes by position: the last entry is the key and whatever stands before it is a
// modifier. An empty list is no error. It yields an empty key, and the driver still receives a
// chord, recorded as "press_chord " with nothing after the space.
TEST(DeviceActuator, KeyActionsSplitIntoModifiersAndTheLastKey) {
  struct Case {
    std::vector<std::string> keys;
    KeyChord chord;
  };
  for (const auto& c : std::vector<Case>{{{"ctrl", "shift", "t"}, {{"ctrl", "shift"}, "t"}},
                                         {{"Return"}, {{}, "Return"}},
                                         {{}, {{}, ""}}}) {
    EXPECT_EQ(split_key_chord(c.keys), c.chord);
  }
  Actuator actuator;
  ASSERT_TRUE(actuator.run({A::Key{{"ctrl", "shift", "t"}}}));
  ASSERT_TRUE(actuator.run({A::Key{{}}}));
  EXPECT_EQ(actuator.driver->calls(), (std::vector<std::string>{"press_chord ctrl+ shift+ t", "press_chord "}));
}

// Unlike points, zoom regions are truncated: on 1920x1080 an origin of 999,999 is 1918.08 and
// 1078.92, giving 1918,1078 where rounding would give 1079. A size of 1,1 is 1.92 by 1.08 and
// becomes 1 by 1. A negative display width isn't treated as 0 here either, so 500 of -1000 goes to
// the driver as -500.
TEST(DeviceActuator, ZoomShotsTheRegionTruncatedAndReportsItsSize) {
  struct Case {
    PixelRect rect;
    NormRect region;
    std::string call;
  };
  for (const auto& c : std::vector<Case>{{{0, 0, 1000, 1000}, {0, 0, 333, 333}, "screenshot 0 0 333 333"},
                                         {{100, 50, 1000, 1000}, {0, 0, 333, 333}, "screenshot 100 50 333 333"},
                                         {{0, 0, 1920, 1080}, {999, 999, 1, 1}, "screenshot 1918 1078 1 1"},
                                         {{0, 0, -1000, 1000}, {500, 0, 500, 10}, "screenshot -500 0 -500 10"}}) {
    Actuator actuator(DeviceMode::Active, c.rect);
    actuator.driver->frames = {testing::fake_png("zoomed")};
    const auto output = actuator.run({A::Zoom{c.region}});
    ASSERT_TRUE(output) << output.error();
    // The count is that of the returned PNG bytes, not of pixels: the six characters of "zoomed"
    // plus the eight bytes fake_png adds make 14.
    EXPECT_EQ(*output, "zoom captured 14 bytes");
    EXPECT_EQ(actuator.driver->calls(), std::vector<std::string>{c.call});
  }
}

// These actions succeed without touching the driver. Listing apps answers with an empty JSON
// array, whereas the others give no text at all. A Screenshot action takes no picture here,
// because the shot comes from capture_device_screen.
TEST(DeviceActuator, ActionsWithoutADriverCallAndTheirOutputs) {
  struct Case {
    DeviceAction action;
    std::optional<std::string> output;
  };
  for (const auto& c : std::vector<Case>{{{A::ListApps{}}, "[]"},
                                         {{A::Wait{0}}, std::nullopt},
                                         {{A::Screenshot{}}, std::nullopt},
                                         {{A::Done{"x"}}, std::nullopt},
                                         {{A::Back{}}, std::nullopt},
                                         {{A::Home{}}, std::nullopt}}) {
    Actuator actuator;
    const auto output = actuator.run(c.action);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(*output, c.output) << device_action_kind(c.action);
    EXPECT_TRUE(actuator.driver->calls().empty()) << device_action_kind(c.action);
  }
}

TEST(DeviceActuator, LaunchesAndListingsGiveTheirTexts) {
  Actuator actuator;
  EXPECT_EQ(actuator.run({A::LaunchApp{"mail"}}), DeviceActionOutput("launched mail (pid 4242)"));
  // Without a process id the text loses its whole parenthesis instead of showing a blank or zero
  // id. OpenApp produces the same wording as LaunchApp.
  actuator.driver->launched_pid.reset();
  EXPECT_EQ(actuator.run({A::OpenApp{"notes"}}), DeviceActionOutput("launched notes"));
  EXPECT_EQ(actuator.run({A::ListDisplays{}}),
            DeviceActionOutput(R"([{"id":"primary","bounds":{"x":0,"y":0,"width":1920,"height":1080},)"
                               R"("primary":true,"scaleFactor":1.0}])"));
  EXPECT_EQ(actuator.run({A::ListWindows{}}), DeviceActionOutput("[]"));
  // The failure is keyed by the driver operation and is set after the launches that must succeed.
  // The driver's error comes back as display text, with its kind in front as "IO error: ".
  actuator.driver->fail_on("launch", EngineError::io("launch ghost: No such file or directory"));
  EXPECT_EQ(actuator.run({A::LaunchApp{"ghost"}}),
            DeviceActionOutput(tl::unexpect, "IO error: launch ghost: No such file or directory"));
}

// The whole text is compared, so key order, the absence of spaces and the escaped quotes are all
// part of the contract. A missing pid is written as null and not left out. The scale 1.1f must
// print as 1.1 and not as its longer double expansion, 2.0 keeps its decimal, and infinity becomes
// null because JSON has no number for it.
TEST(DeviceActuator, WindowAndDisplayListingsAsCompactJson) {
  const std::vector<WindowInfo> windows = {
      {"w1", "Inbox \"3\"", "Mail", 501, {10, -20, 800, 600}, true, true},
      {"w2", "", "Notes", std::nullopt, {0, 0, 0, 0}, false, false},
  };
  EXPECT_EQ(write_windows_json(windows),
            R"([{"id":"w1","title":"Inbox \"3\"","appName":"Mail","bounds":{"x":10,"y":-20,"width":800,"height":600},)"
            R"("focused":true,"visible":true,"pid":501},)"
            R"({"id":"w2","title":"","appName":"Notes","bounds":{"x":0,"y":0,"width":0,"height":0},)"
            R"("focused":false,"visible":false,"pid":null}])");
  EXPECT_EQ(write_windows_json({}), "[]");

  const std::vector<DisplayInfo> displays = {
      {"A", {0, 0, 2560, 1440}, 1.1f, true},
      {"B", {2560, 0, 1280, 1024}, 2.0f, false},
      {"C", {0, 0, 1, 1}, std::numeric_limits<float>::infinity(), false},
  };
  EXPECT_EQ(write_displays_json(displays),
            R"([{"id":"A","bounds":{"x":0,"y":0,"width":2560,"height":1440},"primary":true,"scaleFactor":1.1},)"
            R"({"id":"B","bounds":{"x":2560,"y":0,"width":1280,"height":1024},"primary":false,"scaleFactor":2.0},)"
            R"({"id":"C","bounds":{"x":0,"y":0,"width":1,"height":1},"primary":false,"scaleFactor":null}])");
  EXPECT_EQ(write_displays_json({}), "[]");
}

// In secondary-screen mode a target id that matches wins, otherwise a non-primary display is
// taken, and a lone primary still serves. Window mode ignores the target and takes the primary,
// then the first display, then a rectangle at 0,0 with the topology's size. Active mode shoots the
// full screen but still stores the primary's bounds, which later points are mapped through.
TEST(DeviceActuator, CaptureChoosesTheDisplayByModeAndTarget) {
  const DisplayInfo a{"A", {0, 0, 1920, 1080}, 1.0f, true};
  const DisplayInfo b{"B", {1920, 0, 1280, 1024}, 1.0f, false};
  struct Case {
    std::string label;
    DeviceMode mode;
    std::vector<DisplayInfo> displays;
    std::optional<std::string> target;
    PixelRect chosen;
    std::string call;
  };
  for (const auto& c : std::vector<Case>{
           {"secondary, no target", DeviceMode::SecondaryScreen, {a, b}, std::nullopt, b.bounds,
            "screenshot 1920 0 1280 1024"},
           {"secondary, target A", DeviceMode::SecondaryScreen, {a, b}, "A", a.bounds, "screenshot 0 0 1920 1080"},
           {"secondary, unknown target", DeviceMode::SecondaryScreen, {a, b}, "Z", b.bounds,
            "screenshot 1920 0 1280 1024"},
           {"secondary, only A", DeviceMode::SecondaryScreen, {a}, std::nullopt, a.bounds, "screenshot 0 0 1920 1080"},
           {"secondary, primary listed last", DeviceMode::SecondaryScreen, {b, a}, std::nullopt, b.bounds,
            "screenshot 1920 0 1280 1024"},
           {"window takes the primary", DeviceMode::Window, {b, a}, "B", a.bounds, "screenshot 0 0 1920 1080"},
           {"no primary: the first", DeviceMode::Window, {b}, std::nullopt, b.bounds, "screenshot 1920 0 1280 1024"},
           {"active shoots the whole screen", DeviceMode::Active, {b, a}, std::nullopt, a.bounds, "screenshot full"},
           {"no displays: the topology's size", DeviceMode::Window, {}, std::nullopt, {0, 0, 3000, 2000},
            "screenshot 0 0 3000 2000"},
       }) {
    // No row expects 7,7,7,7, so the rectangle check below passes only if the capture replaced the
    // starting value.
    Actuator actuator(c.mode, {7, 7, 7, 7});
    actuator.context.target = c.target;
    actuator.driver->topology.displays = c.displays;
    actuator.driver->topology.width = 3000;
    actuator.driver->topology.height = 2000;
    actuator.driver->frames = {testing::fake_png("shot")};
    const auto capture = capture_device_screen(actuator.context);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->png, testing::fake_png("shot")) << c.label;
    EXPECT_EQ(actuator.context.display_rect, c.chosen) << c.label;
    // Displays are listed before the shot in every mode, since the listing decides the rectangle.
    EXPECT_EQ(actuator.driver->calls(), (std::vector<std::string>{"list_displays", c.call})) << c.label;
  }
}

// A failed display listing isn't fatal: the capture goes on with the rectangle already in the
// context and leaves it unchanged. A failed screenshot, by contrast, ends the capture with the
// driver's error text.
TEST(DeviceActuator, CaptureKeepsTheLastRectangleWhenDisplaysFailAndReportsAFailedShot) {
  Actuator actuator(DeviceMode::Window, {5, 6, 700, 800});
  actuator.driver->fail_on("list_displays", EngineError::io("no displays"));
  const auto capture = capture_device_screen(actuator.context);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(actuator.context.display_rect, (PixelRect{5, 6, 700, 800}));
  EXPECT_EQ(actuator.driver->calls_of("screenshot"), std::vector<std::string>{"screenshot 5 6 700 800"});

  actuator.driver->fail_on("screenshot", EngineError::internal("screen gone"));
  EXPECT_EQ(capture_device_screen(actuator.context), decltype(capture)(tl::unexpect, "Internal error: screen gone"));
}

TEST(DeviceActuator, TheFingerprintIsPythonsHashOfTheLengthPrefixedPng) {
  // The single NUL byte checks that the length comes from the string's size and not from a
  // terminator. The 1000-byte input and the one built from 300 characters need more than one byte
  // of the length prefix.
  const std::vector<std::string> pngs = {testing::fake_png("a"), std::string(1, '\0'), std::string(1000, 'x'),
                                         testing::fake_png(std::string(300, 'q'))};
  std::vector<std::string> messages;
  for (const auto& png : pngs) {
    std::string message;
    // The prefix is the size as eight bytes, lowest first: 1000 is 0x3e8 and gives e8, 03 and six
    // zero bytes. Another byte order or width would change every hash.
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((png.size() >> (8 * i)) & 0xff));
    messages.push_back(message + png);
  }
  const auto expected = testing::python_bytes_hashes(messages);
  ASSERT_TRUE(expected) << expected.error().display();
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    EXPECT_EQ(device_screen_fingerprint(pngs[i]), (*expected)[i]) << i;
  }
  Actuator actuator;
  actuator.driver->frames = {pngs[0]};
  // The capture must fingerprint the very bytes of the frame, so its value equals the hash of the
  // first input.
  EXPECT_EQ(capture_device_screen(actuator.context)->fingerprint, (*expected)[0]);
}

// The category is looked up from the id after an optional, case-sensitive "chk-" prefix. "type"
// and "chk-type" both give Credentials, while "Chk-type" keeps its prefix, matches nothing and
// falls to DataModification, as do an empty remainder and any other action in the table.
TEST(DeviceActuator, ConfirmationsAreFiledByTheirIdAlone) {
  struct Case {
    std::string id;
    RiskCategory category;
  };
  for (const auto& c : std::vector<Case>{{"chk-type", RiskCategory::Credentials},
                                         {"chk-openApp", RiskCategory::AccountCreation},
                                         {"chk-launchApp", RiskCategory::AccountCreation},
                                         {"chk-drag", RiskCategory::DataModification},
                                         {"type", RiskCategory::Credentials},
                                         {"chk-", RiskCategory::DataModification},
                                         {"chk", RiskCategory::DataModification},
                                         {"Chk-type", RiskCategory::DataModification}}) {
    EXPECT_EQ(device_confirmation_category(c.id), c.category) << c.id;
    testing::ScriptedDeviceApprover approver({true});
    EXPECT_TRUE(confirm_device_action(approver, c.id, {}));
    // The approver is asked exactly once and sees the full id, prefix included. Its answer is the
    // return value, as the refusing approver below shows for false.
    EXPECT_EQ(approver.asked(), (std::vector<testing::ScriptedDeviceApprover::Question>{{c.category, c.id}}));
  }
  testing::ScriptedDeviceApprover refusing({false});
  EXPECT_FALSE(confirm_device_action(refusing, "chk-click", {}));
}

// Refusals differ in kind: click is an internal error and scroll a validation error, so callers
// that match on the prefix see two texts. Listing displays works and gives the same single
// 1920x1080 entry as the fake.
TEST(DeviceActuator, ThePortableDriverRefusesInputAndStillLaunchesAndLists) {
  DenyingDeviceApprover approver;
  ActuatorContext context;
  context.driver = std::make_shared<PortableCuaDriver>();
  context.approver = &approver;
  EXPECT_EQ(execute_device_action(context, {A::Click{{500, 500}}}),
            DeviceActionOutput(tl::unexpect, "Internal error: click not available in portable driver"));
  EXPECT_EQ(execute_device_action(context, {A::Scroll{{500, 500}, 0, 3}}),
            DeviceActionOutput(tl::unexpect, "Validation error: scroll not available in this driver"));
  EXPECT_EQ(execute_device_action(context, {A::ListDisplays{}}),
            DeviceActionOutput(R"([{"id":"primary","bounds":{"x":0,"y":0,"width":1920,"height":1080},)"
                               R"("primary":true,"scaleFactor":1.0}])"));
  EXPECT_EQ(capture_device_screen(context),
            (tl::expected<DeviceCapture, std::string>(tl::unexpect,
                                                      "Internal error: screenshot not available in portable driver")));
  // This starts a real process, so the test needs /bin/sleep on the machine. Run without an
  // operand, sleep exits by itself. The process id varies, which is why only the text around it is
  // compared.
  const auto launched = execute_device_action(context, {A::LaunchApp{"/bin/sleep"}});
  // Both layers are checked before value() is used below. The message picks its text by the outer
  // layer, as error() may be read only when that layer holds an error.
  ASSERT_TRUE(launched && *launched) << (launched ? "no output" : launched.error());
  EXPECT_TRUE(launched->value().starts_with("launched /bin/sleep (pid ")) << launched->value();
  EXPECT_TRUE(launched->value().ends_with(")")) << launched->value();
}

}  // namespace
}  // namespace corvane::device_use
