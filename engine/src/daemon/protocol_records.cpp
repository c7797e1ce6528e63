#include "daemon/protocol_records.h"

namespace corvane::daemon::wire {

namespace {

constexpr std::string_view kCapsFields[] = {"cpu_pct", "gpu_pct", "memory_pct"};
constexpr std::string_view kMessageFields[] = {"role", "content"};
constexpr std::string_view kSpecKinds[] = {"role", "hash"};

}  // namespace

bool read_caps(WireReader& reader, ResourceCaps& caps) {
  static constexpr json::RecordShape kShape{"struct ResourceCaps", kCapsFields, 3};
  std::uint8_t* fields[] = {&caps.cpu_pct, &caps.gpu_pct, &caps.memory_pct};
  FieldMask seen = 0;
  return reader.read_record(kShape, seen,
                            [&](std::size_t i) { return reader.read_uint(*fields[i], "u8", kCapsFields[i]); }) &&
         reader.require(kShape, seen, 0b111);
}

void write_caps(WireWriter& writer, const ResourceCaps& caps) {
  writer.begin_object();
  writer.key("cpu_pct");
  writer.unsigned_int(caps.cpu_pct);
  writer.key("gpu_pct");
  writer.unsigned_int(caps.gpu_pct);
  writer.key("memory_pct");
  writer.unsigned_int(caps.memory_pct);
  writer.end_object();
}

// {"by": "role", "role": …} or {"by": "hash", "hash": …}: the variant's one field bears the
// tag's own name, and a key of the other variant is skipped like any unknown key.
bool read_model_spec(WireReader& reader, ModelSpec& spec) {
  TaggedRecord tagged;
  if (!reader.open_tagged("internally tagged enum ModelSpec", "by", kSpecKinds, tagged)) return false;
  spec.by = tagged.variant == 0 ? ModelSpec::By::Role : ModelSpec::By::Hash;
  const std::string_view field[] = {kSpecKinds[tagged.variant]};
  const json::RecordShape shape{tagged.variant == 0 ? "struct variant ModelSpec::Role" : "struct variant ModelSpec::Hash",
                          field, 1};
  FieldMask seen = 0;
  return reader.read_tagged_fields(tagged, "by", shape, seen,
                                   [&](std::size_t) { return reader.read_string(spec.value, field[0]); }) &&
         reader.require(shape, seen, 0b1);
}

void write_model_spec(WireWriter& writer, const ModelSpec& spec) {
  std::string_view kind = kSpecKinds[spec.by == ModelSpec::By::Role ? 0 : 1];
  writer.begin_object();
  writer.key("by");
  writer.string(kind);
  writer.key(kind);
  writer.string(spec.value);
  writer.end_object();
}

bool read_wire_message(WireReader& reader, WireMessage& message) {
  static constexpr json::RecordShape kShape{"struct WireMessage", kMessageFields, 2};
  FieldMask seen = 0;
  return reader.read_record(kShape, seen,
                            [&](std::size_t i) {
                              return reader.read_string(i == 0 ? message.role : message.content, kMessageFields[i]);
                            }) &&
         reader.require(kShape, seen, 0b11);
}

void write_wire_message(WireWriter& writer, const WireMessage& message) {
  writer.begin_object();
  writer.key("role");
  writer.string(message.role);
  writer.key("content");
  writer.string(message.content);
  writer.end_object();
}

}  // namespace corvane::daemon::wire
