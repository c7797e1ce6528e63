#pragma once
// Internal to daemon/protocol: the wire form of the records that requests and responses share
// (`ResourceCaps`, `ModelSpec`, `WireMessage`), and the envelope and tagged-body machinery
// both directions use. Callers outside the protocol's own files include daemon/protocol.h.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "daemon/frame.h"
#include "daemon/request_bodies.h"
#include "daemon/wire_reader.h"
#include "daemon/wire_writer.h"

namespace corvane::daemon::wire {

bool read_caps(WireReader& reader, ResourceCaps& caps);
void write_caps(WireWriter& writer, const ResourceCaps& caps);
bool read_model_spec(WireReader& reader, ModelSpec& spec);
void write_model_spec(WireWriter& writer, const ModelSpec& spec);
bool read_wire_message(WireReader& reader, WireMessage& message);
void write_wire_message(WireWriter& writer, const WireMessage& message);

// The variant of `Variant` at `index` (which must be below its size), default-constructed.
template <typename Variant, std::size_t... I>
Variant make_alternative(std::size_t index, std::index_sequence<I...>) {
  Variant out;
  ((index == I ? (out.template emplace<I>(), 0) : 0), ...);
  return out;
}
template <typename Variant>
Variant make_alternative(std::size_t index) {
  return make_alternative<Variant>(index, std::make_index_sequence<std::variant_size_v<Variant>>());
}

// A variant without fields of its own: whatever else its body holds is skipped.
inline bool read_unit(WireReader& reader, const TaggedRecord& tagged, std::string_view tag_key) {
  static constexpr json::RecordShape kUnit{"unit variant", {}, 0};
  FieldMask seen = 0;
  return reader.read_tagged_fields(tagged, tag_key, kUnit, seen, [](std::size_t) { return true; });
}

// The fields of `shape` read from where the tag left the reader, then `required` checked.
template <typename ReadField>
bool read_body_fields(WireReader& reader, const TaggedRecord& tagged, std::string_view tag_key,
                      const json::RecordShape& shape, FieldMask required, ReadField read_field) {
  FieldMask seen = 0;
  return reader.read_tagged_fields(tagged, tag_key, shape, seen, read_field) && reader.require(shape, seen, required);
}

// A body whose one field is the required string `name`.
inline bool read_one_string(WireReader& reader, const TaggedRecord& tagged, std::string_view tag_key,
                            std::string& value, std::string_view name, std::string_view expected) {
  const std::string_view fields[] = {name};
  const json::RecordShape shape{expected, fields, 1};
  return read_body_fields(reader, tagged, tag_key, shape, 0b1,
                          [&](std::size_t) { return reader.read_string(value, name); });
}

// Reads a tagged body: the tag picks the alternative, then `read_fields(alternative)` reads
// its fields from where the tag left the reader.
template <typename Variant, typename ReadFields>
bool read_tagged_body(WireReader& reader, std::string_view expected, std::string_view tag_key,
                      std::span<const std::string_view> names, Variant& body, ReadFields read_fields) {
  TaggedRecord tagged;
  if (!reader.open_tagged(expected, tag_key, names, tagged)) return false;
  body = make_alternative<Variant>(tagged.variant);
  return std::visit([&](auto& alternative) { return read_fields(tagged, alternative); }, body);
}

// Writes a tagged body: the tag, then what `write_fields` writes for the alternative.
template <typename Variant, typename FieldWriter, std::size_t N>
auto tagged_body_writer(std::string_view tag_key, const std::array<std::string_view, N>& names, const Variant& body) {
  return [tag_key, &names, &body](WireWriter& writer) {
    writer.begin_object();
    writer.key(tag_key);
    writer.string(names[body.index()]);
    std::visit(FieldWriter{writer}, body);
    writer.end_object();
  };
}

// {"id":…,"body":…} (or [id, body]), then only white space.
template <typename Envelope, typename ReadBody>
Result<Envelope> decode_envelope(std::string_view payload, std::string_view expected, ReadBody read_body) {
  static constexpr std::string_view kFields[] = {"id", "body"};
  const json::RecordShape shape{expected, kFields, 2};
  WireReader reader(payload);
  Envelope envelope;
  FieldMask seen = 0;
  bool read = reader.read_record(shape, seen,
                                 [&](std::size_t field) {
                                   return field == 0 ? reader.read_uint(envelope.id, "u64", "id")
                                                     : read_body(reader, envelope.body);
                                 }) &&
              reader.require(shape, seen, 0b11) && reader.finish();
  if (!read) return fail(reader.failure());
  return envelope;
}

// Writes {"id":…,"body":{tag first, then the fields}} after `prefix` reserved bytes.
template <typename WriteBody>
std::string encode_envelope(std::size_t prefix, std::uint64_t id, WriteBody write_body) {
  std::string out(prefix, '\0');
  out.reserve(128);
  WireWriter writer(out);
  writer.begin_object();
  writer.key("id");
  writer.unsigned_int(id);
  writer.key("body");
  write_body(writer);
  writer.end_object();
  return out;
}

template <typename WriteBody>
Result<std::string> framed_envelope(std::uint64_t id, WriteBody write_body) {
  std::string frame = encode_envelope(kFramePrefix, id, write_body);
  if (auto sealed = seal_frame(frame); !sealed) return fail(sealed.error());
  return frame;
}

}  // namespace corvane::daemon::wire
