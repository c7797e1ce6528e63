#pragma once
// Where the tests find what the build made or the checkout holds: the fixture scripts, the
// test build directory, the built `corvane` and the generated tiny models. The paths live in
// one source file so that no other test object embeds an absolute path of this checkout,
// and a second checkout of the same code reuses the compiler cache for every other object.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::testing {

// The checkout's `engine/tests/support/fixtures`.
std::filesystem::path fixture_dir();

// The build directory of the tests (`<build>/engine/tests`).
std::filesystem::path test_build_dir();

// The built `corvane` executable.
std::filesystem::path corvane_binary();

// The generated tiny llama.cpp and ONNX Runtime models.
std::filesystem::path tiny_gguf();
std::filesystem::path tiny_onnx();

// Node.js 22 from the dependency prefix, which runs the JavaScript test peers.
std::filesystem::path node_executable();

// Why Node.js is missing, when the bootstrap could not reach npm or its registry and left its
// marker; none otherwise (a missing Node.js without the marker is a failure, not a skip).
std::optional<std::string> node_unavailable_reason();

// The steered tiny GGUF: its answers are fixed (the reply sentence unconstrained, the shortest
// `final` action under the agent grammar), for end-to-end runs that check what came out.
std::filesystem::path steered_gguf();
inline constexpr const char* kSteeredSentence = " Hello from the tiny model.";
inline constexpr const char* kSteeredAction = R"({"thought":"","action":"final","answer":""})";

// The scripted MCP server of the stdio transport's tests (support/mcp_stdio_peer_main.cpp).
std::filesystem::path mcp_stdio_peer();
// The MCP client that the conformance suite runs (support/mcp_conformance_client_main.cpp).
std::filesystem::path mcp_conformance_client();

// Where the bootstrap installs the reference MCP servers, the MCP SDK and the conformance suite
// (`node_modules/` inside), and why they are missing when it could not reach npm or its
// registry: the reason its marker holds, none when there is no marker.
std::filesystem::path mcp_peers_dir();
std::optional<std::string> mcp_peers_unavailable_reason();

}  // namespace corvane::testing
