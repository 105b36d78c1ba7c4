/*
 * Turns events into output lines and running totals. Emit takes the mutex and lets Learn update
 * the counts and lookup maps before the output mode picks a JSON line, a readable line from
 * HumanLine, or, under the live table, just the closing summary. For the table a second thread
 * calls DrawTable, which reads the maps that Learn fills, so both sides share the one mutex.
 * Summary copies the counts under the same lock.
 */
#include "printer.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "explain.h"
#include "tools/common/messages_guide.h"

namespace mdhost {

namespace {

// HumanLine passes -1 for an event without a kind, so an unknown number still has to give a
// printable word.
const char* KindName(int kind) {
    switch (kind) {
        case 0:
            return "stream";
        case 1:
            return "ref";
        case 2:
            return "udp";
        default:
            return "kind?";
    }
}

// A row value as text: strings as they are, numbers in decimal, nested packs by size.
std::string ValueText(const json& value) {
    // Strings come first because dump would put them in quotes; fractions, booleans, arrays and
    // other objects fall through to it.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    // A nested pack of three rows becomes "[3 rows]" instead of its whole content.
    if (value.is_object() && value.contains("rows"))
        return "[" + std::to_string(value["rows"].size()) + " rows]";
    if (value.is_null()) return "null";
    // The replace handler matters: with the default one, dump throws on a nested string that is
    // not valid UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing field and an empty one both give "", so callers need no check of their own; a field
// that is present but null gives "null".
std::string Field(const json& row, const char* name) {
    if (!row.is_object() || !row.contains(name)) return std::string();
    return ValueText(row[name]);
}

// "a=1 b=2" over a row, in field order.
std::string RowText(const json& pack, const json& row) {
    std::ostringstream line;
    bool first = true;
    // The pack must have "fields", since reading a missing key of a const json object is
    // undefined; both callers test IsPack first.
    for (const json& field : pack["fields"]) {
        std::string name = field["name"].get<std::string>();
        if (!first) line << ' ';
        first = false;
        line << name << '=' << (row.contains(name) ? ValueText(row[name]) : std::string());
    }
    return line.str();
}

// Text after the number is ignored, so "12.5 x" gives 12.5. On false, *out is left untouched.
bool ParseNumber(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double value = strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    *out = value;
    return true;
}

// "+1.200 (+0.34%)" from a last price and a previous close; "" when either is no number.
std::string ChangeText(const std::string& last, const std::string& close) {
    double l = 0, c = 0;
    if (!ParseNumber(last, &l) || !ParseNumber(close, &c)) return std::string();
    char text[64];
    // The close is the divisor, so a close of zero gives the difference alone. With last 351.2 and
    // close 350 the difference is 1.2 and 1.2 * 100 / 350 is 0.34, giving "+1.200 (+0.34%)".
    if (c != 0)
        snprintf(text, sizeof(text), "%+.3f (%+.2f%%)", l - c, (l - c) * 100.0 / c);
    else
        snprintf(text, sizeof(text), "%+.3f", l - c);
    return text;
}

// Readers of "fields" and "rows" depend on this test, because a const lookup of an absent key is
// not allowed.
bool IsPack(const json& value) {
    return value.is_object() && value.contains("fields") && value.contains("rows");
}

// Pads (or cuts) UTF-8 text to a number of terminal columns; a CJK character takes two.
std::string Column(const std::string& text, size_t width) {
    std::string out;
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the character, so the text must be valid UTF-8 and i
        // must stand at the start of a character.
        size_t bytes = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Width is judged by length alone: a character of three or four bytes counts as two
        // columns.
        size_t wide = bytes >= 3 ? 2 : 1;
        // A character that would cross the edge is left out whole. Three CJK characters in a width
        // of 5 give two characters, 4 columns, and one space of padding.
        if (columns + wide > width) break;
        out.append(text, i, bytes);
        columns += wide;
        i += bytes;
    }
    // The check in the loop keeps columns at or below width, so this subtraction cannot wrap. A
    // text that fills the width gets no space after it.
    out.append(width - columns, ' ');
    return out;
}

}  // namespace

Printer::Printer(OutputMode mode, FILE* out) : m_mode(mode), m_out(out) {}

// Destroying a std::thread that is still joinable ends the process, and the redraw thread uses the
// members, so it has to be joined first.
Printer::~Printer() {
    StopWatch();
}

// Both callers hold the mutex, which keeps lines from different threads whole. Writing by size
// lets a zero byte inside the line through.
void Printer::WriteLine(const std::string& line) {
    fwrite(line.data(), 1, line.size(), m_out);
    fputc('\n', m_out);
    fflush(m_out);
}

void Printer::Emit(const json& event, const std::string& human, bool showHuman) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Learning comes before the mode is looked at, so events that are hidden or repeated still
    // count.
    Learn(event);
    switch (m_mode) {
        case OutputMode::kJson:
            WriteLine(EventLine(event));
            break;
        case OutputMode::kHuman:
            // IsRepeat also records the event as shown, so it is asked last: an event hidden by
            // showHuman must not become the one later events are compared with.
            if (showHuman && !IsRepeat(event)) WriteLine(human.empty() ? HumanLine(event) : human);
            break;
        case OutputMode::kWatch:
            // The table shows the rest; the closing summary stays below it.
            if (event.value("event", "") == "summary") WriteLine(HumanLine(event));
            break;
    }
}

void Printer::Note(const std::string& text) {
    // The mode is set by the constructor alone, so it can be read before taking the lock.
    if (m_mode != OutputMode::kHuman) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLine(text);
}

// Called with the mutex held.
bool Printer::IsRepeat(const json& event) {
    if (!m_changesOnly) return false;
    const std::string type = event.value("event", "");
    if (type == "log") {
        // The level is part of the key, so the same text at another level is shown once more.
        std::string key = std::to_string(event.value("level", -1)) + " " + event.value("text", "");
        if (m_logsShown.count(key) != 0) return true;
        m_logsShown[key] = true;
        return false;
    }
    // An undecodable message has no items object and is shown each time.
    if (type != "data" || !event["items"].is_object()) return false;
    std::string code;
    const json& items = event["items"];
    // A message is known by its code (a spread table by its type).
    if (items.contains("8") && IsPack(items["8"]) && !items["8"]["rows"].empty())
        code = Field(items["8"]["rows"][0], "stock_code") + "/" +
               Field(items["8"]["rows"][0], "spread_type");
    else if (items.contains("54") && IsPack(items["54"]) && !items["54"]["rows"].empty())
        code = Field(items["54"]["rows"][0], "stock_code");
    std::string key =
        std::to_string(event.value("kind", -1)) + "/" + EventLine(event["function"]) + "/" + code;
    // The whole items are compared, so a change in one field is enough. Just the last value is
    // kept: A, A, B, A is shown as A, B, A.
    std::string value = EventLine(items);
    auto last = m_lastShown.find(key);
    if (last != m_lastShown.end() && last->second == value) return true;
    m_lastShown[key] = value;
    return false;
}

// Counts the event and keeps what the readable output and the table need.
void Printer::Learn(const json& event) {
    // Called by Emit with the mutex held, since the redraw thread reads these maps.
    const std::string type = event.value("event", "");
    if (type == "call") {
        ++m_calls[event.value("fn", "")];
    } else if (type == "log") {
        ++m_logs[event.value("level", -1)];
        m_lastLog = event.value("text", "");
    } else if (type == "data") {
        int kind = event.value("kind", -1);
        const json& function = event["function"];
        // A message without a numeric function is still counted, under "?".
        ++m_data[kind][function.is_number() ? std::to_string(function.get<int>()) : "?"];
        // The redraw thread empties this window; the totals in m_data go on growing.
        ++m_window[kind];
        if (!function.is_number() || !event["items"].contains("8")) return;
        const json& pack = event["items"]["8"];
        if (!IsPack(pack)) return;
        int fn = function.get<int>();
        for (const json& row : pack["rows"]) {
            std::string code = Field(row, "stock_code");
            // Names are learnt from kind 1 and quotes from kind 0, so a quote can arrive before
            // its name; the output then leaves the name blank.
            if (kind == 1 && fn == 112211 && !code.empty()) {
                m_names[code] = Field(row, "stock_name");
            } else if (kind == 0 && fn == 112202 && !code.empty()) {
                // The first quote of a code creates its entry and later ones overwrite it, so the
                // table holds one line per code.
                Quote& quote = m_quotes[code];
                quote.last = Field(row, "last_price");
                quote.close = Field(row, "close_price");
                quote.amount = Field(row, "business_amount");
                quote.balance = Field(row, "business_balance");
                std::string remark = Field(row, "remark");
                // A set close_flag hides the remark; without it, remark "000" leaves the flag
                // empty and another value is shown as it is.
                quote.flag = Field(row, "close_flag") == "1" ? "closed"
                             : remark == "000"               ? std::string()
                                                             : "remark " + remark;
            } else if (fn == 112214) {
                // Fields are merged into the quota whatever the kind: a later row replaces the
                // keys it brings and leaves the others standing.
                for (auto it = row.begin(); it != row.end(); ++it)
                    m_quota[it.key()] = ValueText(it.value());
            }
        }
    }
}

// "  = " the guide's meaning and what to do for a log text; empty for a text it lacks.
std::string Printer::Gloss(const std::string& text) {
    return GlossOf(text);
}

// Looks names up in m_names, so the caller must hold the mutex, as Emit does.
std::string Printer::HumanLine(const json& event) {
    const std::string type = event.value("event", "");
    std::ostringstream line;
    if (type == "call") {
        line << event.value("fn", "") << " = " << ValueText(event["result"]);
    } else if (type == "log") {
        char level[16];
        // Padding to two places lines up the texts after levels of one and two digits.
        snprintf(level, sizeof(level), "%2d", event.value("level", -1));
        line << "log " << level << "  " << event.value("text", "");
        // An absent "third" counts as 3 and is therefore not printed.
        if (event.value("third", 3) != 3) line << "  (third " << event.value("third", 0) << ")";
        if (m_explain) line << Gloss(event.value("text", ""));
    } else if (type == "data") {
        int kind = event.value("kind", -1);
        line << KindName(kind) << ' ';
        // Without a function number there are no items to walk, so the length and the error take
        // their place.
        if (!event["function"].is_number()) {
            line << "undecodable message of " << event.value("length", 0)
                 << " bytes: " << event.value("error", "");
            return line.str();
        }
        int fn = event["function"].get<int>();
        line << fn;
        const json& items = event["items"];
        for (auto it = items.begin(); it != items.end(); ++it) {
            const json& value = it.value();
            if (!IsPack(value)) {
                line << "  " << it.key() << '=';
                // Quotes make an empty string or trailing blanks visible in the line.
                if (value.is_string())
                    line << '"' << value.get<std::string>() << '"';
                else
                    line << ValueText(value);
                continue;
            }
            for (const json& row : value["rows"]) {
                // Quote rows get a short fixed layout with the change worked out; rows of other
                // functions list their fields by name.
                if (fn == 112202 && it.key() == "8") {
                    std::string code = Field(row, "stock_code");
                    std::string last = Field(row, "last_price");
                    auto name = m_names.find(code);
                    line << "  quote " << code << ' '
                         << Column(name != m_names.end() ? name->second : std::string(), 12)
                         << " last " << last << ' ' << ChangeText(last, Field(row, "close_price"))
                         << "  vol " << Field(row, "business_amount") << "  amt "
                         << Field(row, "business_balance");
                    if (Field(row, "close_flag") == "1") line << "  closed";
                    std::string remark = Field(row, "remark");
                    if (!remark.empty() && remark != "000") line << "  remark " << remark;
                } else {
                    line << "  " << RowText(value, row);
                }
            }
        }
    } else if (type == "reply") {
        line << "reply " << event.value("function", 0) << " v" << event.value("version", 0);
        const json& reply = event["reply"];
        if (reply.is_null()) {
            line << ": none (NULL)";
        } else if (IsPack(reply)) {
            line << " (" << event.value("length", 0) << " bytes):";
            for (const json& row : reply["rows"]) line << ' ' << RowText(reply, row);
        } else {
            line << ": " << ValueText(reply);
        }
    } else if (type == "property") {
        line << "property = " << event.value("result", 0) << ": name " << event.value("name", "")
             << ", file " << event.value("file", "") << ", version " << event.value("version", "")
             << ", exchange " << event.value("exchange", "") << ", functions "
             << event.value("functions", "") << ", section " << event.value("section", "");
        for (const json& record : event["table"]) {
            line << "\n  " << Column(record.value("key", ""), 18)
                 << Column(record.value("description", ""), 14) << record.value("pattern", "");
        }
    } else if (type == "summary") {
        char seconds[32];
        snprintf(seconds, sizeof(seconds), "%.1f", event.value("seconds", 0.0));
        line << "summary after " << seconds << " s";
        // Summary sets neither "ticks" nor "udp_sent", so each is printed just when the event has
        // it.
        if (event.contains("ticks")) line << ", " << event.value("ticks", 0) << " ticks";
        line << "\n  calls:";
        for (auto it = event["calls"].begin(); it != event["calls"].end(); ++it)
            line << ' ' << it.key() << ' ' << ValueText(it.value());
        for (auto kind = event["data"].begin(); kind != event["data"].end(); ++kind) {
            // JSON keys are text, so the kind is turned back into a number here: "0" becomes
            // "stream".
            line << "\n  " << KindName(atoi(kind.key().c_str())) << " messages:";
            for (auto fn = kind.value().begin(); fn != kind.value().end(); ++fn)
                line << ' ' << fn.key() << " x" << ValueText(fn.value());
        }
        if (event.contains("udp_sent"))
            line << "\n  datagrams sent: " << ValueText(event["udp_sent"]);
        line << "\n  log messages by level:";
        for (auto it = event["logs"].begin(); it != event["logs"].end(); ++it)
            line << ' ' << it.key() << ": " << ValueText(it.value());
    } else {
        // An event type unknown here is written in the form --json uses, so it is not lost.
        line << EventLine(event);
    }
    return line.str();
}

// Takes the mutex itself, so it must not be called with the mutex held. The mutex is mutable for
// the sake of this const method.
json Printer::Summary(double seconds) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    json calls = json::object();
    for (const auto& call : m_calls) calls[call.first] = call.second;
    json data = json::object();
    for (const auto& kind : m_data) {
        json functions = json::object();
        for (const auto& fn : kind.second) functions[fn.first] = fn.second;
        // The kind becomes text because JSON object keys are strings; HumanLine reverses this.
        data[std::to_string(kind.first)] = std::move(functions);
    }
    json logs = json::object();
    for (const auto& level : m_logs) logs[std::to_string(level.first)] = level.second;
    return {{"event", "summary"},
            {"seconds", seconds},
            {"calls", std::move(calls)},
            {"data", std::move(data)},
            {"logs", std::move(logs)}};
}

void Printer::StartWatch() {
    // A second call while the thread exists does nothing, as assigning to a joinable std::thread
    // would end the process.
    if (m_mode != OutputMode::kWatch || m_watch.joinable()) return;
    m_stopWatch = false;
    m_watch = std::thread([this] {
        // The lock is held while drawing and given up inside wait_for, so Emit can run between
        // redraws.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopWatch) {
            // The window is copied and then emptied, so the rates are counts since the previous
            // redraw, about one second's worth.
            m_rates = m_window;
            m_window.clear();
            DrawTable();
            // The predicate is tested before sleeping as well, so a stop requested during the
            // drawing ends the loop without another wait.
            m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopWatch; });
        }
        // One last table shows events that came since the previous redraw; the rates are still
        // those of that redraw.
        DrawTable();
    });
}

void Printer::StopWatch() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that the change cannot fall between the thread's test of the flag
        // and its sleep, which would lose the wake-up.
        m_stopWatch = true;
    }
    m_wake.notify_all();
    // The lock must be released by now, because the thread needs it to leave wait_for. After the
    // join the thread is no longer joinable, so a repeated call is harmless.
    if (m_watch.joinable()) m_watch.join();
}

// Called with the mutex held.
void Printer::DrawTable() {
    // The screen is composed in memory and written in one go, so a half-built table is not sent.
    std::ostringstream screen;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char head[128];
    // Indexing a map adds a zero for a kind not seen yet, so each rate prints as a number.
    snprintf(head, sizeof(head), "mdhost  %.0f s   messages/s: stream %ld  ref %ld  udp %ld",
             elapsed, m_rates[0], m_rates[1], m_rates[2]);
    // The escape codes move the cursor home and clear the screen.
    screen << "\x1b[H\x1b[2J" << head << "\n";
    screen << "quota: total " << m_quota["total_quota"] << "  open "
           << m_quota["secumarket_ctrlstr"] << "  surplus " << m_quota["surplus_quota"]
           << "  market " << m_quota["hkmarket_status"] << "  status " << m_quota["hkquota_status"]
           << "\n\n";
    screen << Column("code", 7) << Column("name", 14) << Column("last", 12) << Column("change", 20)
           << Column("volume", 14) << Column("turnover", 20) << "flag\n";
    int shown = 0;
    for (const auto& quote : m_quotes) {
        // The map is sorted by code, so the 30 lowest codes are shown; with 75 quotes the line
        // below says 45 more.
        if (++shown > 30) {
            screen << "… " << (m_quotes.size() - 30) << " more\n";
            break;
        }
        auto name = m_names.find(quote.first);
        screen << Column(quote.first, 7)
               << Column(name != m_names.end() ? name->second : std::string(), 14)
               << Column(quote.second.last, 12)
               << Column(ChangeText(quote.second.last, quote.second.close), 20)
               << Column(quote.second.amount, 14) << Column(quote.second.balance, 20)
               << quote.second.flag << "\n";
    }
    screen << "\nlog messages:";
    for (const auto& level : m_logs) screen << "  " << level.first << ": " << level.second;
    screen << "\nlast: " << m_lastLog << "\n";
    std::string text = screen.str();
    fwrite(text.data(), 1, text.size(), m_out);
    fflush(m_out);
}

}  // namespace mdhost
