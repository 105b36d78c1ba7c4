// The recorder: follows the files of a configuration and appends what each pass saw change.
#include <cstring>

#include "ini_reader.h"
#include "mdrec.h"
#include "mdrec_dbf.h"
#include "platform.h"

namespace mdrec {

namespace {

struct SourceKey {
    const char* key;
    SourceKind kind;
};

// The keys the plug-in reads from section "LNKMD", in the order of its preparations.
const SourceKey kSourceKeys[] = {
    {"reff04", SourceKind::kReference},    {"imcsecurityparams", SourceKind::kReference},
    {"zxjc", SourceKind::kReference},      {"rate", SourceKind::kReference},
    {"imcparams", SourceKind::kReference}, {"securityswitch", SourceKind::kReference},
    {"SJSHKHQ", SourceKind::kDbf},         {"SJSSCXX", SourceKind::kDbf},
    {"SJSZQXX", SourceKind::kDbf},
};

// A reference file's modification time this close to the pass means a later write in the same tick
// of the file system's clock could leave the time unchanged: such a file is read again until it has
// been quiet for this long.
const int64_t kQuietNs = 2000000000LL;

struct Followed {
    bool present = false;
    mdtools::FileStatus status;
    std::string bytes;
    std::string scratch;   // the next read; kept between passes so that its memory is reused
    bool failing = false;  // the last look failed (reported once)
};

bool SameFile(const mdtools::FileStatus& a, const mdtools::FileStatus& b) {
    return a.device == b.device && a.file == b.file;
}

// The changed spans of a DBF edited in place, or false when its layout changed (header or
// record length) or either side is no DBF: then the whole file is recorded.
bool DiffDbf(const std::string& before, const std::string& after, Change* change) {
    DbfLayout old, now;
    if (!ReadDbfLayout(before, &old) || !ReadDbfLayout(after, &now)) return false;
    if (old.headerLength != now.headerLength || old.recordLength != now.recordLength) return false;
    change->kind = ChangeKind::kPatched;
    change->size = after.size();
    auto differs = [&](size_t offset, size_t length) {
        return offset + length > before.size() ||
               memcmp(before.data() + offset, after.data() + offset, length) != 0;
    };
    const size_t header = now.headerLength;
    if (differs(0, header)) change->spans.push_back({0, 0, after.substr(0, header)});
    const size_t length = now.recordLength;
    size_t offset = header;
    int32_t row = 1;
    for (; offset + length <= after.size(); offset += length, ++row) {
        if (differs(offset, length))
            change->spans.push_back({row, offset, after.substr(offset, length)});
    }
    if (offset < after.size() && differs(offset, after.size() - offset))
        change->spans.push_back({-1, offset, after.substr(offset)});
    return true;
}

}  // namespace

bool SourcesFromConfig(const std::string& configText, const std::string& date,
                       std::vector<Source>* sources, std::string* error) {
    std::vector<std::pair<std::string, std::string>> values;
    mdtools::IniFault fault = mdtools::ReadIniText(
        configText,
        [&values](const std::string& section, const std::string& name, const std::string& value) {
            if (section == "LNKMD") values.emplace_back(name, value);
        });
    if (fault.line != 0) {
        *error = "line " + std::to_string(fault.line) + " is no INI: " + fault.what;
        return false;
    }
    sources->clear();
    for (const SourceKey& known : kSourceKeys) {
        std::string pattern;
        for (const auto& value : values)
            if (value.first == known.key) pattern = value.second;  // the last one counts
        if (pattern.empty()) continue;
        Source source;
        source.key = known.key;
        source.pattern = pattern;
        source.path = ResolveDatedName(pattern, date);
        source.kind = known.kind;
        sources->push_back(std::move(source));
    }
    if (sources->empty()) {
        *error = "section LNKMD names none of the files the plug-in reads";
        return false;
    }
    return true;
}

struct Recorder::Impl {
    Writer* writer = nullptr;
    Session session;
    std::vector<Followed> files;
    uint32_t steps = 0;
    uint64_t content = 0;

    // What changed at source `i` since the last look; false when nothing did.
    bool Look(size_t i, int64_t nowNs, Change* change) {
        Followed& f = files[i];
        const std::string& path = session.sources[i].path;
        const bool dbf = session.sources[i].kind == SourceKind::kDbf;
        mdtools::FileStatus status;
        std::string reason;
        // A DBF is read on every pass (the read gives its status too): the exchange writes it
        // through a handle it keeps open, and not every system updates the write time of such
        // a file at once. A reference file is looked up first.
        int found = dbf ? 1 : mdtools::StatShared(path, &status, &reason);
        if (found < 0) {
            if (!f.failing)
                fprintf(stderr, "mdrec: %s: %s (tried again every pass)\n", path.c_str(),
                        reason.c_str());
            f.failing = true;
            return false;
        }
        if (found > 0 && !dbf && f.present && SameFile(status, f.status) &&
            status.size == f.status.size && status.modifiedNs == f.status.modifiedNs &&
            nowNs - status.modifiedNs > kQuietNs)
            return false;
        std::string& bytes = f.scratch;
        if (found > 0) found = mdtools::ReadShared(path, &bytes, &status, &reason);
        if (found < 0) {
            if (!f.failing)
                fprintf(stderr, "mdrec: %s: %s (tried again every pass)\n", path.c_str(),
                        reason.c_str());
            f.failing = true;
            return false;
        }
        f.failing = false;
        change->source = static_cast<uint16_t>(i);
        if (found == 0) {
            if (!f.present) return false;
            f.present = false;
            f.bytes.clear();
            change->kind = ChangeKind::kRemoved;
            return true;
        }
        bool same = f.present && SameFile(status, f.status);
        bool wasPresent = f.present;
        f.present = true;
        f.status = status;
        if (same && bytes == f.bytes) return false;
        if (!wasPresent) {
            change->kind = ChangeKind::kCreated;
        } else if (!same) {
            change->kind = ChangeKind::kReplaced;
        } else if (session.sources[i].kind != SourceKind::kDbf ||
                   !DiffDbf(f.bytes, bytes, change)) {
            change->kind = ChangeKind::kRewritten;
        }
        if (change->kind != ChangeKind::kPatched) {
            change->size = bytes.size();
            change->bytes = bytes;
        }
        f.bytes.swap(bytes);
        return true;
    }

    bool Append(Step* step, int64_t epochMs, std::string* error) {
        step->index = steps;
        step->epochMs = epochMs;
        step->date = LocalDateOf(epochMs);
        step->msOfDay = LocalMsOfDay(epochMs);
        for (const Change& change : step->changes) {
            content += change.bytes.size();
            for (const Span& span : change.spans) content += span.bytes.size();
        }
        if (!writer->AppendStep(*step, error)) return false;
        ++steps;
        return true;
    }
};

Recorder::Recorder(Writer* writer) : m_impl(new Impl) {
    m_impl->writer = writer;
}

Recorder::~Recorder() = default;

bool Recorder::Start(const Session& session, int64_t epochMs, std::string* error) {
    m_impl->session = session;
    m_impl->files.assign(session.sources.size(), Followed());
    m_impl->steps = 0;
    m_impl->content = 0;
    Step step;
    for (size_t i = 0; i < session.sources.size(); ++i) {
        Followed& f = m_impl->files[i];
        std::string reason;
        int found = mdtools::ReadShared(session.sources[i].path, &f.bytes, &f.status, &reason);
        if (found < 0) {
            *error = session.sources[i].path + ": " + reason;
            return false;
        }
        f.present = found > 0;
        if (!f.present) continue;
        Change change;
        change.source = static_cast<uint16_t>(i);
        change.kind = ChangeKind::kInitial;
        change.bytes = f.bytes;
        change.size = f.bytes.size();
        step.changes.push_back(std::move(change));
    }
    return m_impl->Append(&step, epochMs, error);
}

int Recorder::Pass(int64_t epochMs, std::string* error) {
    Step step;
    const int64_t nowNs = epochMs * 1000000;
    for (size_t i = 0; i < m_impl->files.size(); ++i) {
        Change change;
        if (m_impl->Look(i, nowNs, &change)) step.changes.push_back(std::move(change));
    }
    if (step.changes.empty()) return 0;
    if (!m_impl->Append(&step, epochMs, error)) return -1;
    return static_cast<int>(step.changes.size());
}

uint32_t Recorder::StepsWritten() const {
    return m_impl->steps;
}

uint64_t Recorder::ContentBytes() const {
    return m_impl->content;
}

}  // namespace mdrec
