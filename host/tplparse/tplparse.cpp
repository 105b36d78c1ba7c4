// The template parser: reads a whole data file once, cuts it into lines, and splits a line
// into fields only when a parser object's cursor arrives on it.
#include "tplparse.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "layout.h"

namespace tplparse {

namespace {

// Reads a regular file of at most maxBytes. False for anything else.
bool ReadFileLimited(const char* path, size_t maxBytes, std::string* out) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    char chunk[64 * 1024];
    while (in) {
        in.read(chunk, sizeof(chunk));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (text.size() + static_cast<size_t>(got) > maxBytes) return false;
        text.append(chunk, static_cast<size_t>(got));
    }
    if (in.bad()) return false;
    *out = std::move(text);
    return true;
}

struct Span {
    uint32_t start;
    uint32_t length;
};

// What a handle holds: the template, the file's bytes and where its records lie.
struct FileData {
    Template layouts;
    std::string text;
    std::vector<Span> lines;  // without their line ends; empty lines are left out
};

bool CutLines(FileData* data) {
    const std::string& text = data->text;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        if (end > start && text[end - 1] == '\r') --end;
        if (end - start > kMaxLineBytes) return false;
        if (end > start) {
            if (data->lines.size() >= kMaxRecords) return false;
            data->lines.push_back(
                {static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
        }
        start = next;
    }
    return true;
}

struct Handle {
    std::shared_ptr<const FileData> data;
};

// The position of the first separator at or after `from` that is not the second byte of a
// two-byte character, or `length` when there is none.
size_t FindSeparator(const char* text, size_t from, size_t length, char separator) {
    size_t i = from;
    while (i < length) {
        size_t step = GbkCharLength(text, i, length);
        if (step == 1 && text[i] == separator) return i;
        i += step;
    }
    return length;
}

// Appends the spans of the fields of [text, text + length); `base` is the text's offset in
// the file.
void SplitFields(const char* text, size_t length, char separator, size_t base,
                 std::vector<Span>* fields) {
    size_t start = 0;
    for (;;) {
        size_t end = FindSeparator(text, start, length, separator);
        fields->push_back(
            {static_cast<uint32_t>(base + start), static_cast<uint32_t>(end - start)});
        if (end == length) return;
        start = end + 1;
    }
}

// Reads a repetition count: decimal digits, blanks around them allowed; anything else is 0.
size_t ParseCount(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && text[i] == ' ') ++i;
    size_t value = 0;
    size_t digits = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // More repetitions than a line can hold fields are never reachable; stop growing.
        if (value <= kMaxLineBytes) value = value * 10 + static_cast<size_t>(text[i] - '0');
    }
    while (i < length && text[i] == ' ') ++i;
    return digits > 0 && i == length ? value : 0;
}

// The repetition number in `suffix` (1-based, decimal, no leading zero), or 0.
size_t ParseRepetition(const char* suffix) {
    if (suffix[0] < '1' || suffix[0] > '9') return 0;
    size_t value = 0;
    for (const char* p = suffix; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        if (value > kMaxLineBytes) return 0;
        value = value * 10 + static_cast<size_t>(*p - '0');
    }
    return value;
}

class AnalyzeObject final : public IAnalyzeObject {
  public:
    explicit AnalyzeObject(std::shared_ptr<const FileData> data) : m_data(std::move(data)) {
        MoveFirst();
    }

    const char* MDCALL GetFieldValue(const char* name, char* buffer) override {
        if (buffer == nullptr) return nullptr;
        buffer[0] = '\0';
        if (name == nullptr || m_layout == nullptr) return nullptr;
        size_t index = 0;
        if (!FieldIndex(name, &index) || index >= m_fields.size()) return nullptr;
        const Span& span = m_fields[index];
        if (span.length == 0) return nullptr;
        const char* value = m_data->text.data() + span.start;
        // Cut before the character that does not fit, never inside one.
        size_t length = 0;
        while (length < span.length) {
            size_t step = GbkCharLength(value, length, span.length);
            if (length + step > kAnalyzeValueSize - 1) break;
            length += step;
        }
        memcpy(buffer, value, length);
        buffer[length] = '\0';
        return buffer;
    }

    void MDCALL MoveFirst() override {
        m_cursor = 0;
        Load();
    }

    int MDCALL RecordCount() override { return static_cast<int>(m_data->lines.size()); }

    int MDCALL IsEnd() override { return AtEnd() ? 1 : 0; }

    int MDCALL MoveNext() override {
        if (AtEnd()) return -1;
        ++m_cursor;
        Load();
        return 0;
    }

    const char* MDCALL RecordType() override { return AtEnd() ? nullptr : m_type.c_str(); }

    int MDCALL CurrentRecord() override { return AtEnd() ? 0 : static_cast<int>(m_cursor + 1); }

  private:
    bool AtEnd() const { return m_cursor >= m_data->lines.size(); }

    // Splits the current line: its type, its layout and the spans of its fields.
    void Load() {
        m_type.clear();
        m_layout = nullptr;
        m_fields.clear();
        if (AtEnd()) return;
        const Span& line = m_data->lines[m_cursor];
        const char* text = m_data->text.data() + line.start;
        try {
            const RecordLayout* layout = m_data->layouts.Match(text, line.length);
            if (layout == nullptr) {
                // A type the template does not know: a record with a type and no names.
                size_t end = FindSeparator(text, 0, line.length, m_data->layouts.separator);
                m_type.assign(text, end);
                return;
            }
            m_type = layout->type;
            size_t n = layout->type.size();
            if (n < line.length)
                SplitFields(text + n + 1, line.length - n - 1, layout->separator,
                            line.start + n + 1, &m_fields);
            m_layout = layout;
        } catch (...) {
            // Out of memory: the record stays without fields rather than throwing into the
            // caller.
            m_fields.clear();
        }
    }

    // The position among the fields after the type of the field called `name`.
    bool FieldIndex(const char* name, size_t* index) const {
        const std::vector<std::string>& fields = m_layout->fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == name) {
                *index = i;
                return true;
            }
        }
        if (m_layout->countField < 0) return false;
        const std::vector<std::string>& group = m_layout->groupFields;
        for (size_t j = 0; j < group.size(); ++j) {
            if (strncmp(name, group[j].c_str(), group[j].size()) != 0) continue;
            size_t repetition = ParseRepetition(name + group[j].size());
            if (repetition == 0 || repetition > Repetitions()) return false;
            *index = fields.size() + (repetition - 1) * group.size() + j;
            return true;
        }
        return false;
    }

    size_t Repetitions() const {
        size_t at = static_cast<size_t>(m_layout->countField);
        if (at >= m_fields.size()) return 0;
        return ParseCount(m_data->text.data() + m_fields[at].start, m_fields[at].length);
    }

    std::shared_ptr<const FileData> m_data;
    size_t m_cursor = 0;
    std::string m_type;
    const RecordLayout* m_layout = nullptr;
    std::vector<Span> m_fields;
};

}  // namespace

}  // namespace tplparse

using tplparse::AnalyzeObject;
using tplparse::FileData;
using tplparse::Handle;

extern "C" {

TPLPARSE_API void* MDCALL InitAnalyze(const char* filePath, const char* templatePath) {
    if (filePath == nullptr || templatePath == nullptr) return nullptr;
    try {
        std::string templateText;
        if (!tplparse::ReadFileLimited(templatePath, tplparse::kMaxTemplateBytes, &templateText))
            return nullptr;
        auto data = std::make_shared<FileData>();
        if (!tplparse::ParseTemplate(templateText.data(), templateText.size(), &data->layouts))
            return nullptr;
        if (!tplparse::ReadFileLimited(filePath, tplparse::kMaxDataBytes, &data->text))
            return nullptr;
        if (!tplparse::CutLines(data.get())) return nullptr;
        return new Handle{std::move(data)};
    } catch (...) {
        return nullptr;
    }
}

TPLPARSE_API void MDCALL UninitAnalyze(void* handle) {
    delete static_cast<Handle*>(handle);
}

TPLPARSE_API IAnalyzeObject* MDCALL NewAnalyzeObject(void* handle) {
    if (handle == nullptr) return nullptr;
    try {
        return new AnalyzeObject(static_cast<Handle*>(handle)->data);
    } catch (...) {
        return nullptr;
    }
}

TPLPARSE_API void MDCALL FreeAnalyzeObject(IAnalyzeObject* object) {
    delete static_cast<AnalyzeObject*>(object);
}
}
