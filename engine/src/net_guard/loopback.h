#pragma once
// The one rule for "this machine": which hosts are loopback, and where a credential or a
// request in plain http may go. Every area that lets plain http through to a local server
// (the relay client, the update checker, the egress transport, the broker link, the Ollama
// client, cells, the catalogue origins, the API endpoint's development-key warning) asks
// here. Pure functions; safe from any thread.

#include <string_view>

namespace corvane::net_guard {

struct Url;

// True for a host of this machine: the name "localhost" (ASCII letters in any case), an IPv4
// address in 127.0.0.0/8 written as a dotted quad, or the IPv6 loopback ::1 with or without
// brackets. Only the whole host counts: "localhost.evil.example", "127.0.0.1.evil.example",
// "localhost." and "[::ffff:127.0.0.1]" are not loopback. A parsed `Url` already holds its
// host in this form (lower case, numeric IPv4 notations as dotted quads, IPv6 compressed).
bool is_loopback_host(std::string_view host);

// True when a credential, or a request in plain http, may go to `url`: an https URL, or an
// http URL whose host is loopback (with or without a port).
bool may_carry_credentials(const Url& url);
// The same for a URL text; false when it does not parse.
bool may_carry_credentials(std::string_view url_text);

// True when `url_text` parses and its host is loopback, whatever the scheme.
bool is_loopback_url(std::string_view url_text);

}  // namespace corvane::net_guard
