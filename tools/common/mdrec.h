// Recordings of a trading day's files (".mdrec"): what mdsim record writes beside a live host,
// what mdsim replay and mdhost replay play back. A recording is a file header and then
// append-only entries; each entry is one whole unit with its own length and CRC-32, so a
// recorder killed at any moment leaves a recording that plays up to its last whole entry.
// The format is little-endian on every system and is described in docs/replay.md.
//
// The first entry is the session (the configuration, the recorded date, the sources); every
// later entry but the last is one STEP: the changes one pass of the recorder saw, all with
// the one time of that pass. Step 0 holds the whole of every file as the recorder found it.
// A recorder that ends normally closes with an end entry.
//
// Needs nothing of the plug-in's code: dated names are resolved by ResolveDatedName below,
// the same rules the plug-in applies.
#ifndef MDLINK_TOOLS_COMMON_MDREC_H
#define MDLINK_TOOLS_COMMON_MDREC_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mdrec {

// The format version written into every file header; readers refuse any other.
const uint16_t kFormatVersion = 1;

// ---- Dated names ------------------------------------------------------------------------

// `pattern` with its date patterns replaced by `date` ("YYYYMMDD"), as the plug-in resolves a
// configured path: "YYYYMMDD", "YYMMDD", "yymmdd", "MMDD", "mmdd", ".MDD" (the day), ".M"
// (the month letter 1-9, A-C), in that order, each replaced until it no longer occurs.
std::string ResolveDatedName(const std::string& pattern, const std::string& date);

// The local date "YYYYMMDD" and the local time of day in milliseconds of `epochMs`.
std::string LocalDateOf(int64_t epochMs);
int32_t LocalMsOfDay(int64_t epochMs);
// "HH:MM:SS.mmm" of a time of day in milliseconds.
std::string ClockText(int32_t msOfDay);
// Milliseconds since the Unix epoch, now (wall clock).
int64_t NowEpochMs();

// ---- What a recording holds ---------------------------------------------------------------

// How a source's file is followed: a DBF by its rows, a reference file whole.
enum class SourceKind : uint8_t { kDbf = 1, kReference = 2 };

// One file the configuration names.
struct Source {
    std::string key;      // the key in section "LNKMD" ("SJSHKHQ", "reff04", ...)
    std::string pattern;  // the configured path as written (date patterns unresolved)
    std::string path;     // the path the recorder followed (resolved for the recorded date)
    SourceKind kind = SourceKind::kReference;
};

// The first entry.
struct Session {
    std::string date;             // the recorded date, "YYYYMMDD" (local, at the start)
    int64_t startEpochMs = 0;     // when the recorder started (wall clock, ms since 1970 UTC)
    int32_t periodMs = 0;         // the recorder's pass period
    std::string configText;       // the configuration file as the recorder read it
    std::string recorder;         // what wrote it, e.g. "mdsim 1 (linux)"
    std::vector<Source> sources;  // in the order of the plug-in's preparations
};

// How one file changed in a step.
enum class ChangeKind : uint8_t {
    kInitial = 1,    // step 0: the whole file as found (`bytes`)
    kCreated = 2,    // a file appeared where there was none: the whole file (`bytes`)
    kReplaced = 3,   // another file at the path (a rename over it or a new file): the whole file
    kRewritten = 4,  // a reference file's new content, the same file kept: the whole file
    kPatched = 5,    // a DBF edited in place: `size` and the changed `spans`
    kRemoved = 6,    // the file is gone
};

// The kind's name as the tools print it ("initial", "created", "replaced", "rewritten",
// "patched", "removed"); "?" for a value outside the enumeration.
const char* ChangeKindName(ChangeKind kind);

// Bytes written at an offset. For a DBF a span is one row (`row` its 1-based number), the
// header (`row` 0, offset 0: header and field descriptors), or the bytes after the last row
// (`row` -1: the end marker).
struct Span {
    int32_t row = 0;
    uint64_t offset = 0;
    std::string bytes;
};

struct Change {
    uint16_t source = 0;  // index into Session::sources
    ChangeKind kind = ChangeKind::kPatched;
    std::string bytes;        // the whole file (kInitial, kCreated, kReplaced, kRewritten)
    uint64_t size = 0;        // the file's new size (kPatched; the size of `bytes` otherwise)
    std::vector<Span> spans;  // kPatched, in increasing offset
};

struct Step {
    uint32_t index = 0;   // 0 for the initial files, then 1, 2, ... without gaps
    int64_t epochMs = 0;  // when the pass that saw these changes began
    std::string date;     // its local date "YYYYMMDD"
    int32_t msOfDay = 0;  // its local time of day
    std::vector<Change> changes;
};

// What the last entry says when the recorder ended normally.
struct End {
    uint32_t steps = 0;  // steps written, step 0 included
    int64_t epochMs = 0;
    std::string reason;  // "seconds", "until", "interrupted", ...
};

// ---- Writing ------------------------------------------------------------------------------

// Appends entries to a new recording. One thread. Every Append writes the whole entry with
// one write and flushes it to the OS, so that a kill leaves whole entries and at most one cut
// one at the end. Entries larger than a few hundred bytes are compressed (zlib) when that
// makes them smaller; each entry is compressed on its own.
class Writer {
  public:
    Writer();
    ~Writer();  // closes the file (without an end entry)
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates (or empties) `path`, writes the file header and the session entry. False with
    // a reason.
    bool Open(const std::string& path, const Session& session, std::string* error);
    // Steps must come in index order starting at 0. False with a reason (the file is then in
    // an unknown state past its last whole entry).
    bool AppendStep(const Step& step, std::string* error);
    bool AppendEnd(const End& end, std::string* error);
    void Close();
    // Bytes written so far.
    uint64_t BytesWritten() const { return m_written; }

  private:
    bool AppendEntry(uint8_t kind, const std::string& payload, std::string* error);
    FILE* m_file = nullptr;
    uint64_t m_written = 0;
    uint32_t m_nextStep = 0;
    struct Deflater;  // one compressor for the writer's life: its tables are made once
    std::unique_ptr<Deflater> m_deflater;
};

// ---- Reading ------------------------------------------------------------------------------

// What Verify found.
struct VerifyReport {
    bool headerOk = false;      // the file header is one of this format and version
    std::string headerError;    // why not
    uint64_t wholeEntries = 0;  // entries whose length and checksum are right, session included
    uint64_t steps = 0;         // of them, steps
    bool ended = false;         // the last whole entry is an end entry
    uint64_t fileSize = 0;
    uint64_t wholeBytes = 0;                      // the offset where the whole entries end
    bool cut = false;                             // bytes follow the last whole entry
    std::string cutReason;                        // "entry cut short", "checksum mismatch", ...
    int32_t firstMsOfDay = -1, lastMsOfDay = -1;  // of the steps
};

// Reads a recording entry by entry. One thread.
class Reader {
  public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens `path` and reads the file header and the session entry. False with a reason when
    // the file is no recording of this version or its session entry is not whole.
    bool Open(const std::string& path, std::string* error);
    const Session& GetSession() const { return m_session; }
    // The next step. False at the end: after the end entry, at the end of the file, or at the
    // first entry that is not whole (then Cut() is true and CutReason() says why).
    bool Next(Step* step);
    bool Ended() const { return m_ended; }
    const End& GetEnd() const { return m_end; }
    bool Cut() const { return !m_cutReason.empty(); }
    const std::string& CutReason() const { return m_cutReason; }
    uint64_t Offset() const { return m_offset; }

  private:
    FILE* m_file = nullptr;
    Session m_session;
    End m_end;
    bool m_ended = false;
    std::string m_cutReason;
    uint64_t m_offset = 0;
    uint64_t m_size = 0;
};

// Checks every entry of `path`. False only when the file cannot be read at all (a reason in
// *error); a bad header or a cut shows in the report.
bool Verify(const std::string& path, VerifyReport* report, std::string* error);

// ---- Recording ----------------------------------------------------------------------------

// The sources of a configuration: every key of section "LNKMD" that the plug-in reads, in the
// order of its preparations, with the path resolved for `date`. False with a reason when the
// text is no INI or names none of them.
bool SourcesFromConfig(const std::string& configText, const std::string& date,
                       std::vector<Source>* sources, std::string* error);

// Follows the sources of a session and writes what changed. It only reads: every file is
// opened shared for reading and writing (and deletion), never locked, never written, and is
// closed again within the pass. One thread.
class Recorder {
  public:
    explicit Recorder(Writer* writer);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Reads every source whole and appends step 0 (a missing file is left out of it; it is
    // recorded as created when it appears). False with a reason.
    bool Start(const Session& session, int64_t epochMs, std::string* error);
    // One pass: looks at every source, and when anything changed appends one step with the
    // time `epochMs`. The number of files that changed (0: nothing appended), or -1 with a
    // reason when the recording cannot be written.
    int Pass(int64_t epochMs, std::string* error);
    uint32_t StepsWritten() const;
    // Bytes of content the steps carried before encoding (rows, headers, whole files).
    uint64_t ContentBytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// ---- Playing ------------------------------------------------------------------------------

struct PlayOptions {
    std::string dir;       // where the files are re-created (created when missing)
    double speed = 0;      // 1 the recorded pace, N N times faster, 0 as fast as possible
    int32_t fromMs = -1;   // local time of day: the steps before it are applied at once
    int32_t toMs = -1;     // local time of day: no step at or after it is played
    bool asToday = false;  // move the recorded date to the local date
    // Asked while ApplyNextStep waits for a step; true ends the play (Error() "interrupted").
    std::function<bool()> interrupted;
};

// Parses "HH:MM" or "HH:MM:SS" into a time of day in ms; false when it is neither.
bool ParseClock(const std::string& text, int32_t* msOfDay);

// What one ApplyNextStep did to one file.
struct FileStepInfo {
    std::string key;   // the source's key
    std::string path;  // the file in the replay folder
    ChangeKind kind = ChangeKind::kPatched;
    bool header = false;        // a DBF's header was written
    std::vector<int32_t> rows;  // a DBF's rows written, 1-based, increasing
};

struct StepInfo {
    int64_t index = 0;       // the recorded step's index (the last one applied)
    int64_t recordedMs = 0;  // its epoch ms as recorded
    std::string clock;       // its local time of day "HH:MM:SS.mmm" as recorded
    int32_t msOfDay = 0;
    bool catchUp = false;  // the steps before --from, applied as one
    std::vector<FileStepInfo> files;
};

// Plays a recording into a folder: re-creates the files and applies the changes as the
// exchange made them (rows written in place over the file kept open as the same file, a
// replacement as a rename over the path, a removal as a removal). Only the bytes that differ
// from what the folder's file holds are written. One thread.
class Player {
  public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Opens the recording. False with a reason when it is no recording, the folder cannot be
    // made, or the options make no sense.
    bool Open(const std::string& recording, const PlayOptions& options, std::string* error);
    const Session& GetSession() const;
    // The date the files carry in the folder: the recorded one, or today with asToday.
    const std::string& PlayedDate() const { return m_playedDate; }
    // The path in the folder of source `i` (the name resolved for PlayedDate()).
    std::string PathOf(size_t source) const;

    // Waits until the next step is due (speed > 0), applies it and describes it in *out
    // (when given). The first call also applies, as one step, every step before fromMs.
    // False when no step is left (the end, toMs, or the first entry that is not whole) or on
    // a failure to write (then Error() says so).
    bool ApplyNextStep(StepInfo* out);
    const std::string& Error() const { return m_error; }
    // True when the recording ended with a cut entry (known once ApplyNextStep returned
    // false); its reason.
    bool Cut() const;
    std::string CutReason() const;

    // Writes dir/host.ini: the recorded configuration with section "LNKMD" naming the files
    // in the folder (the configured patterns kept, so that the plug-in resolves them).
    bool WriteHostIni(std::string* error) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_playedDate;
    std::string m_error;
};

// ---- Encoding (for the tests and the benchmark) -----------------------------------------

// The payloads of a step entry as the writer builds them, before any compression, and back.
std::string EncodeStep(const Step& step);
bool DecodeStep(const std::string& payload, Step* step);

}  // namespace mdrec

#endif  // MDLINK_TOOLS_COMMON_MDREC_H
