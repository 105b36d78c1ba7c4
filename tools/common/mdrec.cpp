// The recording format: dated names, the byte encoding of the entries, the writer, the
// reader and the check of a whole file. The recorder and the player are in
// mdrec_recorder.cpp and mdrec_player.cpp.
#include "mdrec.h"

#include <zlib.h>

#include <chrono>
#include <cstring>

#include "mdrec_codec.h"
#include "platform.h"

namespace mdrec {

namespace {

// "MDREC", CR LF (a transfer that changes line ends is caught at once), and the DOS end of
// text so that a terminal's type stops there.
const char kMagic[8] = {'M', 'D', 'R', 'E', 'C', '\r', '\n', '\x1a'};
// 8 bytes of magic, 2 of version, 2 of flags and 4 of checksum.
const size_t kFileHeaderSize = 16;
// Stored length 4, raw length 4, kind 1, method 1, reserved 2.
const size_t kEntryHeaderSize = 12;
const size_t kEntryTrailerSize = 4;
// 1 GiB, applied by both the writer and the reader. It also keeps entry lengths within the 32-bit
// counts of zlib and of the entry header.
const uint32_t kMaxEntryBytes = 1u << 30;
// Below this a payload is stored as it is: deflate gains little on a row or two and costs a
// call per entry.
const size_t kCompressFrom = 256;

// zlib takes a 32-bit length, so larger data goes through in pieces of at most 1 GiB. Passing an
// earlier result as `crc` continues it: the checksum of A, then of B, equals that of A and B
// joined.
uint32_t Crc(uint32_t crc, const void* data, size_t size) {
    const Bytef* bytes = static_cast<const Bytef*>(data);
    while (size > 0) {
        uInt chunk = static_cast<uInt>(size > (1u << 30) ? (1u << 30) : size);
        crc = static_cast<uint32_t>(crc32(crc, bytes, chunk));
        bytes += chunk;
        size -= chunk;
    }
    return crc;
}

// The order of the calls is the format: DecodeSession reads the same fields in the same order, so
// a change here needs the same change there and a new kFormatVersion.
std::string EncodeSession(const Session& s) {
    codec::Out out;
    out.Str(s.date);
    out.I64(s.startEpochMs);
    out.I32(s.periodMs);
    out.Str(s.configText);
    out.Str(s.recorder);
    out.U16(static_cast<uint16_t>(s.sources.size()));
    for (const Source& source : s.sources) {
        out.Str(source.key);
        out.Str(source.pattern);
        out.Str(source.path);
        out.U8(static_cast<uint8_t>(source.kind));
    }
    return out.bytes;
}

// On false *s may be partly filled. The loop also watches in.ok, so a count larger than the
// payload can supply does not keep it running.
bool DecodeSession(const std::string& payload, Session* s) {
    codec::In in(payload);
    uint16_t count = 0;
    in.Str(&s->date);
    in.I64(&s->startEpochMs);
    in.I32(&s->periodMs);
    in.Str(&s->configText);
    in.Str(&s->recorder);
    in.U16(&count);
    s->sources.clear();
    for (uint16_t i = 0; i < count && in.ok; ++i) {
        Source source;
        uint8_t kind = 0;
        in.Str(&source.key);
        in.Str(&source.pattern);
        in.Str(&source.path);
        in.U8(&kind);
        // The byte is compared with the known kinds before the cast, so no Source carries a kind
        // outside these two.
        if (kind != static_cast<uint8_t>(SourceKind::kDbf) &&
            kind != static_cast<uint8_t>(SourceKind::kReference))
            return false;
        source.kind = static_cast<SourceKind>(kind);
        s->sources.push_back(std::move(source));
    }
    return in.AtEnd();
}

std::string EncodeEnd(const End& end) {
    codec::Out out;
    out.U32(end.steps);
    out.I64(end.epochMs);
    out.Str(end.reason);
    return out.bytes;
}

bool DecodeEnd(const std::string& payload, End* end) {
    codec::In in(payload);
    in.U32(&end->steps);
    in.I64(&end->epochMs);
    in.Str(&end->reason);
    return in.AtEnd();
}

// These four kinds carry the full content of a file. A patch carries the new size and its spans, a
// removal nothing. EncodeStep and DecodeStep both branch on this, so they agree on which fields
// follow the kind.
bool IsWhole(ChangeKind kind) {
    return kind == ChangeKind::kInitial || kind == ChangeKind::kCreated ||
           kind == ChangeKind::kReplaced || kind == ChangeKind::kRewritten;
}

// One entry as read from a file.
struct RawEntry {
    uint8_t kind = 0;
    std::string payload;  // decompressed
    uint64_t size = 0;    // in the file, header and checksum included
};

// Reads the entry at the file's position. 1 whole, 0 at the end of the file, -1 not whole
// (the reason in *why).
int ReadEntry(FILE* file, uint64_t offset, uint64_t fileSize, RawEntry* entry, std::string* why) {
    // `offset` must be where the file already stands: it serves only to work out the bytes left,
    // and nothing here seeks.
    if (offset == fileSize) return 0;
    // The smallest entry is 16 bytes, a header and a checksum around an empty body. Passing this
    // test also keeps the subtraction further down from wrapping below zero.
    if (fileSize - offset < kEntryHeaderSize + kEntryTrailerSize) {
        *why = "entry cut short (" + std::to_string(fileSize - offset) + " bytes left)";
        return -1;
    }
    unsigned char header[kEntryHeaderSize];
    if (fread(header, 1, sizeof(header), file) != sizeof(header)) {
        *why = "read error";
        return -1;
    }
    const std::string headerBytes(reinterpret_cast<char*>(header), sizeof(header));
    codec::In in(headerBytes);
    uint32_t stored = 0, raw = 0;
    uint8_t kind = 0, method = 0;
    uint16_t reserved = 0;
    in.U32(&stored);
    in.U32(&raw);
    in.U8(&kind);
    in.U8(&method);
    in.U16(&reserved);
    // The lengths are not yet covered by a verified checksum, so they are bounded here and against
    // the file size below, before a buffer is allocated from them.
    if (stored > kMaxEntryBytes || raw > kMaxEntryBytes) {
        *why = "entry length out of range";
        return -1;
    }
    if (fileSize - offset - kEntryHeaderSize - kEntryTrailerSize < stored) {
        *why = "entry cut short (" + std::to_string(stored) + " bytes of content announced, " +
               std::to_string(fileSize - offset - kEntryHeaderSize - kEntryTrailerSize) + " left)";
        return -1;
    }
    std::string body(stored, '\0');
    unsigned char trailer[kEntryTrailerSize];
    if ((stored > 0 && fread(&body[0], 1, stored, file) != stored) ||
        fread(trailer, 1, sizeof(trailer), file) != sizeof(trailer)) {
        *why = "read error";
        return -1;
    }
    // Least significant byte first, joined by shifts so that the byte order of the machine does
    // not matter.
    uint32_t expected =
        static_cast<uint32_t>(trailer[0]) | (static_cast<uint32_t>(trailer[1]) << 8) |
        (static_cast<uint32_t>(trailer[2]) << 16) | (static_cast<uint32_t>(trailer[3]) << 24);
    // The checksum covers the header and the body as stored, still compressed. Damage is thus
    // found before zlib sees the data, and a wrong kind or method byte is caught as well.
    uint32_t crc = Crc(Crc(0, header, sizeof(header)), body.data(), body.size());
    if (crc != expected) {
        *why = "checksum mismatch";
        return -1;
    }
    if (method == 0) {
        if (raw != stored) {
            *why = "entry lengths disagree";
            return -1;
        }
        entry->payload = std::move(body);
    } else if (method == 1) {
        entry->payload.assign(raw, '\0');
        // Goes in as the room available and comes back as the bytes produced; anything other than
        // the announced raw length is refused.
        uLongf size = raw;
        if (uncompress(reinterpret_cast<Bytef*>(&entry->payload[0]), &size,
                       reinterpret_cast<const Bytef*>(body.data()), stored) != Z_OK ||
            size != raw) {
            *why = "compressed content does not expand";
            return -1;
        }
    } else {
        *why = "unknown compression " + std::to_string(method);
        return -1;
    }
    entry->kind = kind;
    // The distance to the next entry: with 100 stored bytes it is 12 + 100 + 4 = 116.
    entry->size = kEntryHeaderSize + stored + kEntryTrailerSize;
    return 1;
}

// Opens a recording and checks its file header. Null with a reason.
FILE* OpenRecording(const std::string& path, uint64_t* size, std::string* error) {
    // On success the caller owns the file, which stands at the first entry, just past the 16-byte
    // header. The failing paths below close it themselves.
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot open: " + strerror(errno);
        return nullptr;
    }
    mdtools::FileStatus status;
    std::string reason;
    if (mdtools::StatShared(path, &status, &reason) != 1) {
        *error = path + ": cannot read: " + reason;
        fclose(file);
        return nullptr;
    }
    *size = status.size;
    // *size is already set at this point, so Verify can report the file's size even when the
    // header is refused.
    unsigned char header[kFileHeaderSize];
    if (*size < kFileHeaderSize || fread(header, 1, sizeof(header), file) != sizeof(header)) {
        *error = path + ": not a recording (shorter than its header)";
        fclose(file);
        return nullptr;
    }
    if (memcmp(header, kMagic, sizeof(kMagic)) != 0) {
        *error = path + ": not a recording (no MDREC header)";
        fclose(file);
        return nullptr;
    }
    const std::string fields(reinterpret_cast<char*>(header + 8), 8);
    codec::In in(fields);
    uint16_t version = 0, flags = 0;
    uint32_t crc = 0;
    in.U16(&version);
    in.U16(&flags);
    in.U32(&crc);
    // Covers the 12 bytes before the checksum. It is tested ahead of the version, so a damaged
    // version field is reported as damage and not as another format.
    if (crc != Crc(0, header, 12)) {
        *error = path + ": the recording's header is damaged (checksum mismatch)";
        fclose(file);
        return nullptr;
    }
    if (version != kFormatVersion) {
        *error = path + ": recording format version " + std::to_string(version) +
                 ", this program reads version " + std::to_string(kFormatVersion);
        fclose(file);
        return nullptr;
    }
    return file;
}

// Reader::Open demands the session as the first entry; steps follow, and reading stops at an end
// entry.
const uint8_t kEntrySession = 1;
const uint8_t kEntryStep = 2;
const uint8_t kEntryEnd = 3;

}  // namespace

// ---- Dates and names -------------------------------------------------------------------------

std::string ResolveDatedName(const std::string& pattern, const std::string& date) {
    std::string name = pattern;
    // Without an eight-character date the pattern comes back unchanged.
    if (date.size() != 8) return name;
    // Overwrites with.size() characters starting `at` characters into the hit, so the name keeps
    // its length. The search starts over after each change, so the new text must not contain the
    // pattern again or the loop would not end.
    auto replaceAll = [&name](const char* what, size_t at, const std::string& with) {
        for (size_t hit = name.find(what); hit != std::string::npos; hit = name.find(what))
            name.replace(hit + at, with.size(), with);
    };
    // One character per month: 1 to 9, then A for October, B for November, C for December. A month
    // outside 1 to 12 falls back to "1".
    static const char kMonthLetters[] = "123456789ABC";
    int month = (date[4] - '0') * 10 + (date[5] - '0');
    const std::string letter(1, kMonthLetters[(month >= 1 && month <= 12) ? month - 1 : 0]);
    // Longer patterns go first because they contain the shorter ones: with "MMDD" ahead,
    // "YYYYMMDD" would become "YYYY0315" and keep its letters. In the same way ".MDD" precedes
    // ".M": for 20240315 it turns into ".M15" and then ".315".
    replaceAll("YYYYMMDD", 0, date);
    replaceAll("YYMMDD", 0, date.substr(2));
    replaceAll("yymmdd", 0, date.substr(2));
    replaceAll("MMDD", 0, date.substr(4));
    replaceAll("mmdd", 0, date.substr(4));
    replaceAll(".MDD", 2, date.substr(6));
    replaceAll(".M", 1, letter);
    return name;
}

std::string LocalDateOf(int64_t epochMs) {
    // Whole seconds go to the local time zone, so the date is that of the machine's zone and not
    // UTC.
    struct tm t = mdtools::LocalTm(static_cast<time_t>(epochMs / 1000));
    char text[16];
    // The remainders bound the width of the numbers, so the text fits the buffer.
    snprintf(text, sizeof(text), "%04d%02d%02d", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
             t.tm_mday % 100);
    return text;
}

// Hours, minutes and seconds come from local time, the milliseconds straight from the epoch value.
// 09:30:15 with 250 ms left over gives 34215 * 1000 + 250 = 34215250.
int32_t LocalMsOfDay(int64_t epochMs) {
    struct tm t = mdtools::LocalTm(static_cast<time_t>(epochMs / 1000));
    return ((t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec) * 1000 +
           static_cast<int32_t>(epochMs % 1000);
}

std::string ClockText(int32_t msOfDay) {
    char text[32];
    // A negative time prints as midnight. Otherwise 34215250 gives "09:30:15.250".
    int ms = msOfDay < 0 ? 0 : msOfDay;
    snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", ms / 3600000 % 100, ms / 60000 % 60,
             ms / 1000 % 60, ms % 1000);
    return text;
}

// Wall-clock time: it can jump, even backwards, when the system clock is set.
int64_t NowEpochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "09:30" gives 34200000 and "09:30:15" gives 34215000. On false *msOfDay is left as it was.
bool ParseClock(const std::string& text, int32_t* msOfDay) {
    int h = 0, m = 0, s = 0;
    char extra = 0;
    int n = sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &extra);
    bool shape = (n == 2 && text.size() == 5) || (n == 3 && text.size() == 8);
    // sscanf would also take blanks and signs before a number; the character test refuses them.
    // "9:30" fails on its length.
    if (!shape || text.find_first_not_of("0123456789:") != std::string::npos) return false;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
    *msOfDay = ((h * 60 + m) * 60 + s) * 1000;
    return true;
}

// ---- Steps ---------------------------------------------------------------------------------

std::string EncodeStep(const Step& step) {
    codec::Out out;
    out.U32(step.index);
    out.I64(step.epochMs);
    out.Str(step.date);
    out.I32(step.msOfDay);
    out.U32(static_cast<uint32_t>(step.changes.size()));
    for (const Change& change : step.changes) {
        out.U16(change.source);
        out.U8(static_cast<uint8_t>(change.kind));
        // Only the bytes are written for a whole file; DecodeStep takes the size from their count.
        // A patch has to state its size, since the spans cover just the changed parts. For a
        // removal, source and kind are all there is.
        if (IsWhole(change.kind)) {
            out.Str(change.bytes);
        } else if (change.kind == ChangeKind::kPatched) {
            out.U64(change.size);
            out.U32(static_cast<uint32_t>(change.spans.size()));
            for (const Span& span : change.spans) {
                out.I32(span.row);
                out.U64(span.offset);
                out.Str(span.bytes);
            }
        }
    }
    return out.bytes;
}

// Mirrors EncodeStep field by field. On false *step may hold part of the entry, so its content
// must not be used.
bool DecodeStep(const std::string& payload, Step* step) {
    codec::In in(payload);
    uint32_t count = 0;
    in.U32(&step->index);
    in.I64(&step->epochMs);
    in.Str(&step->date);
    in.I32(&step->msOfDay);
    in.U32(&count);
    // Callers may pass the same Step again, as Verify does, so the changes of the step before have
    // to go.
    step->changes.clear();
    for (uint32_t i = 0; i < count && in.ok; ++i) {
        Change change;
        uint8_t kind = 0;
        in.U16(&change.source);
        in.U8(&kind);
        // The value may still be no known kind; the last branch below refuses those.
        change.kind = static_cast<ChangeKind>(kind);
        if (IsWhole(change.kind)) {
            in.Str(&change.bytes);
            change.size = change.bytes.size();
        } else if (change.kind == ChangeKind::kPatched) {
            uint32_t spans = 0;
            in.U64(&change.size);
            in.U32(&spans);
            // The end of the previous span. After one of 20 bytes at offset 100 it is 120: a next
            // span at 120 is accepted, one at 119 overlaps and fails the entry.
            uint64_t last = 0;
            for (uint32_t k = 0; k < spans && in.ok; ++k) {
                Span span;
                in.I32(&span.row);
                in.U64(&span.offset);
                in.Str(&span.bytes);
                // Spans in order, inside the new size.
                if (span.offset < last || span.offset + span.bytes.size() > change.size)
                    return false;
                last = span.offset + span.bytes.size();
                change.spans.push_back(std::move(span));
            }
        } else if (change.kind != ChangeKind::kRemoved) {
            return false;
        }
        step->changes.push_back(std::move(change));
    }
    return in.AtEnd();
}

// ---- Writer --------------------------------------------------------------------------------

struct Writer::Deflater {
    // One stream serves all entries of a writer and is reset before each, which avoids setting up
    // deflate's state again every time.
    z_stream stream = {};
    bool ready = false;
    Deflater() {
        // Window bits of 15 select the zlib wrapper, the form that uncompress in ReadEntry
        // expects. Speed is preferred to size, and memory level 5 lies below zlib's default of 8.
        ready = deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15, 5, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
    // `in` as one zlib stream into *out; false when it cannot (then stored as it is).
    bool Compress(const std::string& in, std::string* out) {
        if (!ready || deflateReset(&stream) != Z_OK) return false;
        // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete
        // the stream and needs no output loop.
        out->resize(deflateBound(&stream, static_cast<uLong>(in.size())));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        // The narrowing loses nothing: AppendEntry has already refused payloads above
        // kMaxEntryBytes.
        stream.avail_in = static_cast<uInt>(in.size());
        stream.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
        stream.avail_out = static_cast<uInt>(out->size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return false;
        // avail_out is the room left over: 1000 bytes offered and 700 left make a stream of 300.
        out->resize(out->size() - stream.avail_out);
        return true;
    }
};

Writer::Writer() : m_deflater(new Deflater) {}

// Closing adds no end entry. A recording dropped without AppendEnd still reads, but Ended() stays
// false.
Writer::~Writer() {
    Close();
}

// Ends a recording still open in this writer, then creates or empties the file at `path`. The file
// header and the session entry are written at once, so steps can follow directly.
bool Writer::Open(const std::string& path, const Session& session, std::string* error) {
    Close();
    m_file = fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        *error = path + ": cannot create: " + strerror(errno);
        return false;
    }
    codec::Out header;
    header.bytes.assign(kMagic, sizeof(kMagic));
    header.U16(kFormatVersion);
    header.U16(0);
    // Taken over the 12 bytes put in so far, the same range OpenRecording checks.
    header.U32(Crc(0, header.bytes.data(), header.bytes.size()));
    if (fwrite(header.bytes.data(), 1, header.bytes.size(), m_file) != header.bytes.size() ||
        fflush(m_file) != 0) {
        *error = path + ": cannot write: " + strerror(errno);
        Close();
        return false;
    }
    m_written = header.bytes.size();
    m_nextStep = 0;
    return AppendEntry(kEntrySession, EncodeSession(session), error);
}

// Indexes must run 0, 1, 2 and so on from Open. The expected index moves on only after the entry
// is written, so a failed call leaves it unchanged.
bool Writer::AppendStep(const Step& step, std::string* error) {
    if (step.index != m_nextStep) {
        *error = "step " + std::to_string(step.index) + " out of order (expected " +
                 std::to_string(m_nextStep) + ")";
        return false;
    }
    if (!AppendEntry(kEntryStep, EncodeStep(step), error)) return false;
    ++m_nextStep;
    return true;
}

// Has to come last: Reader::Next reads nothing beyond an end entry. The file stays open until
// Close.
bool Writer::AppendEnd(const End& end, std::string* error) {
    return AppendEntry(kEntryEnd, EncodeEnd(end), error);
}

void Writer::Close() {
    if (m_file != nullptr) fclose(m_file);
    // Makes a second Close do nothing, which Open and the destructor rely on, and lets AppendEntry
    // notice a closed writer.
    m_file = nullptr;
}

bool Writer::AppendEntry(uint8_t kind, const std::string& payload, std::string* error) {
    if (m_file == nullptr) {
        *error = "the recording is not open";
        return false;
    }
    // ReadEntry refuses lengths above the same limit, so a larger entry could be written but not
    // read back.
    if (payload.size() > kMaxEntryBytes) {
        *error = "an entry of " + std::to_string(payload.size()) + " bytes is too large";
        return false;
    }
    std::string packed;
    uint8_t method = 0;
    // Compression is used only when it succeeds and shrinks the payload. Otherwise method stays 0
    // and whatever is in `packed` is ignored.
    if (payload.size() >= kCompressFrom && m_deflater->Compress(payload, &packed) &&
        packed.size() < payload.size())
        method = 1;
    const std::string& body = method == 1 ? packed : payload;
    codec::Out entry;
    entry.bytes.reserve(kEntryHeaderSize + body.size() + kEntryTrailerSize);
    // Stored length first, then the expanded one; for method 0 they are equal, which ReadEntry
    // checks.
    entry.U32(static_cast<uint32_t>(body.size()));
    entry.U32(static_cast<uint32_t>(payload.size()));
    entry.U8(kind);
    entry.U8(method);
    entry.U16(0);
    entry.bytes += body;
    // The argument is computed before the four bytes are added, so the checksum covers header and
    // body but not itself.
    entry.U32(Crc(0, entry.bytes.data(), entry.bytes.size()));
    // One write and a flush: what the OS holds is whole entries and at most one cut one.
    if (fwrite(entry.bytes.data(), 1, entry.bytes.size(), m_file) != entry.bytes.size() ||
        fflush(m_file) != 0) {
        *error = std::string("cannot write the recording: ") + strerror(errno);
        return false;
    }
    m_written += entry.bytes.size();
    return true;
}

// ---- Reader --------------------------------------------------------------------------------

Reader::Reader() = default;

Reader::~Reader() {
    if (m_file != nullptr) fclose(m_file);
}

// m_size is fixed here, so entries appended to the file later are not seen until it is opened
// again. On failure no file is held and Next returns false.
bool Reader::Open(const std::string& path, std::string* error) {
    if (m_file != nullptr) fclose(m_file);
    m_ended = false;
    m_cutReason.clear();
    m_file = OpenRecording(path, &m_size, error);
    if (m_file == nullptr) return false;
    m_offset = kFileHeaderSize;
    RawEntry entry;
    std::string why;
    int got = ReadEntry(m_file, m_offset, m_size, &entry, &why);
    // Nothing can be read without the session, so a first entry that is missing, cut, of another
    // kind or undecodable fails the whole Open.
    if (got <= 0 || entry.kind != kEntrySession || !DecodeSession(entry.payload, &m_session)) {
        *error = path + ": the recording's first entry (the session) is " +
                 (got < 0 ? "not whole: " + why : std::string(got == 0 ? "missing" : "damaged"));
        fclose(m_file);
        m_file = nullptr;
        return false;
    }
    m_offset += entry.size;
    return true;
}

// False has three causes: the file stops after a whole entry, the end entry was read, or an entry
// is bad. Ended() and Cut() tell them apart. After the last two, further calls return false
// without reading.
bool Reader::Next(Step* step) {
    if (m_file == nullptr || m_ended || Cut()) return false;
    RawEntry entry;
    std::string why;
    int got = ReadEntry(m_file, m_offset, m_size, &entry, &why);
    if (got == 0) return false;
    if (got < 0) {
        // m_offset stays at the start of the bad entry, so Offset() gives the length of the good
        // part of the file.
        m_cutReason = why + " at offset " + std::to_string(m_offset);
        return false;
    }
    // An end entry that does not decode falls through to the next test and is reported as
    // undecodable.
    if (entry.kind == kEntryEnd && DecodeEnd(entry.payload, &m_end)) {
        m_ended = true;
        m_offset += entry.size;
        return false;
    }
    if (entry.kind != kEntryStep || !DecodeStep(entry.payload, step)) {
        m_cutReason = "undecodable entry (kind " + std::to_string(entry.kind) + ") at offset " +
                      std::to_string(m_offset);
        return false;
    }
    m_offset += entry.size;
    return true;
}

// False means only that the file could not be opened. Damage is a result, not a failure: it goes
// into the report and the return value is true.
bool Verify(const std::string& path, VerifyReport* report, std::string* error) {
    *report = VerifyReport();
    FILE* probe = fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    fclose(probe);
    Reader reader;
    std::string why;
    if (!reader.Open(path, &why)) {
        report->headerError = why;
        uint64_t size = 0;
        std::string ignored;
        // Reader::Open also fails on a bad session entry, so the file header is tried again on its
        // own. headerOk with a headerError therefore means a good header and an unusable session.
        FILE* file = OpenRecording(path, &size, &ignored);
        report->headerOk = file != nullptr;
        report->fileSize = size;
        if (file != nullptr) fclose(file);
        return true;
    }
    report->headerOk = true;
    // The session entry, which Open has already read. With three steps and an end entry the total
    // becomes 5.
    report->wholeEntries = 1;
    Step step;
    while (reader.Next(&step)) {
        ++report->wholeEntries;
        ++report->steps;
        // A negative value stands for no step seen yet, so only the first step sets it.
        if (report->firstMsOfDay < 0) report->firstMsOfDay = step.msOfDay;
        report->lastMsOfDay = step.msOfDay;
    }
    // Next returns false for the end entry, so the loop has not counted it.
    if (reader.Ended()) ++report->wholeEntries;
    report->ended = reader.Ended();
    report->wholeBytes = reader.Offset();
    mdtools::FileStatus status;
    std::string ignored;
    if (mdtools::StatShared(path, &status, &ignored) == 1) report->fileSize = status.size;
    // With 500 whole bytes in a file of 530, the last 30 belong to no entry that was read.
    report->cut = report->wholeBytes < report->fileSize;
    if (reader.Cut()) {
        report->cutReason = reader.CutReason();
    } else if (report->cut) {
        // The reader met no bad entry, since it stops at the end entry; what follows shows only in
        // the comparison of sizes.
        report->cutReason = "bytes after the end entry";
    }
    return true;
}

const char* ChangeKindName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::kInitial:
            return "initial";
        case ChangeKind::kCreated:
            return "created";
        case ChangeKind::kReplaced:
            return "replaced";
        case ChangeKind::kRewritten:
            return "rewritten";
        case ChangeKind::kPatched:
            return "patched";
        case ChangeKind::kRemoved:
            return "removed";
    }
    // Reached for a value outside the enumeration. With no default case, compilers can warn when a
    // new kind is not handled above.
    return "?";
}

}  // namespace mdrec
