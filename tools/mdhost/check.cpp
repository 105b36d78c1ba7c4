// mdhost check: the plug-in's own preparation of every source, one row per source.
#include "check.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "src/common/log.h"
#include "src/frame/deal_sgt.h"
#include "src/os/os.h"
#include "tools/common/ini_config.h"
#include "tools/common/platform.h"

namespace mdhost {
namespace {

using json = nlohmann::ordered_json;

// The kind of file behind each key the plug-in prepares.
const char* KindOf(const std::string& key) {
    // Searching backwards from position 0 can match there alone, so this is a prefix test.
    // CheckSource picks the diagnosis by the kind returned here, and a key matching neither test
    // falls through to "xml"; a new source of another format needs its own case.
    if (key.rfind("SJS", 0) == 0) return "dbf";
    if (key == "reff04" || key == "zxjc") return "text";
    return "xml";
}

// What each of the preparation's texts means, for an operator who reads no Chinese. A text
// takes the first explanation all of whose pieces it holds (texts in UTF-8).
struct TextMeaning {
    // All pieces must occur in the text, in any order. An entry with no pieces would match every
    // text and hide the entries after it.
    std::vector<const char*> pieces;
    const char* explanation;
};

// Order matters, as Explain stops at the first match: a specific text has to stand above a more
// general one that could also fit. The pieces are compared byte by byte, so they must keep the
// exact punctuation and spacing of the logged texts.
const TextMeaning kMeanings[] = {
    {{"不存在,请检查!"},
     "no file at the dated path; the plug-in reports it once a trading day and retries on "
     "every tick until it appears"},
    {{"行情日期:", "不是当天日期"},
     "row 1's date column does not hold the date checked: the file is not this trading "
     "day's"},
    {{"[CProcessDBF::ReadHead]"}, "the file is shorter than the 32-byte dBASE header"},
    {{"ReadHead() fail"}, "so the reader could not open the file"},
    {{"m_iFieldCount<1||m_iFieldCount>254"},
     "the header length gives no field descriptor, or more than 254"},
    {{"实际读取字段与想要读取字段不同"}, "the file ends inside its field descriptors"},
    {{"字段总长度超出记录长度"}, "the header's record length is smaller than its fields need"},
    {{"malloc() fail"}, "no memory for the reader's row buffer"},
    {{"[CProcessDBF::Open]打开文件"},
     "the operating system refused to open the file (the number is its error code)"},
    {{"打开 SJS", "失败！"}, "so the source check could not open the file as a dBASE file"},
    {{"路径小于0"}, "the configured path is empty"},
    {{"RootElement为空"}, "the document has no root element"},
    {{"SecurityElement为空"}, "the root element has none of the elements the loader walks"},
    {{"初始化失败"},
     "the template parser could not read the file by SGTTemplate.xml beside mdhost (a file or "
     "template that cannot be read, a file over 16 MiB, a line over 64 KiB or more than "
     "1,000,000 records)"},
    {{"[CDealSGT::Load"},
     "the bounded XML loader refused the file: not a regular file, over 32 MiB, nested deeper "
     "than 256 elements, or not well-formed XML"},
    {{"[CDealSGT::Prepare] 加载"}, "so the preparation of this source failed"},
    {{"打包器失败"}, "the host's message library gave no packer"},
    {{"ESB消息资源失败"}, "the host's message library gave no message"},
    {{"空间失败"}, "the template parser gave no parser object"},
    {{"格式化"}, "the dated name could not be resolved"},
    {{"配置对象为空"}, "the host gave no configuration object"},
};

// Walks kMeanings from the top and returns the first entry whose pieces all occur in the text. For
// example, a text with "行情日期:" but without "不是当天日期" does not match the date entry and goes on to
// the later ones.
std::string Explain(const std::string& text) {
    for (const TextMeaning& meaning : kMeanings) {
        bool all = true;
        for (const char* piece : meaning.pieces)
            if (text.find(piece) == std::string::npos) all = false;
        if (all) return meaning.explanation;
    }
    return "a message of the plug-in's preparation of this source";
}

// The texts the plug-in logs while one source is prepared.
std::vector<CheckReason>* g_pCurrentTexts = nullptr;

// Installed as the plug-in's message callback for the whole run, but keeps a text only while
// CheckSource has g_pCurrentTexts set; messages from outside a preparation, such as during
// ReleaseAll, are dropped. The text is converted from GBK first because Explain compares UTF-8.
int MDCALL KeepMessage(const char* text, int level, int /*third*/) {
    if (g_pCurrentTexts == nullptr || text == nullptr) return 0;
    std::string utf8 = mdtools::GbkToUtf8(text);
    const std::string lead = "mdlink.dll...";
    if (utf8.rfind(lead, 0) == 0) utf8.erase(0, lead.size());
    g_pCurrentTexts->push_back({utf8, level, Explain(utf8)});
    return 0;
}

// Accepts exactly eight digits that form a real calendar day from 1900 on. On failure *t is left
// untouched, since it is written after the last test.
bool ParseDate(const std::string& text, mdos::LocalTime* t) {
    // With digits alone guaranteed here, the std::stoi calls below can neither throw nor read a
    // sign.
    if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    int year = std::stoi(text.substr(0, 4));
    int month = std::stoi(text.substr(4, 2));
    int day = std::stoi(text.substr(6, 2));
    // February is allowed 29 days here and the leap test below narrows it: 20230229 passes the
    // table but is refused there, as is 19000229, because 1900 divides by 100 and not by 400.
    // 20000229 is accepted.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    *t = mdos::LocalTime();
    t->year = year;
    t->month = month;
    t->day = day;
    t->hour = 12;
    return true;
}

std::string DateText(const mdos::LocalTime& t) {
    char text[16];
    // The remainders hold the fields to four, two and two digits, so year 2024, month 3, day 7
    // gives "20240307", nine bytes with the terminator.
    snprintf(text, sizeof(text), "%04d%02d%02d", t.year % 10000, t.month % 100, t.day % 100);
    return text;
}

// What identifies a file's content for the check: its size and modification time.
struct FileStamp {
    bool exists = false;
    uintmax_t size = 0;
    std::filesystem::file_time_type written;
    // Two stamps of a missing file compare equal, so a file that is absent before and after counts
    // as unchanged, while one that appears in between differs in exists.
    bool operator==(const FileStamp& other) const {
        return exists == other.exists && size == other.size && written == other.written;
    }
};

// Uses the std::error_code overloads, so a file that vanishes between two calls yields a stamp
// with exists false instead of an exception.
FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return stamp;
    stamp.size = std::filesystem::file_size(path, error);
    if (error) return stamp;
    stamp.written = std::filesystem::last_write_time(path, error);
    stamp.exists = !error;
    return stamp;
}

// The verdict of a row: fail when its preparation failed, warn on any finding but a hint.
std::string VerdictOf(const SourceReport& report) {
    // A non-zero result outranks the reasons, so a row is "fail" exactly when its result is not 0.
    // RunCheck relies on that when it derives the exit code.
    if (report.result != 0) return "fail";
    for (const CheckReason& reason : report.reasons)
        if (!reason.hint) return "warn";
    return "ok";
}

// Prepares one source on the plug-in object and examines its file.
SourceReport CheckSource(CDealSgt& deal, const std::string& key, const std::string& date) {
    SourceReport report;
    report.key = key;
    report.kind = KindOf(key);
    char path[kPathBufSize];
    report.configured = deal.GetConfigText("LNKMD", key.c_str(), path);
    // Copied before FormatFileName resolves the name in the same buffer, because HintDatePatterns
    // needs the configured pattern beside the resolved path. The buffer is read only if the key
    // was found.
    const std::string configured = report.configured ? path : "";
    if (report.configured && deal.FormatFileName(path) == 0) report.path = path;
    // Taken before the preparation and compared after the diagnosis, so that a change during
    // either of the two reads is noticed.
    const FileStamp before = StampOf(report.path);

    std::vector<CheckReason> texts;
    // Opens the capture for this one source. The pointer refers to a local vector and must be
    // cleared again before the function returns.
    g_pCurrentTexts = &texts;
    deal.PrepareSource(key.c_str(), &report.result);
    g_pCurrentTexts = nullptr;
    for (const CheckReason& text : texts) report.reasons.push_back(text);

    if (!report.configured) {
        report.Warn(
            "not configured in section LNKMD, so the plug-in does not follow this "
            "source: " +
            LossWithoutSource(key));
        report.gist = "not configured";
    } else {
        HintDatePatterns(configured, report.path, &report);
        if (report.kind == "dbf")
            DiagnoseDbf(date, &report);
        else if (report.kind == "xml")
            DiagnoseXml(&report);
        else
            DiagnoseText(&report);
        if (!(StampOf(report.path) == before))
            report.Warn(
                "the file changed while it was checked (its size or time moved): what "
                "the row says may hold for neither version; run the check again");
    }
    report.verdict = VerdictOf(report);
    return report;
}

json ReportJson(const SourceReport& report) {
    json reasons = json::array();
    for (const CheckReason& reason : report.reasons) {
        // Reasons without a plug-in text get a null text_utf8. Level is written only when it is
        // not negative, and hint only when true, so readers must treat both as optional.
        json entry = {{"text_utf8", reason.textUtf8.empty() ? json() : json(reason.textUtf8)},
                      {"explanation", reason.explanation}};
        if (reason.level >= 0) entry["level"] = reason.level;
        if (reason.hint) entry["hint"] = true;
        reasons.push_back(entry);
    }
    return {{"key", report.key},
            {"kind", report.kind},
            {"path", report.path.empty() ? json() : json(report.path)},
            {"configured", report.configured},
            {"prepared", report.result == 0},
            {"result", report.result},
            {"verdict", report.verdict},
            {"reasons", reasons},
            {"details", report.details}};
}

void PrintReadable(FILE* out, const SourceReport& report) {
    // Lines up with the path column of the row above: 2 + 18 + 1 + 5 + 1 = 27 characters.
    const char* indent = "                           ";
    fprintf(out, "  %-18s %-5s %s\n", report.key.c_str(), report.verdict.c_str(),
            report.path.empty() ? "-" : report.path.c_str());
    if (!report.gist.empty()) fprintf(out, "%s%s\n", indent, report.gist.c_str());
    for (const CheckReason& reason : report.reasons) {
        // An empty text marks a finding of the check itself; otherwise the plug-in's message is
        // printed first and its explanation below it.
        if (reason.textUtf8.empty()) {
            fprintf(out, "%s%s: %s\n", indent, reason.hint ? "hint" : "check",
                    reason.explanation.c_str());
        } else {
            fprintf(out, "%splug-in (level %d): %s\n", indent, reason.level,
                    reason.textUtf8.c_str());
            fprintf(out, "%s  %s\n", indent, reason.explanation.c_str());
        }
    }
}

bool ReadWhole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    // Inserting an empty buffer sets the fail bit on content, not on in, so an empty file still
    // succeeds with an empty text.
    return static_cast<bool>(in) || in.eof();
}

int Usage(FILE* err, const std::string& message) {
    fprintf(err, "mdhost check: %s\n", message.c_str());
    return kCheckUsage;
}

// The day every preparation of the check sees, from the OS table's clock.
mdos::LocalTime g_checkDay;

// The OS table takes a plain function pointer, which cannot carry a date, so the day is passed
// through g_checkDay.
mdos::LocalTime CheckDay() {
    return g_checkDay;
}

}  // namespace

// Validates the options and the configuration first, returning kCheckUsage before any global state
// is changed. It then fixes the clock, prepares each source under the lock, restores what it
// replaced, and prints the rows and the summary from the collected reports.
int RunCheck(const CheckOptions& options, FILE* out, FILE* err) {
    mdos::LocalTime when = mdos::GetLocalTime();
    if (!options.date.empty() && !ParseDate(options.date, &when))
        return Usage(err, "--date wants YYYYMMDD of a real day, not \"" + options.date + "\"");
    if (options.configPath.empty()) return Usage(err, "--config FILE is required (see --help)");
    std::error_code error;
    if (!std::filesystem::is_regular_file(options.configPath, error))
        return Usage(err, "the configuration " + options.configPath + " does not exist");
    std::string iniText;
    std::string refused = OpenFailure(options.configPath);
    if (!refused.empty() || !ReadWhole(options.configPath, &iniText))
        return Usage(err, "the configuration " + options.configPath + " cannot be read" +
                              (refused.empty() ? std::string() : ": " + refused));
    mdtools::IniConfig config;
    if (!config.LoadFile(options.configPath))
        return Usage(err, "the configuration " + options.configPath + " is no valid INI file");

    // The configuration's own row comes first.
    std::vector<SourceReport> reports(1);
    // This reference is valid only until the vector grows: the push_back calls below may move the
    // elements, so the row must be finished before them.
    SourceReport& settings = reports.front();
    settings.key = "configuration";
    settings.kind = "ini";
    settings.path = options.configPath;
    settings.configured = true;
    DiagnoseConfig(iniText, &settings);
    settings.verdict = VerdictOf(settings);

    // Every preparation sees the same date, also one that is not today's: the OS table's
    // local time replaced, while no thread of the plug-in runs.
    g_checkDay = when;
    const mdos::OsCalls system = mdos::InstalledOsCalls();
    // A copy of the installed table, so that all calls but the local time keep working as before.
    mdos::OsCalls fixedDay = system;
    fixedDay.getLocalTime = &CheckDay;
    mdos::InstallOsCalls(fixedDay);
    const std::string date = DateText(when);
    CDealSgt& deal = DealSgt();
    g_pfnMessageCallback = &KeepMessage;
    {
        // Held exclusively for as long as the shared deal object points at this function's local
        // configuration.
        std::unique_lock<std::shared_mutex> roll(deal.m_rollLock);
        deal.m_pConfig = &config;
        for (int i = 0; i < kPreparedSourceCount; ++i)
            reports.push_back(CheckSource(deal, PreparedSourceKey(i), date));
        // Releases what the preparations loaded while the configuration is still attached; the
        // pointer is then cleared because config dies with this function.
        deal.ReleaseAll();
        deal.m_pConfig = nullptr;
    }
    g_pfnMessageCallback = nullptr;
    mdos::InstallOsCalls(system);

    int counts[3] = {0, 0, 0};
    bool prepared = true;
    for (const SourceReport& report : reports) {
        if (report.result != 0) prepared = false;
        ++counts[report.verdict == "ok" ? 0 : report.verdict == "warn" ? 1 : 2];
    }
    // One failed row decides the code, whatever the warnings. With no failure, 0 warnings give
    // kCheckPrepared, and 2 warnings give kCheckWarned, or kCheckNotPrepared under strict. Strict
    // changes the code alone: "prepared" in the summary stays true.
    int code = !prepared        ? kCheckNotPrepared
               : counts[1] == 0 ? kCheckPrepared
               : options.strict ? kCheckNotPrepared
                                : kCheckWarned;
    if (options.json) {
        // One compact object per line. The replace handler matters because paths may hold bytes
        // that are not valid UTF-8, on which the default dump would throw.
        for (const SourceReport& report : reports)
            fprintf(
                out, "%s\n",
                ReportJson(report).dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        // "sources" leaves out the configuration row but the three counts include it, so ok + warn
        // + fail equals sources + 1.
        json summary = {{"summary", true},
                        {"date", date},
                        {"config", options.configPath},
                        {"sources", reports.size() - 1},
                        {"ok", counts[0]},
                        {"warn", counts[1]},
                        {"fail", counts[2]},
                        {"prepared", prepared},
                        {"strict", options.strict},
                        {"exit", code}};
        fprintf(out, "%s\n", summary.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        fprintf(out, "mdhost check: date %s, configuration %s\n", date.c_str(),
                options.configPath.c_str());
        for (const SourceReport& report : reports) PrintReadable(out, report);
        fprintf(out,
                "%d ok, %d warn, %d fail: the plug-in %s every configured source%s (exit %d)\n",
                counts[0], counts[1], counts[2], prepared ? "would prepare" : "would not prepare",
                prepared && counts[1] > 0 ? ", but the day loses what the warnings say" : "", code);
    }
    fflush(out);
    return code;
}

}  // namespace mdhost
