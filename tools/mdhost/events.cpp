/*
 * Turns what passes between host and plugin (call results, data messages, logs, replies, property
 * buffers) into JSON events, which EventLine writes as single lines. Message, log and property
 * texts are converted from GBK to UTF-8. Raw bytes that decode as a pack become nested JSON
 * through RawToJsonAt and PackToJsonAt, which call each other with a growing depth; other bytes
 * become a string. A data message that cannot be decoded still gives an event, with the reason in
 * it.
 */
#include "events.h"

#include <cstring>

#include "host/api/pluginapi.h"
#include "tools/common/platform.h"

namespace mdhost {

namespace {

// Nested packs deeper than this are shown as strings: a malformed message must not make
// the decoder recurse without end.
const int kMaxNesting = 8;

json RawToJsonAt(const std::string& bytes, int depth);

json PackToJsonAt(const msgbus::Pack& pack, int depth) {
    json fields = json::array();
    for (const msgbus::FieldDef& field : pack.fields) {
        // The type is a char, which json would store as a number; the one-letter string keeps it
        // readable.
        fields.push_back({{"name", mdtools::GbkToUtf8(field.name)},
                          {"type", std::string(1, field.type)},
                          {"width", field.width},
                          {"scale", field.scale}});
    }
    json rows = json::array();
    for (const std::vector<msgbus::Value>& values : pack.rows) {
        json row = json::object();
        // Stops at the shorter of the two lists, so a row with 3 values under 5 fields gives 3
        // members and nothing is read past its end.
        for (size_t i = 0; i < pack.fields.size() && i < values.size(); ++i) {
            const msgbus::FieldDef& field = pack.fields[i];
            const msgbus::Value& value = values[i];
            std::string name = mdtools::GbkToUtf8(field.name);
            switch (field.type) {
                case 'I':
                    row[name] = value.integer;
                    break;
                case 'R':
                    row[name] = RawToJsonAt(value.text, depth + 1);
                    break;
                default:
                    row[name] = mdtools::GbkToUtf8(value.text);
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    return {{"fields", std::move(fields)}, {"rows", std::move(rows)}};
}

json RawToJsonAt(const std::string& bytes, int depth) {
    // Depths 0 to 7 are decoded; at depth 8 the bytes stay a string. Bytes that only look like a
    // pack and fail in DecodePack also fall through to the string.
    if (depth < kMaxNesting && msgbus::LooksLikePack(bytes.data(), bytes.size())) {
        msgbus::Pack pack;
        std::string error;
        if (msgbus::DecodePack(bytes.data(), bytes.size(), &pack, &error))
            return PackToJsonAt(pack, depth);
    }
    return mdtools::GbkToUtf8(bytes);
}

}  // namespace

json PackToJson(const msgbus::Pack& pack) {
    return PackToJsonAt(pack, 0);
}

json RawToJson(const std::string& bytes) {
    return RawToJsonAt(bytes, 0);
}

json CallEvent(const std::string& fn, const json& result) {
    return {{"event", "call"}, {"fn", fn}, {"result", result}};
}

json DataEvent(int kind, const char* data, int length) {
    json event = {{"event", "data"}, {"kind", kind}};
    msgbus::Message message;
    std::string error;
    // Null data and a zero or negative length all become size 0, which skips DecodeMessage and
    // avoids turning a negative length into a huge size_t. The event still shows the length as it
    // was passed.
    size_t size = data != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
    if (size == 0 || !msgbus::DecodeMessage(data, size, &message, &error)) {
        event["function"] = nullptr;
        event["items"] = nullptr;
        event["length"] = length;
        event["error"] = size == 0 ? std::string("no bytes") : error;
        return event;
    }
    event["function"] = message.functionNo;
    json items = json::object();
    for (const msgbus::Item& item : message.items) {
        std::string tag = std::to_string(item.tag);
        if (item.raw)
            items[tag] = RawToJson(item.bytes);
        else
            items[tag] = item.integer;
    }
    event["items"] = std::move(items);
    return event;
}

json LogEvent(const char* text, int level, int third) {
    std::string gbk = text != nullptr ? std::string(text) : std::string();
    return {
        {"event", "log"}, {"level", level}, {"text", mdtools::GbkToUtf8(gbk)}, {"third", third}};
}

json ReplyEvent(int function, int version, const char* reply, int length) {
    json event = {{"event", "reply"}, {"function", function}, {"version", version}};
    // A missing reply is kept apart from an empty one: null gives null for both members, while a
    // pointer with length 0 or less keeps that length and reads no bytes.
    if (reply == nullptr) {
        event["length"] = nullptr;
        event["reply"] = nullptr;
        return event;
    }
    event["length"] = length;
    std::string bytes(reply, length > 0 ? static_cast<size_t>(length) : 0);
    event["reply"] = RawToJson(bytes);
    return event;
}

std::string BoundedText(const char* buffer, size_t size) {
    // A buffer filled to its last byte has no terminator, so the search must stop at size.
    size_t length = strnlen(buffer, size);
    return mdtools::GbkToUtf8(std::string(buffer, length));
}

json PropertyEvent(int result, const PropertyBuffers& b) {
    json event = {{"event", "property"},
                  {"result", result},
                  {"name", BoundedText(b.name, sizeof(b.name))},
                  {"file", BoundedText(b.file, sizeof(b.file))},
                  {"version", BoundedText(b.version, sizeof(b.version))},
                  {"exchange", BoundedText(b.exchange, sizeof(b.exchange))},
                  {"functions", BoundedText(b.functions, sizeof(b.functions))},
                  {"section", BoundedText(b.section, sizeof(b.section))}};
    json table = json::array();
    for (int i = 0; i < kPropertyRecordCount; ++i) {
        // The table is one flat block: record i starts at i * kPropertyRecordSize and holds key,
        // description and pattern one behind the other. Empty records are listed too, so positions
        // are kept.
        const char* record = b.table + static_cast<size_t>(i) * kPropertyRecordSize;
        table.push_back(
            {{"key", BoundedText(record, kPropertyKeySize)},
             {"description", BoundedText(record + kPropertyKeySize, kPropertyDescriptionSize)},
             {"pattern", BoundedText(record + kPropertyKeySize + kPropertyDescriptionSize,
                                     kPropertyPatternSize)}});
    }
    event["table"] = std::move(table);
    return event;
}

std::string EventLine(const json& event) {
    // Indent -1 keeps the event on one line, and the replace handler swaps invalid UTF-8 for a
    // replacement character where dump would otherwise throw.
    return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace mdhost
