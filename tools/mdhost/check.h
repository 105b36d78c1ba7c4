// mdhost check: would the plug-in prepare every source of a configuration on a date?
//
// The verdict comes from the plug-in's own preparations, run in mdhost's process on the
// plug-in object that mdhost links statically (mdlink_core; the plug-in library that mdhost
// loads for its other modes keeps its own copy, whose symbols are hidden): each source's
// Prepare…/Setup… function as prepare-all runs it, with the configuration file as the
// host's configuration object, the OS layer's clock set to the date, and a message callback
// that keeps the texts of each preparation. Then the file is examined with the plug-in's
// reader, bounded XML loader and template parser for what the preparation does not tell:
// a header that does not match the file's size, missing or narrow columns, deleted rows,
// entries skipped, records of a type the template does not declare.
//
// Runs on the calling thread; uses the process-wide plug-in object and message callback,
// so it runs once per process, while no plug-in code runs on another thread.
#ifndef MDLINK_TOOLS_MDHOST_CHECK_H
#define MDLINK_TOOLS_MDHOST_CHECK_H

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace mdhost {

struct CheckOptions {
    std::string configPath;
    std::string date;  // YYYYMMDD; empty: the local date
    bool json = false;
    bool strict = false;  // a warning fails the check (exit 1)
};

// Exit codes of the check: every configured source would be prepared and nothing is lost;
// some source would not be prepared (or, with --strict, something is lost); bad use (no or
// unreadable configuration, a date that is not YYYYMMDD of a real day); every source would
// be prepared but the day loses something (a warning).
enum { kCheckPrepared = 0, kCheckNotPrepared = 1, kCheckUsage = 2, kCheckWarned = 3 };

// Runs the check and prints one row per source, and a summary, to `out` (readable, or one
// JSON object a line); bad use is reported on `err`. Returns one of the codes above.
int RunCheck(const CheckOptions& options, FILE* out, FILE* err);

// One finding of a source's row: a text the plug-in logged (UTF-8, with its level), or a
// finding of the check's own (no text, level -1), and what it means. A hint points at a
// likely slip that may be meant so; it does not change the verdict.
struct CheckReason {
    std::string textUtf8;
    int level = -1;
    std::string explanation;
    bool hint = false;
};

// One source's row.
struct SourceReport {
    std::string key;
    std::string kind;  // "dbf", "xml" or "text"
    std::string path;  // the dated path, resolved by the plug-in; empty when not configured
    bool configured = false;
    int result = 0;       // the preparation's result: 0 prepared (or not configured)
    std::string verdict;  // "ok", "warn" or "fail"
    std::string gist;     // one readable line of the details
    std::vector<CheckReason> reasons;
    nlohmann::ordered_json details = nlohmann::ordered_json::object();

    // A finding of the check's own: the row is at least a warning.
    void Warn(const std::string& explanation) { reasons.push_back({"", -1, explanation}); }
    // A finding that may be meant so: shown, the verdict unchanged.
    void Hint(const std::string& explanation) { reasons.push_back({"", -1, explanation, true}); }
};

// The row of the configuration itself (check_config.cpp), from the INI text: the plug-in
// switched off, no source configured, sections and keys the plug-in does not read because
// they differ from its names in case or spelling.
void DiagnoseConfig(const std::string& iniText, SourceReport* report);

// What the host loses when the source of `key` is not configured.
std::string LossWithoutSource(const std::string& key);

// Hints on a configured path's date patterns: one that also changes a folder name, a
// pattern written in a form the plug-in does not replace. `resolved` is the plug-in's
// resolution of `configured`.
void HintDatePatterns(const std::string& configured, const std::string& resolved,
                      SourceReport* report);

// Why a regular file cannot be opened for reading ("Permission denied (error 13)"), or empty
// when it can or is no regular file.
std::string OpenFailure(const std::string& path);

// The diagnostics of each kind of source, after its preparation ran on the plug-in object
// (DBF files: check_dbf.cpp; XML and text files: check_sources.cpp). `date` is YYYYMMDD.
void DiagnoseDbf(const std::string& date, SourceReport* report);
void DiagnoseXml(SourceReport* report);
void DiagnoseText(SourceReport* report);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_CHECK_H
