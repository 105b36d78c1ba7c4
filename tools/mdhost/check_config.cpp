// mdhost check: the configuration's own row, the loss of a source not configured, the hints
// on date patterns, and why a file cannot be opened.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "src/frame/deal_sgt.h"
#include "tools/common/ini_reader.h"

namespace mdhost {
namespace {

using json = nlohmann::ordered_json;

// Sections are matched by exact text here and in the plug-in's own reading, so the case of these
// three constants matters: DiagnoseConfig looks them up as they stand and ignores case only when
// it guesses what a slip was meant to be.
const char kSourceSection[] = "LNKMD";
const char kEnableSection[] = "exchange_enable";
const char kEnableKey[] = "mdlink.dll_S_enable";

// The sections and keys the plug-in reads.
const std::map<std::string, std::vector<std::string>>& KnownNames() {
    // Built once, on the first call. The source keys come from PreparedSourceKey, so they follow
    // the plug-in's own list, and their order in the vector decides which name MeantName returns
    // when two are equally near.
    static const std::map<std::string, std::vector<std::string>> names = [] {
        std::map<std::string, std::vector<std::string>> known;
        for (int i = 0; i < kPreparedSourceCount; ++i)
            known[kSourceSection].push_back(PreparedSourceKey(i));
        known["miscconfig"] = {"enable_quick"};
        known[kEnableSection] = {kEnableKey};
        return known;
    }();
    return names;
}

// Changes ASCII letters only and leaves other bytes alone, so UTF-8 text stays intact and the
// process locale has no say in the comparison.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Edits (insert, delete, replace) from one text to the other, ignoring case; stops counting
// past 3.
size_t Distance(const std::string& a, const std::string& b) {
    const std::string x = Lower(a), y = Lower(b);
    // A length difference above 3 needs at least 4 edits, so the answer is past the limit before a
    // table is built: "rate" against "imcparams" (4 and 9 characters) gives 4 at once.
    if (x.size() > y.size() + 3 || y.size() > x.size() + 3) return 4;
    // One row of the edit-distance table is enough: after round i, row[j] is the number of edits
    // between the first i characters of x and the first j of y. It starts as row 0, where reaching
    // j characters takes j inserts.
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            // The old row[j] is kept before it is overwritten, because the next column needs it as
            // its diagonal, the cost before a replacement. Reading it afterwards would mix two
            // rounds.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// The known name `written` stands for, if it is a slip of one: the same name in another case,
// or one at most two edits away. Empty when none.
std::string MeantName(const std::string& written, const std::vector<std::string>& known,
                      bool* caseOnly) {
    // All names are tried for a difference in case before spelling is considered, so a near
    // spelling earlier in the list cannot hide the name itself. "lnkmd" gives LNKMD with caseOnly
    // set; "LNKDM" gives the same name through two replacements, with caseOnly false.
    for (const std::string& name : known)
        if (Lower(name) == Lower(written)) {
            *caseOnly = true;
            return name;
        }
    *caseOnly = false;
    // Short names are too near each other to guess from.
    if (written.size() < 5) return "";
    // The first name within two edits wins, not the nearest. "SJSSQXX" is one edit from both
    // SJSSCXX and SJSZQXX, so the one listed first is suggested; the result is fit for a message,
    // not for reading the key's value.
    for (const std::string& name : known)
        if (Distance(written, name) <= 2) return name;
    return "";
}

std::string Quoted(const std::string& section, const std::string& key) {
    return "\"" + key + "\" of [" + section + "]";
}

}  // namespace

std::string LossWithoutSource(const std::string& key) {
    // Keys here must match the plug-in's source keys exactly; a source added there without an
    // entry here falls to the general text at the end.
    static const std::map<std::string, const char*> losses = {
        {"reff04",
         "no Hong Kong product message (112211), and query 389 answers 620900 for every code"},
        {"zxjc", "no minimum spread message (112212)"},
        {"rate", "no exchange rate message (112213)"},
        {"imcparams",
         "no market status reference message (112214), and the market-status UDP record is "
         "never pushed (the plug-in logs that imcparams failed each time the quota changes)"},
        {"imcsecurityparams", "every Hong Kong product is published as not connected"},
        {"securityswitch", "no security switch message (112230)"},
        {"SJSHKHQ",
         "no quotes (112202, 112211 limits, UDP), query 389 gets no reply at all, and "
         "every product is published with last price 0 while the plug-in logs "
         "\"[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败，请检查!\" for each"},
        {"SJSSCXX",
         "no quota messages (112214 on the stream, the UDP record), and query 392 "
         "answers no quota"},
        {"SJSZQXX", "no security status message (112230 from the stream)"},
    };
    auto it = losses.find(key);
    return it != losses.end() ? it->second : "the plug-in does not follow this source";
}

void DiagnoseConfig(const std::string& iniText, SourceReport* report) {
    // Sections and keys in the order of the text, as the configuration object reads them.
    std::map<std::string, std::map<std::string, std::string>> values;
    std::vector<std::string> sections;
    mdtools::ReadIniText(iniText, [&](const std::string& section, const std::string& name,
                                      const std::string& value) {
        // Tested before the next statement creates the section, so a section that is split up in
        // the text is listed once. For a repeated key the last value wins.
        if (!values.count(section)) sections.push_back(section);
        values[section][name] = value;
    });
    const auto& known = KnownNames();
    std::vector<std::string> knownSections;
    for (const auto& each : known) knownSections.push_back(each.first);

    // Names the plug-in does not read, and the known one each was meant to be.
    std::map<std::string, std::string> sectionMeant;
    for (const std::string& section : sections) {
        if (known.count(section)) continue;
        bool caseOnly = false;
        std::string meant = MeantName(section, knownSections, &caseOnly);
        // A section that resembles no known name is passed over without a finding, since it may
        // belong to another program that shares the file.
        if (meant.empty()) continue;
        sectionMeant[meant] = section;
        report->Warn("section [" + section + "] differs from [" + meant + "] only " +
                     (caseOnly ? std::string("in case") : std::string("in spelling")) +
                     ": names are case-sensitive, and the plug-in reads none of its keys");
    }
    for (const auto& section : known) {
        auto found = values.find(section.first);
        // Only sections written exactly right have their keys compared. Those of a misspelled
        // section are covered by the section's own warning, as none of them is read.
        if (found == values.end()) continue;
        for (const auto& key : found->second) {
            const std::vector<std::string>& keys = section.second;
            if (std::find(keys.begin(), keys.end(), key.first) != keys.end()) continue;
            bool caseOnly = false;
            std::string meant = MeantName(key.first, keys, &caseOnly);
            // When the right key stands beside the odd one, the plug-in has its value and the odd
            // one is taken for something else, so no warning is given.
            if (meant.empty() || found->second.count(meant)) continue;
            report->Warn("key " + Quoted(section.first, key.first) + " differs from \"" + meant +
                         "\" only " +
                         (caseOnly ? std::string("in case") : std::string("in spelling")) +
                         ": names are case-sensitive, and the plug-in does not read it");
        }
    }

    // Switched on? The plug-in reads the value as a C integer, 0 when it is none.
    json& d = report->details;
    const char* off =
        "RealCall and TimeCall publish nothing (no quote, status or reference message); only "
        "the scan thread's UDP pushes go out and queries are answered";
    // operator[] adds an empty section when there is none, which makes a missing section look like
    // a missing key. The count in the gist is not affected, because it comes from the separate
    // list of sections.
    const std::map<std::string, std::string>& enableKeys = values[kEnableSection];
    auto enable = enableKeys.find(kEnableKey);
    if (enable == enableKeys.end()) {
        d["enabled"] = false;
        report->Warn(Quoted(kEnableSection, kEnableKey) + " is missing, so the plug-in is " +
                     "switched off: " + off);
    } else {
        const std::string& text = enable->second;
        char* end = nullptr;
        // Base 0 follows C notation: "0x1" is 1, "010" is 8, and "1x" is 1 with the rest ignored.
        // Text such as "yes" leaves end at its start and gives 0, which the warning tells apart
        // from a written "0".
        long value = text.empty() ? 0 : strtol(text.c_str(), &end, 0);
        bool number = !text.empty() && end != text.c_str();
        d["enabled"] = value != 0;
        if (value == 0)
            report->Warn(Quoted(kEnableSection, kEnableKey) + " is \"" + text + "\"" +
                         (number ? std::string() : std::string(", no number, read as 0")) +
                         ", so the plug-in is switched off: " + off);
    }

    int configured = 0;
    const std::map<std::string, std::string>& sourceKeys = values[kSourceSection];
    for (int i = 0; i < kPreparedSourceCount; ++i) {
        auto it = sourceKeys.find(PreparedSourceKey(i));
        // A key that is present with an empty value counts as not configured.
        if (it != sourceKeys.end() && !it->second.empty()) ++configured;
    }
    d["sources_configured"] = configured;
    if (configured == 0)
        report->Warn(std::string("no source is configured in [") + kSourceSection +
                     "]: the plug-in prepares nothing and publishes nothing; query 389 gets no "
                     "reply and query 392 answers 620908 (not initialised)");
    // Both branches above must have set "enabled" by now, as the gist reads it back from the
    // details.
    report->gist = std::to_string(sections.size()) + " sections, " + std::to_string(configured) +
                   " of " + std::to_string(kPreparedSourceCount) + " sources configured, plug-in " +
                   (d["enabled"].get<bool>() ? "switched on" : "switched off");
}

void HintDatePatterns(const std::string& configured, const std::string& resolved,
                      SourceReport* report) {
    // Both separators count, so Windows paths are split as well. Without a separator in both paths
    // there is no folder to compare, and only the file name is examined.
    size_t slash = configured.find_last_of("/\\");
    size_t resolvedSlash = resolved.find_last_of("/\\");
    if (slash != std::string::npos && resolvedSlash != std::string::npos) {
        std::string folder = configured.substr(0, slash);
        std::string folderNow = resolved.substr(0, resolvedSlash);
        // Comparing the results catches replacements wherever they happen: a configured folder
        // /md/MMDD that resolves to /md/0105 gets the hint.
        if (folder != folderNow)
            report->Hint("the date patterns change the folder too: " + folder + " becomes " +
                         folderNow +
                         " on this date (\".M\", \".MDD\", \"MMDD\", \"mmdd\", \"YYMMDD\" and "
                         "the other patterns are replaced anywhere in the path); name the "
                         "folder so that it holds none unless it is dated on purpose");
    }
    // Runs of the pattern letters that are no pattern the plug-in replaces whole.
    const std::string name = slash == std::string::npos ? configured : configured.substr(slash + 1);
    static const std::set<std::string> patterns = {"YYYYMMDD", "YYMMDD", "yymmdd", "MMDD", "mmdd"};
    for (size_t i = 0; i < name.size();) {
        // strchr also finds the terminating null of its list, so a null byte in the name is tested
        // apart. Otherwise it would start a run of length 0 and the loop would never move on.
        if (!strchr("yYmMdD", name[i]) || name[i] == '\0') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < name.size() && name[end] != '\0' && strchr("yYmMdD", name[end])) ++end;
        std::string run = name.substr(i, end - i);
        std::string lower = Lower(run);
        bool dated = lower.find('m') != std::string::npos && lower.find('d') != std::string::npos;
        // A run needs four letters with both a month and a day among them, which leaves short runs
        // of ordinary names alone. "YyyyMMDD" is reported, as the set is compared whole and with
        // case; the "MDD" of ".MDD" has three letters and is not.
        if (run.size() >= 4 && dated && !patterns.count(run))
            report->Hint("\"" + run + "\" in the file name is no date pattern the plug-in " +
                         "knows (YYYYMMDD, YYMMDD, yymmdd, MMDD, mmdd, .MDD, .M), so the name " +
                         "resolves to " +
                         (resolvedSlash == std::string::npos ? resolved
                                                             : resolved.substr(resolvedSlash + 1)));
        i = end;
    }
}

std::string OpenFailure(const std::string& path) {
    // What is no regular file is explained by the caller's own findings.
    std::error_code status;
    if (!std::filesystem::is_regular_file(path, status)) return "";
    errno = 0;
    // Opening the file for real, instead of looking at its permission bits, gives the answer that
    // holds for this process, with the system's own reason.
    FILE* file = fopen(path.c_str(), "rb");
    if (file != nullptr) {
        fclose(file);
        return "";
    }
    // Copied at once, because building the message makes library calls that may change errno.
    int error = errno;
    return std::string(strerror(error)) + " (error " + std::to_string(error) + ")";
}

}  // namespace mdhost
