/*
 * Brings the values of a run into a form that does not depend on where or on which day it was
 * made, so that runs can be compared. Flatten turns nested packs into a single level of dotted
 * names and passes each string through Normaliser::Text, which replaces the folder and the date.
 * RecordKey then looks up names of that dotted form, so it needs fields that are already flat. The
 * remaining functions name channels, recognise a timing message and format times and lines.
 */
#include "run_format.h"

#include <cstdio>
#include <cstring>

namespace mdhost {

namespace {

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would match at every position without end, hence the
// early return.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t at = 0;
    while ((at = text->find(from, at)) != std::string::npos) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Replaces `date` where it stands as a whole number (no digit before or after it).
void ReplaceDate(std::string* text, const std::string& date, const std::string& to) {
    if (date.empty() || date == to) return;
    size_t at = 0;
    while ((at = text->find(date, at)) != std::string::npos) {
        size_t after = at + date.size();
        // The date 20240105 is replaced in "x20240105.log" but not in "120240105", where it is
        // part of a longer number.
        bool whole = (at == 0 || !IsDigit((*text)[at - 1])) &&
                     (after >= text->size() || !IsDigit((*text)[after]));
        if (whole) {
            text->replace(at, date.size(), to);
            at += to.size();
        } else {
            at = after;
        }
    }
}

bool IsPackJson(const json& value) {
    return value.is_object() && value.contains("fields") && value.contains("rows");
}

}  // namespace

// The folder is replaced before the date: a folder name containing today's date would no longer
// match once that date had been rewritten.
std::string Normaliser::Text(const std::string& text) const {
    std::string out = text;
    if (!dir.empty()) {
        // Trailing separators are dropped so that "/tmp/r" and "/tmp/r/" act alike; either way
        // "/tmp/r/x" becomes "$DIR/x".
        std::string bare = dir;
        while (!bare.empty() && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
        ReplaceAll(&out, bare + "/", "$DIR/");
        ReplaceAll(&out, bare + "\\", "$DIR/");
    }
    ReplaceDate(&out, today, recordedDate);
    return out;
}

// With prefix "8", a single row gives names like "8.name"; two rows give "8[1].name" and
// "8[2].name", plus "8.@rows" = 2. With no rows only "8.@fields" and "8.@rows" = 0 are written.
void Flatten(const std::string& prefix, const json& value, const Normaliser& norm, json* out) {
    if (IsPackJson(value)) {
        // Describes the columns as name:type:width:scale joined by commas, so a changed layout
        // shows even if the values agree.
        std::string layout;
        for (const json& field : value["fields"]) {
            if (!layout.empty()) layout += ',';
            layout += field.value("name", "") + ":" + field.value("type", "") + ":" +
                      std::to_string(field.value("width", 0)) + ":" +
                      std::to_string(field.value("scale", 0));
        }
        (*out)[prefix + ".@fields"] = layout;
        const json& rows = value["rows"];
        if (rows.size() != 1) (*out)[prefix + ".@rows"] = rows.size();
        for (size_t i = 0; i < rows.size(); ++i) {
            std::string rowPrefix =
                rows.size() == 1 ? prefix : prefix + "[" + std::to_string(i + 1) + "]";
            for (const json& field : value["fields"]) {
                std::string name = field.value("name", "");
                const json& row = rows[i];
                // A declared field missing from the row is written as null, so its name still
                // appears. A field that is itself a pack is flattened in turn.
                Flatten(rowPrefix + "." + name, row.contains(name) ? row[name] : json(), norm, out);
            }
        }
        return;
    }
    if (value.is_string()) {
        (*out)[prefix] = norm.Text(value.get<std::string>());
    } else {
        (*out)[prefix] = value;
    }
}

// Joins the fields that are present in this fixed order, such as "1/600000"; absent ones leave no
// empty part, and with none present the key is empty.
std::string RecordKey(const json& fields) {
    static const char* const kIdFields[] = {"8.action_in", "8.stock_code", "54.stock_code",
                                            "8.spread_type"};
    std::string key;
    for (const char* name : kIdFields) {
        auto it = fields.find(name);
        if (it == fields.end()) continue;
        std::string value = it->is_string() ? it->get<std::string>() : it->dump();
        if (!key.empty()) key += '/';
        key += value;
    }
    return key;
}

std::string ChannelOf(int kind) {
    switch (kind) {
        case 0:
            return "stream";
        case 1:
            return "ref";
        case 2:
            return "udp";
        default:
            return "kind" + std::to_string(kind);
    }
}

// Both pieces must occur in this order; the text between them may vary.
bool IsWallClockText(const std::string& text) {
    const char* every = strstr(text.c_str(), "Every ");
    return every != nullptr && strstr(every, " udp successfully number:") != nullptr;
}

// 37230045 gives "10:20:30.045"; negative times are shown as zero.
std::string ClockText(long long ms) {
    if (ms < 0) ms = 0;
    char text[32];
    snprintf(text, sizeof(text), "%02lld:%02lld:%02lld.%03lld", ms / 3600000 % 100, ms / 60000 % 60,
             ms / 1000 % 60, ms % 1000);
    return text;
}

// Without indentation the JSON stays on one line. Invalid UTF-8 is written as the replacement
// character, where the default handler would throw.
std::string RunLine(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace mdhost
