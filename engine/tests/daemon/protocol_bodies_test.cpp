// The bodies of the daemon protocol, one table per group of operations. Each row is a body
// as it may arrive and either the body as the writer puts it back (every key, declared order,
// nulls and empty lists written) or the fault that refuses it.

#include "daemon/protocol.h"

#include <gtest/gtest.h>

#include "support/python_json.h"

namespace corvane::daemon {
namespace {

// Chooses the decoder and encoder pair: the same body text can be valid as a request and refused
// as a response.
enum class Side { Request, Response };

// One table line. The first character of expected decides how it is judged: a text starting with
// "{" is a body that must come back exactly, and other text must occur somewhere in the fault. A
// fault text therefore must not begin with a brace.
struct Row {
  Side side;
  std::string body;
  std::string expected;  // the body written back, or a text the fault contains
};

constexpr Side kReq = Side::Request;
constexpr Side kResp = Side::Response;

// The id is fixed at 1 and no spaces are written, because rewritten strips this exact prefix by
// its length.
std::string envelope(const std::string& body) { return R"({"id":1,"body":)" + body + "}"; }

// The payload read and written back, or the fault.
std::string rewritten_payload(Side side, std::string_view payload) {
  // A fault is returned through the same string as a success, so one comparison serves both. A
  // success still carries its envelope, which is how rewritten tells the two apart.
  if (side == Side::Request) {
    auto request = decode_request(payload);
    return request ? encode_request(*request) : request.error().message();
  }
  auto response = decode_response(payload);
  return response ? encode_response(*response) : response.error().message();
}

// The body read inside an envelope and written back (envelope stripped), or the fault.
std::string rewritten(Side side, const std::string& body) {
  // The body goes in as raw text and is not parsed first, so rows can hold malformed JSON,
  // duplicate keys or odd spacing.
  std::string got = rewritten_payload(side, envelope(body));
  // The prefix is 15 characters and the envelope's closing brace is one more, hence size minus 16.
  // For {"method":"detach"}, 19 characters, the whole payload is 35 long, and 35 - 16 gives the 19
  // back. A fault lacks the prefix and is returned whole.
  return got.starts_with(R"({"id":1,"body":)") ? got.substr(15, got.size() - 16) : got;
}

// Puts a four-byte length, highest byte first, before the payload. The length counts the payload
// alone, not itself: 300 bytes give 0, 0, 1, 44.
std::string frame_of(const std::string& payload) {
  std::string frame(4, '\0');
  // The shift runs 24, 16, 8, 0, so the highest byte lands at index 0. The mask keeps one byte
  // before the narrowing cast.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((payload.size() >> (24 - 8 * i)) & 0xff);
  return frame + payload;
}

// Every accepted row once more through python3's struct and json: the row as python frames
// it reads as ours does, and what our writer put back python reads and writes byte for byte.
void check_with_python(const std::vector<Row>& rows) {
  // All frames are gathered into one string so that python is called once per table and not once
  // per row.
  std::string frames;
  std::vector<const Row*> accepted;
  for (const auto& row : rows) {
    // Refused rows have no written form to compare, and some are not valid JSON at all, so they
    // are left out of the python round.
    if (!row.expected.starts_with("{")) continue;
    // Pointers into rows stay good because the caller's vector outlives this function and is not
    // changed here.
    accepted.push_back(&row);
    // Two frames per accepted row, first the body as it arrives, then the body as our writer
    // should put it back. The reading loop below relies on this order and on nothing being added
    // between them.
    frames += frame_of(envelope(row.body)) + frame_of(envelope(row.expected));
  }
  auto reframed = corvane::testing::python_reframe_daemon_frames(frames);
  // An ASSERT leaves only this helper, not the test that called it. Without python's frames there
  // is nothing to read back, so going on would only repeat the failure for each row.
  ASSERT_TRUE(reframed) << reframed.error().message();
  FrameBuffer buffer;
  // The whole answer is appended at once, so a missing frame later means python returned fewer
  // than were sent, not that more input is to come.
  buffer.append(*reframed);
  for (const Row* row : accepted) {
    std::string theirs[2];
    for (auto& payload : theirs) {
      auto next = buffer.next_payload();
      // Two things are checked: the outer value is false on a framing fault, the inner one when no
      // complete frame is left.
      ASSERT_TRUE(next && *next) << row->body;
      // The payload is copied out before consume_frame drops the frame from the buffer, since both
      // payloads of the row are compared after the loop.
      payload = std::string(**next);
      buffer.consume_frame();
    }
    // Python may spell the incoming row differently, for instance in its spacing, so its version
    // goes through our reader and writer before the comparison.
    EXPECT_EQ(rewritten_payload(row->side, theirs[0]), envelope(row->expected)) << "python framed " << row->body;
    // Compared without passing through our code again. This holds the writer to python's own
    // spelling, which is why a row expects 1e-07 where 1e-7 was sent.
    EXPECT_EQ(theirs[1], envelope(row->expected)) << "python read our " << row->expected;
  }
}

// Runs a table through our code first and then its accepted rows through python. The row checks
// are EXPECTs, so one wrong row does not hide the rows after it, and each failure prints the body
// it came from.
void check(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    std::string got = rewritten(row.side, row.body);
    // An accepted body must match in full, so a missing key, a changed order or an extra space
    // fails. A fault needs to contain only the given text, which lets a row name the part that
    // matters and leave out the rest of the message.
    if (row.expected.starts_with("{")) {
      EXPECT_EQ(got, row.expected) << row.body;
    } else {
      EXPECT_NE(got.find(row.expected), std::string::npos) << row.body << "\n gave " << got;
    }
  }
  check_with_python(rows);
}

// Without braces around it, this is a single member to be placed inside a larger object.
const std::string kCaps = R"("caps":{"cpu_pct":10,"gpu_pct":10,"memory_pct":10})";
// Left open on purpose: a row adds further members, each beginning with a comma, and the closing
// brace. It must stay below kCaps, because strings in one source file are initialised in the order
// they are declared.
const std::string kAttach = R"({"method":"attach","cli_version":"0.0.1",)" + kCaps;

// Covers the object form and the array form of a body. Keys may come in another order and unknown
// ones are dropped, but a known key given twice is a fault. In the array form the place decides
// the field: caps [1,2,3] reads as cpu 1, gpu 2, memory 3, while two or four elements are refused.
TEST(DaemonBodies, SessionAndStatus) {
  // The percentages are read as u8 and not limited to 100: 0 and 255 pass, 256 and -1 are value
  // faults, and 10.0 is a type fault although it is a whole number. Members left out come back in
  // one of two ways: the two lists are written as [], while secret, keep_alives, keep_alive_ms and
  // tool_sandbox_refusal stay away from the output when null, false or absent. A new optional
  // member has to follow the second way, or bodies written without it would change.
  check({
      {kReq, kAttach + R"(,"workspace_dirs":["/w"],"endpoint_hosts":["a.b:443"]})",
       kAttach + R"(,"workspace_dirs":["/w"],"endpoint_hosts":["a.b:443"]})"},
      {kReq, kAttach + "}", kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[]})"},
      // The engine's secret, sent only to a daemon it started; written only when set.
      {kReq, kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[],"secret":"abc"})",
       kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[],"secret":"abc"})"},
      {kReq, kAttach + R"(,"secret":null})", kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[]})"},
      {kReq, R"({"method":"attach","cli_version":"0.0.1"})", "missing field `caps`"},
      {kReq, R"({"method":"attach"})", "missing field `cli_version`"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":{"cpu_pct":256,"gpu_pct":1,"memory_pct":1}})",
       "invalid value: integer `256`, expected u8 for field `cpu_pct`"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":{"cpu_pct":-1,"gpu_pct":1,"memory_pct":1}})",
       "invalid value: integer `-1`, expected u8"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":{"cpu_pct":10.0,"gpu_pct":1,"memory_pct":1}})",
       "invalid type: floating point `10.0`, expected u8"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":{"cpu_pct":0,"gpu_pct":255,"memory_pct":1}})",
       R"({"method":"attach","cli_version":"x","caps":{"cpu_pct":0,"gpu_pct":255,"memory_pct":1},)"
       R"("workspace_dirs":[],"endpoint_hosts":[]})"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":{"cpu_pct":1,"memory_pct":1}})", "missing field `gpu_pct`"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":[1,2,3]})",
       R"({"method":"attach","cli_version":"x","caps":{"cpu_pct":1,"gpu_pct":2,"memory_pct":3},)"
       R"("workspace_dirs":[],"endpoint_hosts":[]})"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":[1,2]})",
       "invalid length 2, expected struct ResourceCaps with 3 elements"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":[1,2,3,4]})",
       "invalid length 4, expected fewer elements in array"},
      {kReq, R"({"method":"attach","cli_version":"x","caps":null})", "invalid type: null, expected struct ResourceCaps"},
      // The array form of a body may leave attach's two lists off its end, and nothing else.
      {kReq, R"(["attach","0.0.1",[10,10,10]])", kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[]})"},
      {kReq, R"(["attach","0.0.1",[10,10,10],["/w"]])", kAttach + R"(,"workspace_dirs":["/w"],"endpoint_hosts":[]})"},
      {kReq, R"(["attach","0.0.1"])", "invalid length 2, expected struct variant ReqBody::Attach"},
      {kReq, R"(["classify"])", "invalid length 1, expected struct variant ReqBody::Classify"},
      {kReq, kAttach + R"(,"cli_version":"again"})", "duplicate field `cli_version`"},
      {kReq, kAttach + R"(,"later":{"deep":[1,{"x":null}]},"also":[[]]})",
       kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[]})"},
      // The added switch: a client that takes keep-alives says so; one of an earlier release says
      // nothing and reads as one that takes none.
      {kReq, kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[],"keep_alives":true})",
       kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[],"keep_alives":true})"},
      {kReq, kAttach + R"(,"keep_alives":false})", kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[]})"},
      {kReq, R"(["attach","0.0.1",[10,10,10],[],[],true])",
       kAttach + R"(,"workspace_dirs":[],"endpoint_hosts":[],"keep_alives":true})"},
      {kReq, kAttach + R"(,"keep_alives":1})", "invalid type: integer `1`, expected a boolean for field `keep_alives`"},
      {kReq, R"({"method":"detach","extra":1})", R"({"method":"detach"})"},
      {kReq, R"({"x":[],"method":"health"})", R"({"method":"health"})"},
      {kReq, R"({"method":"stats","y":{"z":2}})", R"({"method":"stats"})"},
      {kResp, R"({"kind":"attached","daemon_version":"0.0.1","should_update":1})",
       "invalid type: integer `1`, expected a boolean for field `should_update`"},
      {kResp, R"({"kind":"attached","daemon_version":"0.0.1","should_update":"true"})", "expected a boolean"},
      {kResp, R"({"should_update":true,"daemon_version":"9","kind":"attached"})",
       R"({"kind":"attached","daemon_version":"9","should_update":true})"},
      // The added member: the daemon's keep-alive period; a daemon of an earlier release states none.
      {kResp, R"({"kind":"attached","daemon_version":"0.0.1","should_update":false,"keep_alive_ms":15000})",
       R"({"kind":"attached","daemon_version":"0.0.1","should_update":false,"keep_alive_ms":15000})"},
      {kResp, R"({"kind":"attached","daemon_version":"0.0.1","should_update":false,"keep_alive_ms":null})",
       R"({"kind":"attached","daemon_version":"0.0.1","should_update":false})"},
      // The added member: why the daemon refuses its tool commands; written only when there is a why.
      {kResp, R"({"kind":"attached","daemon_version":"0.0.1","should_update":false,"tool_sandbox_refusal":"no"})",
       R"({"kind":"attached","daemon_version":"0.0.1","should_update":false,"tool_sandbox_refusal":"no"})"},
      {kResp, R"({"kind":"attached","daemon_version":"0.0.1","should_update":false,"tool_sandbox_refusal":null})",
       R"({"kind":"attached","daemon_version":"0.0.1","should_update":false})"},
      {kResp, R"({"kind":"attached","daemon_version":"0.0.1","should_update":false,"keep_alive_ms":-1})",
       "invalid value: integer `-1`, expected u64"},
      {kResp, R"({"kind":"keep_alive"})", R"({"kind":"keep_alive"})"},
      {kResp, R"({"kind":"keep_alive","x":[1]})", R"({"kind":"keep_alive"})"},
      {kResp, R"({"kind":"health","daemon_version":"0.0.1","uptime_secs":0})",
       R"({"kind":"health","daemon_version":"0.0.1","uptime_secs":0})"},
      {kResp, R"({"kind":"detached","x":1})", R"({"kind":"detached"})"},
      {kResp, R"({"kind":"error","message":""})", R"({"kind":"error","message":""})"},
      {kResp, R"({"kind":"error"})", "missing field `message`"},
  });
}

// The record's fields lie beside "kind" in the same object instead of under a key of their own, so
// a missing one is reported like a missing field of the reply itself.
TEST(DaemonBodies, StatsCarryTheirRecordInline) {
  const std::string caps = R"("caps":{"cpu_pct":10,"gpu_pct":10,"memory_pct":10})";
  // These three counters stay at zero in each row, and the text closes the object opened in the
  // lambda below.
  const std::string tail = R"(,"mem_used_bytes":0,"queue_depth":0,"evictions":0})";
  // The arguments are pasted in as JSON text, not as numbers, so a row can hold values that no C++
  // integer type here could carry.
  auto stats = [&](const std::string& clients, const std::string& models, const std::string& budget) {
    return R"({"kind":"stats","clients":)" + clients + R"(,"loaded_models":)" + models + "," + caps +
           R"(,"mem_budget_bytes":)" + budget + tail;
  };
  // Each count is tried at its limit and one above. 4294967296 still fits 64 bits, so for clients
  // it is an integer out of range. 18446744073709551616 fits no 64-bit integer and is read as
  // floating point, so the budget row gets a type fault instead. A loaded model may arrive as an
  // object in any key order, where an absent role becomes null, or as an array of hash, role and
  // rss_bytes.
  check({
      {kResp, stats("1", "[]", "0"), stats("1", "[]", "0")},
      {kResp, stats("4294967295", "[]", "18446744073709551615"), stats("4294967295", "[]", "18446744073709551615")},
      {kResp, stats("4294967296", "[]", "0"), "invalid value: integer `4294967296`, expected u32 for field `clients`"},
      {kResp, stats("1", "[]", "18446744073709551616"), "invalid type: floating point"},
      {kResp, stats("1", R"([{"hash":"a","rss_bytes":5},{"rss_bytes":6,"role":null,"hash":"b"},["c","chat",7]])", "0"),
       stats("1",
             R"([{"hash":"a","role":null,"rss_bytes":5},{"hash":"b","role":null,"rss_bytes":6},)"
             R"({"hash":"c","role":"chat","rss_bytes":7}])",
             "0")},
      {kResp, stats("1", R"([{"hash":"a"}])", "0"), "missing field `rss_bytes`"},
      {kResp, R"({"kind":"stats","clients":1})", "missing field `loaded_models`"},
  });
  // The table checks only the wire form; this reply is decoded once more to check its text
  // rendering.
  auto read = decode_response(R"({"id":1,"body":)" + stats("2", R"([{"hash":"a","rss_bytes":5}])", "3") + "}");
  ASSERT_TRUE(read);
  // The rendering shows the nesting that the wire form flattens: Stats wraps a DaemonStats. The
  // role that was left out appears as None.
  EXPECT_EQ(render_response(read->body),
            R"(Stats(DaemonStats { clients: 2, loaded_models: [LoadedModel { hash: "a", role: None, rss_bytes: 5 }], )"
            R"(caps: ResourceCaps { cpu_pct: 10, gpu_pct: 10, memory_pct: 10 }, mem_budget_bytes: 3, )"
            R"(mem_used_bytes: 0, queue_depth: 0, evictions: 0 }))");
}

// A model is named by a tagged object: "by" selects the variant, and then only that variant's
// field is required. With "by":"hash" a stray role is dropped, and an empty hash is accepted as it
// stands. The tag is matched by exact case, so "Role" is unknown.
TEST(DaemonBodies, ModelOperations) {
  // Shared by the infer rows, whose interest lies in the other fields; the rows about the spec
  // itself write it out.
  const std::string spec = R"("spec":{"by":"role","role":"chat"})";
  // Absent and null are not the same everywhere. In infer, system and grammar accept both and are
  // written as null, while format_json defaults to false when absent but refuses null. Integers
  // are accepted for f32 fields and come back with a fraction, so confidence 1 becomes 1.0. 0.1
  // must come back as 0.1 and not with the extra digits its f32 value has when widened to a
  // double. A null inside a vector is refused, but an empty vector is kept.
  check({
      {kReq, R"({"method":"infer",)" + spec + R"(,"messages":[]})",
       R"({"method":"infer",)" + spec + R"(,"system":null,"messages":[],"grammar":null,"format_json":false})"},
      {kReq, R"({"method":"infer",)" + spec + R"(,"messages":[],"format_json":null})",
       "invalid type: null, expected a boolean for field `format_json`"},
      {kReq, R"({"method":"infer",)" + spec + R"(,"system":null})", "missing field `messages`"},
      {kReq, R"({"method":"infer",)" + spec + R"(,"messages":[{"content":"hi","images":["x"],"role":"user"}]})",
       R"({"method":"infer",)" + spec +
           R"(,"system":null,"messages":[{"role":"user","content":"hi"}],"grammar":null,"format_json":false})"},
      {kReq, R"({"method":"infer","spec":{"role":"planner","by":"role"},"messages":[],"format_json":true})",
       R"({"method":"infer","spec":{"by":"role","role":"planner"},"system":null,"messages":[],"grammar":null,)"
       R"("format_json":true})"},
      {kReq, R"({"method":"load_model","spec":{"by":"hash"}})", "missing field `hash`"},
      {kReq, R"({"method":"load_model","spec":{"by":"Role","role":"x"}})",
       "unknown variant `Role`, expected `role` or `hash`"},
      {kReq, R"({"method":"load_model","spec":{"role":"x"}})", "missing field `by`"},
      {kReq, R"({"method":"load_model","spec":{"by":"hash","hash":"","role":"ignored"}})",
       R"({"method":"load_model","spec":{"by":"hash","hash":""}})"},
      {kReq, R"({"method":"unload_model","Spec":{"by":"hash","hash":"h"}})", "missing field `spec`"},
      {kReq, R"({"method":"embed","texts":["a"],"dim":4294967295})",
       R"({"method":"embed","texts":["a"],"dim":4294967295})"},
      {kReq, R"({"method":"embed","texts":["a"],"dim":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {kReq, R"({"method":"embed","texts":["a"],"dim":-1})", "invalid value: integer `-1`, expected u32"},
      {kReq, R"({"method":"embed","texts":["a"],"dim":768.0})", "invalid type: floating point `768.0`, expected u32"},
      {kReq, R"({"method":"embed","texts":null,"dim":1})", "invalid type: null, expected a sequence for field `texts`"},
      {kReq, R"({"method":"summarise","text":"t"})", R"({"method":"summarise","text":"t"})"},
      {kReq, R"({"method":"classify","digest":7})", "invalid type: integer `7`, expected a string for field `digest`"},
      {kResp, R"({"kind":"classified","category":"chat","confidence":1})",
       R"({"kind":"classified","category":"chat","confidence":1.0})"},
      {kResp, R"({"kind":"classified","category":"chat","confidence":null})", "invalid type: null, expected f32"},
      {kResp, R"({"kind":"classified","category":"chat","confidence":0.1})",
       R"({"kind":"classified","category":"chat","confidence":0.1})"},
      {kResp, R"({"kind":"embeddings","vectors":[[0.5,1,-2.25e-3,1e-7],[]]})",
       R"({"kind":"embeddings","vectors":[[0.5,1.0,-0.00225,1e-07],[]]})"},
      {kResp, R"({"kind":"embeddings","vectors":[[0.5,null]]})", "invalid type: null, expected f32"},
      {kResp, R"({"kind":"embeddings","vectors":null})", "expected a sequence for field `vectors`"},
      {kResp, R"({"kind":"model_loaded","hash":"h"})", R"({"kind":"model_loaded","hash":"h"})"},
      {kResp, R"({"kind":"model_unloaded","hash":"h"})", R"({"kind":"model_unloaded"})"},
      {kResp, R"({"kind":"infer_done","text":"x"})", R"({"kind":"infer_done"})"},
      {kResp, R"({"kind":"summary","text":"s"})", R"({"kind":"summary","text":"s"})"},
  });
}

// Most of these rows separate values that look alike but must not be merged: absent from null,
// null from an empty list, and a pair from a list of another length. Replies and requests without
// fields of their own ignore whatever else is sent, as unsubscribe_hitl does with machine_id.
TEST(DaemonBodies, WorkspaceSchedulerApprovalAndEgress) {
  // Ends after the comma that follows url, so each row goes on with its own headers, body and
  // stream and closes the object.
  const std::string egress = R"({"method":"egress_http","provider":"cloud","http_method":"GET","url":"u",)";
  // In exec, args takes any JSON value: null is a value and is kept, while leaving the key out is
  // a fault. Credentials and headers are pairs of exactly two strings, and a repeated header name
  // keeps both entries in their order. An egress body is a list of byte values from 0 to 255; when
  // absent it is written as null, but [] stays [], so no body and an empty body remain distinct.
  // Status is a u16, with 65535 accepted and 65536 refused. Spaces inside the list are not kept.
  check({
      {kReq, R"({"method":"open_workspace","cwd":"/w","trusted":false})",
       R"({"method":"open_workspace","cwd":"/w","trusted":false,"grants":[]})"},
      {kReq, R"({"method":"open_workspace","cwd":"/w","trusted":null})", "invalid type: null, expected a boolean"},
      {kReq, R"({"method":"open_workspace","cwd":"/w"})", "missing field `trusted`"},
      {kReq, R"({"method":"open_workspace","cwd":"/w","trusted":true,"grants":null})", "expected a sequence"},
      {kReq, R"({"method":"close_workspace","WORKSPACE_ID":"ws_1"})", "missing field `workspace_id`"},
      {kReq, R"({"method":"exec","workspace_id":"w","tool":"t","args":null})",
       R"({"method":"exec","workspace_id":"w","tool":"t","args":null})"},
      {kReq, R"({"method":"exec","workspace_id":"w","tool":"t","args":[1,"a",{"b":true}]})",
       R"({"method":"exec","workspace_id":"w","tool":"t","args":[1,"a",{"b":true}]})"},
      {kReq, R"({"method":"exec","workspace_id":"w","tool":"t"})", "missing field `args`"},
      {kReq, R"({"method":"claim_schedulers","config_id":"c","claimant":"e"})",
       R"({"method":"claim_schedulers","config_id":"c","claimant":"e"})"},
      {kReq, R"({"method":"release_schedulers","claimant":"e"})", "missing field `config_id`"},
      {kReq, R"({"method":"subscribe_hitl","machine_id":"m"})",
       R"({"method":"subscribe_hitl","machine_id":"m","credential":null})"},
      {kReq, R"({"method":"subscribe_hitl","machine_id":"m","credential":null})",
       R"({"method":"subscribe_hitl","machine_id":"m","credential":null})"},
      {kReq, R"({"method":"subscribe_hitl","machine_id":"m","credential":["A","b"]})",
       R"({"method":"subscribe_hitl","machine_id":"m","credential":["A","b"]})"},
      {kReq, R"({"method":"subscribe_hitl","machine_id":"m","credential":["A"]})", "invalid length 1"},
      {kReq, R"({"method":"subscribe_hitl","machine_id":"m","credential":["A","b","c"]})", "invalid length 3"},
      {kReq, R"({"method":"subscribe_hitl","machine_id":"m","credential":{"A":"b"}})", "invalid type: map"},
      {kReq, R"({"method":"unsubscribe_hitl","machine_id":"m"})", R"({"method":"unsubscribe_hitl"})"},
      {kReq, egress + R"("headers":[],"stream":false})", egress + R"("headers":[],"body":null,"stream":false})"},
      {kReq, R"({"method":"egress_http","provider":"Cloud","http_method":"GET","url":"u","headers":[],"stream":true})",
       "unknown variant `Cloud`, expected one of `cloud`, `relay`, `ollama`"},
      {kReq, R"({"method":"egress_http","provider":"ollama","http_method":"GET","url":"u","headers":[],"stream":true})",
       R"({"method":"egress_http","provider":"ollama","http_method":"GET","url":"u","headers":[],"body":null,)"
       R"("stream":true})"},
      {kReq, egress + R"("stream":false})", "missing field `headers`"},
      {kReq, egress + R"("headers":[["Accept"]],"stream":false})", "invalid length 1"},
      {kReq, egress + R"("headers":[["A","1"],["A","2"]],"body":[],"stream":false})",
       egress + R"("headers":[["A","1"],["A","2"]],"body":[],"stream":false})"},
      {kReq, egress + R"("headers":[],"body":[0,255,10],"stream":true})",
       egress + R"("headers":[],"body":[0,255,10],"stream":true})"},
      {kReq, egress + R"("headers":[],"body":[256],"stream":true})", "invalid value: integer `256`, expected u8"},
      {kReq, egress + R"("headers":[],"body":[-1],"stream":true})", "invalid value: integer `-1`, expected u8"},
      {kReq, egress + R"("headers":[],"body":[01],"stream":true})", "invalid number"},
      {kReq, egress + R"("headers":[],"body":[1.0],"stream":true})", "invalid type: floating point `1.0`"},
      {kReq, egress + R"("headers":[],"body":[" 1"],"stream":true})", "invalid type: string"},
      {kReq, egress + R"("headers":[],"stream":null})", "invalid type: null, expected a boolean"},
      {kResp, R"({"kind":"egress_done","status":65535})", R"({"kind":"egress_done","status":65535,"body":null})"},
      {kResp, R"({"kind":"egress_done","status":65536})", "invalid value: integer `65536`, expected u16"},
      {kResp, R"({"kind":"egress_done","status":200.0})", "invalid type: floating point `200.0`, expected u16"},
      {kResp, R"({"kind":"egress_done","status":404,"body":[ 110 , 111 ]})",
       R"({"kind":"egress_done","status":404,"body":[110,111]})"},
      {kResp, R"({"kind":"egress_chunk","bytes":null})", "invalid type: null, expected a sequence for field `bytes`"},
      {kResp, R"({"kind":"scheduler_claim","granted":false,"owner":"other"})",
       R"({"kind":"scheduler_claim","granted":false,"owner":"other"})"},
      {kResp, R"({"kind":"scheduler_claim","granted":null,"owner":"o"})", "invalid type: null, expected a boolean"},
      {kResp, R"({"kind":"hitl_decision","approval_id":"a","decision":"approved"})",
       R"({"kind":"hitl_decision","approval_id":"a","decision":"approved","note":null})"},
      {kResp, R"({"kind":"hitl_subscribed","x":1})", R"({"kind":"hitl_subscribed"})"},
      {kResp, R"({"kind":"workspace_closed"})", R"({"kind":"workspace_closed"})"},
      {kResp, R"({"kind":"schedulers_released"})", R"({"kind":"schedulers_released"})"},
  });
}

// Checks the text form of replies, which is separate from the JSON form: type names replace the
// "kind" tag, optional values show as Some(...) or None, and replies without fields are a bare
// name.
TEST(DaemonBodies, EveryReplyRendersTyped) {
  struct Case {
    RespBody body;
    std::string rendering;
  };
  // Strings are quoted and escaped, so the line break in the note shows as a backslash and n, and
  // the rendering stays on one line. Bytes are shown as numbers, "ab" giving [97, 98], and a whole
  // float keeps its fraction, 1.0. The values are given by position, so a new member placed in the
  // middle of a reply would shift them; the Attached rows leave out the last member, which then
  // shows as None.
  const Case cases[] = {
      {HealthReply{"0.0.1", 5}, R"(Health { daemon_version: "0.0.1", uptime_secs: 5 })"},
      {EmbeddingsReply{{{0.5f, 1.0f}, {}}}, "Embeddings { vectors: [[0.5, 1.0], []] }"},
      {SchedulerClaimReply{true, "me"}, R"(SchedulerClaim { granted: true, owner: "me" })"},
      {HitlDecisionReply{"a", "denied", "no\n"}, R"(HitlDecision { approval_id: "a", decision: "denied", note: Some("no\n") })"},
      {HitlDecisionReply{"a", "ok", std::nullopt}, R"(HitlDecision { approval_id: "a", decision: "ok", note: None })"},
      {EgressDoneReply{200, std::nullopt}, "EgressDone { status: 200, body: None }"},
      {EgressChunkReply{"ab"}, "EgressChunk { bytes: [97, 98] }"},
      {WorkspaceClosedReply{}, "WorkspaceClosed"},
      {ModelLoadedReply{"h"}, R"(ModelLoaded { hash: "h" })"},
      {AttachedReply{"0.0.1", false, 2000}, R"(Attached { daemon_version: "0.0.1", should_update: false, keep_alive_ms: Some(2000), tool_sandbox_refusal: None })"},
      {AttachedReply{"0.0.1", true, std::nullopt}, R"(Attached { daemon_version: "0.0.1", should_update: true, keep_alive_ms: None, tool_sandbox_refusal: None })"},
      {KeepAliveReply{}, "KeepAlive"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_response(c.body), c.rendering);
}

}  // namespace
}  // namespace corvane::daemon
