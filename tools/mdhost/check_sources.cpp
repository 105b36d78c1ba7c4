// mdhost check: what each kind of source's file holds, read with the plug-in's own reader,
// bounded XML loader and template parser, beside what its preparation gave.
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "host/tplparse/layout.h"
#include "host/tplparse/tplparse.h"
#include "src/common/xml_load.h"
#include "src/dbf/dbf_source.h"
#include "src/dbf/process_dbf.h"
#include "src/frame/deal_sgt.h"
#include "src/os/os.h"

namespace mdhost {
namespace {

using json = nlohmann::ordered_json;

// ---- DBF files -------------------------------------------------------------------------

// A column a stream or query reads: the narrowest width that holds what the plug-in needs
// of it, and how many characters it keeps (0: no limit worth a word).
struct CheckedColumn {
    const char* name;
    int minWidth;
    int kept;
    const char* use;
    const char* lostWhenMissing = nullptr;  // beyond "read as empty", for the key columns
    const char* lostWhenNarrow = nullptr;   // what a column too narrow loses, for the same
};

struct DbfSourceColumns {
    const char* key;
    const char* dateColumn;
    std::vector<CheckedColumn> columns;
};

const DbfSourceColumns kDbfColumns[] = {
    {"SJSHKHQ",
     "HQJYLB",
     {{"HQZQDM", 5, 5, "the security code",
       "quotes go out without a code, and query 389 answers 620900 for every code",
       "quotes go out under cut codes, and query 389 answers 620900 for the whole codes"},
      {"HQJYLB", 8, 0, "row 1's date and each row's trading class"},
      {"HQZRSP", 1, 31, "the previous close"},
      {"HQAPCJ", 1, 31, "the last price"},
      {"HQCJJE", 1, 31, "the turnover"},
      {"HQCJSL", 1, 31, "the volume"},
      {"HQZGCJ", 1, 31, "the high"},
      {"HQZDCJ", 1, 31, "the low"},
      {"HQJYKZ", 1, 8, "the trading control"},
      {"HQZTJG", 1, 31, "the upper price limit"},
      {"HQDTJG", 1, 31, "the lower price limit"},
      {"HQCPNO", 1, 0, "the record number"},
      {"HQZJCJ", 1, 0, "row 1's upstream UDP switch"},
      {"HQBJW1", 1, 0, "query 389's bid"},
      {"HQSJW1", 1, 0, "query 389's ask"},
      {"HQBSL1", 1, 0, "query 389's bid quantity"},
      {"HQSSL1", 1, 0, "query 389's ask quantity"}}},
    {"SJSSCXX",
     "SCJYLB",
     {{"SCJYLB", 8, 63, "row 1's date and each row's trading class"},
      {"SCSCDM", 4, 4, "the market code (XHKG) and row 1's upstream UDP switch",
       "no row is the Hong Kong row: no quota message is published",
       "no row is the Hong Kong row: no quota message is published"},
      {"SCJYHH", 1, 4, "the session"},
      {"SCZJYHH", 1, 4, "the market status"},
      {"SCCSED", 1, 31, "the initial quota"},
      {"SCSYED", 1, 31, "the remaining quota"},
      {"SCEDZT", 1, 1, "the quota status"}}},
    {"SJSZQXX",
     "ZQJYLB",
     {{"ZQZQDM", 5, 5, "the security code", "security statuses go out without a code",
       "security statuses go out under cut codes"},
      {"ZQJYLB", 8, 0, "row 1's date and each row's trading class"},
      {"ZQYWKZ", 4, 0, "the business-control string (its first four characters)"}}},
};

bool IsDbaseVersion(uint8_t version) {
    switch (version) {
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x30:
        case 0x31:
        case 0x83:
        case 0x8B:
        case 0xF5:
            return true;
        default:
            return false;
    }
}

// The header and descriptors as stored, read through the plug-in's OS layer: what the
// reader refuses at open is explained from them.
struct RawDbf {
    bool headerRead = false;
    DbfHead head = {};
    std::vector<DbfFieldDesc> fields;
    bool descriptorsCut = false;
};

RawDbf ReadRawDbf(const std::string& path) {
    RawDbf raw;
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(path.c_str(), &error);
    if (!file.IsValid()) return raw;
    raw.headerRead = mdos::ReadAt(file, 0, &raw.head, sizeof(raw.head), &error) ==
                     static_cast<long>(sizeof(raw.head));
    int count =
        raw.headerRead && raw.head.headerLength >= 32 ? (raw.head.headerLength - 32) / 32 : 0;
    if (count >= 1 && count <= CProcessDBF::kMaxFields) {
        raw.fields.resize(count);
        size_t want = count * sizeof(DbfFieldDesc);
        raw.descriptorsCut =
            mdos::ReadAt(file, 32, raw.fields.data(), want, &error) != static_cast<long>(want);
        if (raw.descriptorsCut) raw.fields.clear();
    }
    mdos::CloseFile(&file);
    return raw;
}

void CheckHeader(const RawDbf& raw, uint64_t size, SourceReport* report) {
    json& d = report->details;
    if (!raw.headerRead) {
        report->Warn("the file holds " + std::to_string(size) +
                     " bytes, fewer than the 32 of a dBASE header");
        return;
    }
    // The packed image's values, copied out: a reference to one of them may be misaligned.
    const struct {
        unsigned version, headerLength, recordLength;
        uint64_t recordCount;
    } head = {raw.head.version, raw.head.headerLength, raw.head.recordLength, raw.head.recordCount};
    d["version"] = head.version;
    d["header_length"] = head.headerLength;
    d["record_length"] = head.recordLength;
    d["record_count"] = head.recordCount;
    if (!IsDbaseVersion(head.version)) {
        char text[128];
        snprintf(text, sizeof(text),
                 "version byte 0x%02X is no dBASE version (the reader does not test it)",
                 head.version);
        report->Warn(text);
    }
    int descriptors = head.headerLength >= 32 ? (head.headerLength - 32) / 32 : 0;
    d["field_count"] = descriptors;
    if (descriptors < 1 || descriptors > CProcessDBF::kMaxFields) {
        report->Warn("header length " + std::to_string(head.headerLength) + " gives " +
                     std::to_string(descriptors) + " field descriptors, not 1 to 254");
        return;
    }
    if (raw.descriptorsCut) {
        report->Warn("the file ends inside its " + std::to_string(descriptors) +
                     " field descriptors");
        return;
    }
    uint64_t needed = 1;
    for (const DbfFieldDesc& field : raw.fields) needed += field.length;
    d["fields_length"] = needed;
    if (head.recordLength < needed) {
        report->Warn("record length " + std::to_string(head.recordLength) +
                     " does not hold the fields, which need " + std::to_string(needed) +
                     " bytes with the deletion flag");
        return;
    }
    if (head.recordLength == 0 || size < head.headerLength) return;
    uint64_t whole = (size - head.headerLength) / head.recordLength;
    d["rows_in_file"] = whole;
    if (whole < head.recordCount)
        report->Warn("the header counts " + std::to_string(head.recordCount) +
                     " rows, the file holds " + std::to_string(whole) +
                     ": the rows beyond are read as the end of the file");
    // The end marker may follow the counted rows; more than that is rows not yet counted.
    uint64_t expected = head.headerLength + head.recordCount * head.recordLength;
    if (size > expected + 1)
        report->Warn("the file holds " + std::to_string(size - expected) +
                     " bytes after the counted rows: rows beyond the header's count are not "
                     "read until the count grows");
}

void CheckColumns(CProcessDBF& reader, const DbfSourceColumns& table, SourceReport* report) {
    json missing = json::array(), narrow = json::array(), cut = json::array();
    for (const CheckedColumn& column : table.columns) {
        const DbfFieldDesc* field = reader.GetFieldDesc(reader.FieldIndex(column.name));
        if (field == nullptr) {
            missing.push_back(column.name);
            report->Warn(std::string("column ") + column.name + " (" + column.use +
                         ") is missing: the plug-in reads it as empty" +
                         (column.lostWhenMissing != nullptr
                              ? std::string(": ") + column.lostWhenMissing
                              : std::string()));
            continue;
        }
        if (field->length < column.minWidth) {
            narrow.push_back(column.name);
            report->Warn(std::string("column ") + column.name + " (" + column.use + ") is " +
                         std::to_string(field->length) + " wide, narrower than the " +
                         std::to_string(column.minWidth) + " characters it must hold" +
                         (column.lostWhenNarrow != nullptr
                              ? std::string(": ") + column.lostWhenNarrow
                              : std::string()));
        } else if (column.kept > 0 && field->length > column.kept) {
            cut.push_back(column.name);
            report->Warn(std::string("column ") + column.name + " (" + column.use + ") is " +
                         std::to_string(field->length) + " wide; the plug-in keeps " +
                         std::to_string(column.kept) + " characters of it");
        }
    }
    report->details["columns"] = {
        {"checked", table.columns.size()}, {"missing", missing}, {"narrow", narrow}, {"cut", cut}};
}

const DbfSourceColumns* ColumnsOf(const std::string& key) {
    for (const DbfSourceColumns& table : kDbfColumns)
        if (key == table.key) return &table;
    return nullptr;
}

// What the data rows hold that the plug-in publishes wrong or not at all: numbers cut to
// their column, codes that repeat, the market row out of its place.
class RowFindings {
  public:
    RowFindings(CProcessDBF& reader, const DbfSourceColumns& table) : m_key(table.key) {
        for (const CheckedColumn& column : table.columns) {
            int index = reader.FieldIndex(column.name);
            const DbfFieldDesc* field = reader.GetFieldDesc(index);
            if (field == nullptr) continue;
            if ((field->type == 'N' || field->type == 'F') && field->decimals > 0)
                m_numbers.push_back({column.name, index, field->length, field->decimals, ""});
        }
        const char* code = m_key == "SJSHKHQ" ? "HQZQDM" : m_key == "SJSZQXX" ? "ZQZQDM" : "";
        m_codeIndex = *code != '\0' ? reader.FieldIndex(code) : -1;
        m_codeColumn = code;
        const DbfFieldDesc* field = reader.GetFieldDesc(m_codeIndex);
        m_codeWidth = field != nullptr ? field->length : 0;
        m_classIndex = reader.FieldIndex(table.dateColumn);
    }

    void Read(CProcessDBF& reader, int row) {
        char value[256];
        for (NumberColumn& number : m_numbers) {
            if (!number.cutRow.empty()) continue;
            if (reader.GetFieldValueAt(number.index, value, sizeof(value)) < 0) continue;
            std::string text = Trim(value);
            if (static_cast<int>(text.size()) >= number.width &&
                text.find('.') == std::string::npos)
                number.cutRow = std::to_string(row) + "\x1f" + text;
        }
        if (m_key == "SJSSCXX") {
            bool hongKong = Begins(Field(reader, "SCJYLB"), "S") &&
                            Begins(Field(reader, "SCSCDM"), "XHKG") &&
                            Begins(Field(reader, "SCJYHH"), "1");
            if (hongKong && m_hongKongRow == 0) m_hongKongRow = row;
            return;
        }
        if (m_codeIndex < 0 || !Begins(Field(reader, m_classIndex), "S")) return;
        std::string code = Field(reader, m_codeIndex);
        auto seen = m_codes.emplace(code, row);
        if (!seen.second && m_repeat.first == 0) m_repeat = {seen.first->second, row, code};
    }

    void Report(SourceReport* report) const {
        for (const NumberColumn& number : m_numbers) {
            if (number.cutRow.empty()) continue;
            size_t split = number.cutRow.find('\x1f');
            std::string row = number.cutRow.substr(0, split);
            std::string text = number.cutRow.substr(split + 1);
            report->Warn("column " + number.name + " is " + std::to_string(number.width) +
                         " wide with " + std::to_string(number.decimals) + " decimals, and row " +
                         row + " holds \"" + text + "\": all of its width, no decimal point, " +
                         "so the number was cut to the column; the plug-in publishes " + text +
                         " (make the column wide enough for the values)");
        }
        if (m_key == "SJSSCXX") {
            report->details["hong_kong_row"] = m_hongKongRow == 0 ? json() : json(m_hongKongRow);
            if (m_hongKongRow == 0)
                report->Warn(
                    "no row is the Hong Kong row (SCJYLB \"S\", SCSCDM \"XHKG\", "
                    "SCJYHH \"1\"): no quota message is published on either path");
            else if (m_hongKongRow != 2)
                report->Warn("the Hong Kong row is row " + std::to_string(m_hongKongRow) +
                             ", not row 2: the stream path reads row 2 only, logs that it is "
                             "filtered (\"该条行情记录不符合要求，将被过滤\") on every pass and "
                             "publishes no quota message (112214); only the UDP path finds it");
            return;
        }
        if (m_repeat.first == 0) return;
        report->details["repeated_code"] = m_repeat.code;
        std::string lost = m_key == "SJSHKHQ"
                               ? "query 389 and the products' last price come from row " +
                                     std::to_string(m_repeat.first) +
                                     " only, and both rows' quotes go out under one code"
                               : std::string("both rows' statuses go out under one code");
        report->Warn("rows " + std::to_string(m_repeat.first) + " and " +
                     std::to_string(m_repeat.second) + " hold the same code \"" + m_repeat.code +
                     "\" in " + m_codeColumn + " (" + std::to_string(m_codeWidth) + " wide)" +
                     (m_codeWidth < 5 ? ": the column is too narrow, codes are cut to the same "
                                        "text; "
                                      : ": ") +
                     lost);
    }

  private:
    struct NumberColumn {
        std::string name;
        int index;
        int width;
        int decimals;
        std::string cutRow;  // "row\x1fvalue" of the first cut value
    };
    struct Repeat {
        int first = 0;
        int second = 0;
        std::string code;
    };

    static std::string Trim(const char* value) {
        std::string text = value;
        size_t begin = text.find_first_not_of(' ');
        if (begin == std::string::npos) return "";
        return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
    }
    static bool Begins(const std::string& text, const char* lead) {
        return text.compare(0, strlen(lead), lead) == 0;
    }
    static std::string Field(CProcessDBF& reader, int index) {
        char value[256];
        if (index < 0 || reader.GetFieldValueAt(index, value, sizeof(value)) < 0) return "";
        return Trim(value);
    }
    static std::string Field(CProcessDBF& reader, const char* name) {
        return Field(reader, reader.FieldIndex(name));
    }

    std::string m_key;
    std::vector<NumberColumn> m_numbers;
    int m_codeIndex = -1;
    std::string m_codeColumn;
    int m_codeWidth = 0;
    int m_classIndex = -1;
    int m_hongKongRow = 0;
    std::map<std::string, int> m_codes;
    Repeat m_repeat;
};

}  // namespace

void DiagnoseDbf(const std::string& date, SourceReport* report) {
    const DbfSourceColumns* table = ColumnsOf(report->key);
    json& d = report->details;
    std::error_code error;
    bool exists = std::filesystem::exists(report->path, error);
    bool regular = std::filesystem::is_regular_file(report->path, error);
    d["exists"] = exists;
    d["regular_file"] = regular;
    if (!exists) {
        report->gist = "no file";
        return;
    }
    if (!regular) {
        report->Warn("the path names no regular file");
        report->gist = "not a regular file";
        return;
    }
    uint64_t size = std::filesystem::file_size(report->path, error);
    d["size"] = size;
    std::string refused = OpenFailure(report->path);
    if (!refused.empty()) {
        report->Warn("the file cannot be opened for reading: " + refused);
        report->gist = "cannot be opened: " + refused;
        return;
    }
    CheckHeader(ReadRawDbf(report->path), size, report);

    CProcessDBF reader;
    int opened = reader.Open(report->path.c_str());
    d["open_result"] = opened;
    if (opened != 0) {
        report->gist = std::to_string(size) + " bytes; the plug-in's reader refuses it (" +
                       std::to_string(opened) + ")";
        return;
    }
    CheckColumns(reader, *table, report);
    char rowOne[256];
    RowOneDate dated =
        CheckRowOneDate(reader, table->dateColumn, date.c_str(), rowOne, sizeof(rowOne), true);
    d["row_one_date"] = dated == RowOneDate::kNoRowOne ? json() : json(std::string(rowOne));
    if (dated == RowOneDate::kNoRowOne)
        report->Warn("the file has no row 1 to carry the date");
    else if (dated == RowOneDate::kOtherDay)
        report->Warn(std::string("row 1's ") + table->dateColumn + " holds \"" + rowOne +
                     "\", not the date " + date);

    long long count = DbfRecordCount(reader);
    const int columns = reader.GetFieldCount();
    RowFindings found(reader, *table);
    int rows = 0, deleted = 0;
    reader.SetReadAhead(true);
    for (long long n = 1; n <= count && reader.GoRecord(static_cast<int>(n)) == 0; ++n) {
        ++rows;
        const char* row = reader.GetRecordBuffer();
        if (row != nullptr && row[0] == '*') ++deleted;
        if (n >= 2) found.Read(reader, static_cast<int>(n));
    }
    reader.Close();
    d["rows_read"] = rows;
    d["deleted_rows"] = deleted;
    if (count >= 1 && count < 2) report->Warn("row 1 only: no data rows to publish");
    if (deleted > 0)
        report->Warn(std::to_string(deleted) +
                     " rows are flagged deleted; the plug-in reads them like any other row");
    found.Report(report);
    report->gist = std::to_string(columns) + " columns, " + std::to_string(count) + " rows (" +
                   std::to_string(deleted) + " deleted), row 1 dated " +
                   (dated == RowOneDate::kNoRowOne ? "-" : rowOne);
}

// ---- XML files -------------------------------------------------------------------------

namespace {

// What each XML loader walks: the root's first child element of this name and every
// following sibling.
struct XmlSource {
    const char* key;
    const char* element;
};

const XmlSource kXmlSources[] = {
    {"imcsecurityparams", "security"},
    {"rate", "exchangerate"},
    {"imcparams", "market"},
    {"securityswitch", "Security"},
};

// A child element's text with blanks cut, as the loaders read a field.
std::string ChildText(const TiXmlElement& parent, const char* name) {
    const TiXmlElement* child = parent.FirstChildElement(name);
    const char* text = child != nullptr ? child->GetText() : nullptr;
    std::string value = text != nullptr ? text : "";
    size_t begin = value.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return value.substr(begin, value.find_last_not_of(' ') - begin + 1);
}

bool Begins(const std::string& text, const char* lead) {
    return text.compare(0, strlen(lead), lead) == 0;
}

// Why the bounded loader refused the file.
void ExplainRefusal(const std::string& path, SourceReport* report) {
    std::string text;
    if (!ReadFileBounded(path.c_str(), kXmlMaxBytes, &text)) {
        std::error_code error;
        uint64_t size = std::filesystem::file_size(path, error);
        if (!error && size > kXmlMaxBytes)
            report->Warn("the file holds " + std::to_string(size) +
                         " bytes, more than the loader's bound of 32 MiB");
        else
            report->Warn("the file cannot be read as a regular file");
        return;
    }
    report->details["bytes"] = text.size();
    int depth = XmlNestingDepth(text.data(), text.size());
    if (depth < 0) {
        report->Warn("the text holds markup the bounded loader refuses to read");
        return;
    }
    // The scan stops counting one past the bound.
    if (depth > kXmlMaxDepth) {
        report->details["depth"] = "more than " + std::to_string(kXmlMaxDepth);
        report->Warn("elements nest deeper than the loader's bound of " +
                     std::to_string(kXmlMaxDepth));
        return;
    }
    report->details["depth"] = depth;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error() || text.empty())
        report->Warn(std::string("the file is not well-formed XML") +
                     (text.empty() ? ": it is empty"
                                   : std::string(" (line ") + std::to_string(doc.ErrorRow()) +
                                         ": " + doc.ErrorDesc() + ")"));
}

}  // namespace

void DiagnoseXml(SourceReport* report) {
    const XmlSource* source = nullptr;
    for (const XmlSource& each : kXmlSources)
        if (report->key == each.key) source = &each;
    json& d = report->details;
    std::error_code error;
    d["exists"] = std::filesystem::exists(report->path, error);
    if (!d["exists"].get<bool>()) {
        report->gist = "no file";
        return;
    }
    d["element"] = source->element;
    std::string refused = OpenFailure(report->path);
    if (!refused.empty()) {
        report->Warn("the file cannot be opened for reading: " + refused);
        report->gist = "cannot be opened: " + refused;
        return;
    }
    TiXmlDocument doc;
    bool loaded = LoadXmlBounded(&doc, report->path.c_str());
    d["loaded"] = loaded;
    if (!loaded) {
        ExplainRefusal(report->path, report);
        report->gist = "the bounded XML loader refuses it";
        return;
    }
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) {
        report->Warn("the document has no root element");
        report->gist = "no root element";
        return;
    }
    d["root"] = root->ValueStr();
    const TiXmlElement* first = root->FirstChildElement(source->element);
    if (first == nullptr) {
        report->Warn("the root <" + root->ValueStr() + "> has no <" + source->element +
                     "> element");
        report->gist = "no <" + std::string(source->element) + "> element";
        return;
    }
    int entries = 0;
    std::map<std::string, int> skipped;
    std::vector<const TiXmlElement*> walked;
    for (const TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement()) {
        ++entries;
        walked.push_back(e);
    }
    d["entries"] = entries;
    const CDealSgt& deal = DealSgt();
    const std::string key = report->key;
    if (key == "imcsecurityparams" || key == "securityswitch") {
        bool connected = key == "imcsecurityparams";
        for (const TiXmlElement* e : walked) {
            if (connected && !Begins(ChildText(*e, "MarketID"), "XHKG"))
                ++skipped["another market"];
            else if (!connected && !Begins(ChildText(*e, "SecurityIDSource"), "103"))
                ++skipped["another source"];
            else if (ChildText(*e, "SecurityID").empty())
                ++skipped["no security id"];
        }
        size_t kept = connected ? deal.m_mapBD.size() : deal.m_mapSwitch.size();
        int skippedAll = 0;
        for (const auto& reason : skipped) skippedAll += reason.second;
        d["kept"] = kept;
        d["skipped"] = skipped;
        if (report->result == 0 && kept == 0)
            report->Warn(connected ? "no Hong Kong (XHKG) security is kept: every product is "
                                     "published as not connected"
                                   : "no Shenzhen (source 103) security is kept: no switch is "
                                     "published");
        if (skipped.count("no security id"))
            report->Warn(std::to_string(skipped["no security id"]) +
                         " entries have no SecurityID and are skipped");
        if (entries - skippedAll > static_cast<int>(kept))
            d["repeated"] = entries - skippedAll - static_cast<int>(kept);
        report->gist = std::to_string(entries) + " <" + source->element +
                       "> entries: " + std::to_string(kept) + " kept, " +
                       std::to_string(skippedAll) + " skipped";
        return;
    }
    if (key == "rate") {
        bool matched = false;
        for (const TiXmlElement* e : walked)
            if (Begins(ChildText(*e, "FromCurrency"), "HKD") &&
                Begins(ChildText(*e, "ToCurrency"), "CNY"))
                matched = true;
        d["hkd_cny"] = matched;
        const STRateRec* rate = deal.m_pRateRec;
        if (rate != nullptr)
            d["kept"] = {{"from", rate->szFromCurrency},
                         {"to", rate->szToCurrency},
                         {"bid", rate->szBidRate},
                         {"offer", rate->szOfferRate},
                         {"mid", rate->szMidPointRate}};
        if (!matched)
            report->Warn("no HKD to CNY rate: the plug-in publishes the last element's rates");
        report->gist = std::to_string(entries) + " rates" +
                       (rate != nullptr ? std::string(", kept ") + rate->szFromCurrency + "->" +
                                              rate->szToCurrency + " mid " + rate->szMidPointRate
                                        : std::string());
        return;
    }
    bool matched = false;
    for (const TiXmlElement* e : walked)
        if (Begins(ChildText(*e, "MarketID"), "XHKG")) matched = true;
    d["xhkg"] = matched;
    const STStatusRec* status = deal.m_pHkMarketStatus;
    if (status != nullptr)
        d["kept"] = {{"market", status->szMarketID},
                     {"open_flag", status->szOpenFlag},
                     {"threshold", status->szThresholdAmount}};
    if (!matched) report->Warn("no XHKG market: the plug-in publishes the last market's status");
    if (status != nullptr && status->szOpenFlag[0] == '\0')
        report->Warn(std::string("the ") + (matched ? "XHKG" : "kept") +
                     " market has no OpenFlag: the plug-in publishes the market as closed "
                     "(secumarket_ctrlstr \"0\" in 112214 and in query 392, flag 110 in the "
                     "market-status UDP record)");
    report->gist =
        std::to_string(entries) + " markets" +
        (status != nullptr ? std::string(", kept ") + status->szMarketID + " open " +
                                 status->szOpenFlag + " threshold " + status->szThresholdAmount
                           : std::string());
}

// ---- Text files ------------------------------------------------------------------------

namespace {

const char kTemplateName[] = "SGTTemplate.xml";
const char kHeaderType[] = "HEADER";

// The record types the template declares.
std::vector<std::string> DeclaredTypes(const std::string& templatePath) {
    std::vector<std::string> types;
    TiXmlDocument doc;
    if (!LoadXmlBounded(&doc, templatePath.c_str()) || doc.RootElement() == nullptr) return types;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement("Record"); e != nullptr;
         e = e->NextSiblingElement("Record")) {
        const char* type = e->Attribute("type");
        if (type != nullptr) types.push_back(type);
    }
    return types;
}

// The number of fields the template declares for a record type after the type itself, not
// counting a repeated group; 0 when it does not declare the type.
int DeclaredFieldCount(const std::string& templatePath, const std::string& type) {
    TiXmlDocument doc;
    if (!LoadXmlBounded(&doc, templatePath.c_str()) || doc.RootElement() == nullptr) return 0;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement("Record"); e != nullptr;
         e = e->NextSiblingElement("Record")) {
        const char* declared = e->Attribute("type");
        if (declared == nullptr || type != declared) continue;
        int fields = 0;
        for (const TiXmlElement* f = e->FirstChildElement("Field"); f != nullptr;
             f = f->NextSiblingElement("Field"))
            ++fields;
        return fields;
    }
    return 0;
}

// Whether every byte of 0x80 and above in the text is part of a UTF-8 sequence, and there
// are some: text written as UTF-8 where the plug-in passes GBK on.
bool LooksUtf8(const std::string& text) {
    int sequences = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (more == 9) return false;
        for (size_t k = 1; k <= more; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        ++sequences;
        i += more + 1;
    }
    return sequences >= 2;
}

// The product lines whose fields the parser would not find where the template puts them.
void CheckProductLines(const std::string& text, int declared, SourceReport* report) {
    const std::string lead = "R0401|";
    int shortLines = 0, cutNames = 0, firstShort = 0, firstCut = 0, firstFields = 0;
    int line = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string record = text.substr(at, end - at);
        at = end + 1;
        ++line;
        if (!record.empty() && record.back() == '\r') record.pop_back();
        if (record.compare(0, lead.size(), lead) != 0) continue;
        // Fields after the type, split as the parser splits them (a GBK lead byte takes the
        // byte after it), and byte by byte.
        int gbkFields = 1, byteFields = 1;
        bool leadBeforeBar = false;
        for (size_t i = lead.size(); i < record.size();) {
            size_t step = tplparse::GbkCharLength(record.data(), i, record.size());
            if (step == 2 && record[i + 1] == '|') leadBeforeBar = true;
            if (step == 1 && record[i] == '|') ++gbkFields;
            i += step;
        }
        for (size_t i = lead.size(); i < record.size(); ++i)
            if (record[i] == '|') ++byteFields;
        if (gbkFields >= declared) continue;
        if (leadBeforeBar && byteFields >= declared) {
            if (cutNames++ == 0) firstCut = line;
        } else if (shortLines++ == 0) {
            firstShort = line;
            firstFields = gbkFields;
        }
    }
    report->details["short_records"] = shortLines;
    report->details["cut_characters"] = cutNames;
    if (shortLines > 0)
        report->Warn(std::to_string(shortLines) + " product records have fewer fields than the " +
                     std::to_string(declared) + " the template declares (line " +
                     std::to_string(firstShort) + ": " + std::to_string(firstFields) +
                     "): every field after the missing one is published in the wrong place, "
                     "and the last ones empty");
    if (cutNames > 0)
        report->Warn(std::to_string(cutNames) + " product records hold a GBK character cut " +
                     "after its lead byte, which takes the \"|\" after it as its second byte " +
                     "(line " + std::to_string(firstCut) +
                     "): two fields run together and every later field is published in the "
                     "wrong place");
}

}  // namespace

void DiagnoseText(SourceReport* report) {
    const bool products = report->key == "reff04";
    const std::string wanted = products ? "R0401" : "R0403";
    const std::string templatePath = mdos::ExecutableDir() + kTemplateName;
    json& d = report->details;
    std::error_code error;
    d["exists"] = std::filesystem::exists(report->path, error);
    d["template"] = templatePath;
    bool templateThere = std::filesystem::is_regular_file(templatePath, error);
    if (!templateThere) report->Warn("no template at " + templatePath);
    if (!d["exists"].get<bool>()) {
        report->gist = "no file";
        return;
    }
    std::string refused = OpenFailure(report->path);
    if (!refused.empty()) {
        report->Warn("the file cannot be opened for reading: " + refused);
        report->gist = "cannot be opened: " + refused;
        return;
    }
    void* handle = InitAnalyze(report->path.c_str(), templatePath.c_str());
    d["parsed"] = handle != nullptr;
    if (handle == nullptr) {
        if (templateThere)
            report->Warn(
                "the template parser refuses the file (over 16 MiB, a line over 64 KiB, "
                "or more than 1,000,000 records)");
        report->gist = "the template parser refuses it";
        return;
    }
    IAnalyzeObject* parser = NewAnalyzeObject(handle);
    std::map<std::string, int> types;
    int records = 0, bands = 0, shortSpreads = 0, firstShortSpread = 0;
    int firstCount = 0, firstPresent = 0;
    if (parser != nullptr) {
        parser->MoveFirst();
        while (!parser->IsEnd()) {
            const char* type = parser->RecordType();
            std::string name = type != nullptr ? type : "";
            // The exchange's files open with a header line, which no loader reads.
            if (records == 0 && name == kHeaderType) d["header_line"] = true;
            ++types[name];
            ++records;
            if (!products && name == wanted) {
                char value[kAnalyzeValueSize] = {};
                const char* count = parser->GetFieldValue("zxjc6", value);
                int wanted = count != nullptr ? atoi(count) : 0;
                bands += wanted;
                // The bands the line holds: the publisher puts an empty text for the others.
                int present = 0;
                for (int i = 1; i <= wanted; ++i) {
                    char name[32], band[kAnalyzeValueSize] = {};
                    snprintf(name, sizeof(name), "zxjc7b%d", i);
                    if (parser->GetFieldValue(name, band) != nullptr) ++present;
                }
                if (present < wanted && shortSpreads++ == 0) {
                    firstShortSpread = records;
                    firstCount = wanted;
                    firstPresent = present;
                }
            }
            if (parser->MoveNext() != 0) break;
        }
        FreeAnalyzeObject(parser);
    }
    UninitAnalyze(handle);

    std::vector<std::string> declared = DeclaredTypes(templatePath);
    std::map<std::string, int> undeclared, otherFile;
    for (const auto& type : types) {
        bool known = false;
        for (const std::string& each : declared)
            if (each == type.first) known = true;
        if (type.first == kHeaderType && type.second == 1 && d.contains("header_line")) continue;
        if (!known)
            undeclared[type.first] = type.second;
        else if (type.first != wanted)
            otherFile[type.first] = type.second;
    }
    d["records"] = records;
    d["types"] = types;
    d["undeclared"] = undeclared;
    for (const auto& type : undeclared)
        report->Warn(std::to_string(type.second) + " records of type \"" + type.first +
                     "\", which the template does not declare, are passed over");
    for (const auto& type : otherFile)
        report->Warn(std::to_string(type.second) + " records of type " + type.first +
                     ", not this file's " + wanted + ", are passed over");
    int kept = types.count(wanted) ? types[wanted] : 0;
    if (products) {
        size_t distinct = DealSgt().m_mapReff.size();
        d["products"] = kept;
        d["products_kept"] = distinct;
        report->gist = std::to_string(records) + " records: " + std::to_string(kept) +
                       " products (" + std::to_string(distinct) + " distinct)";
    } else {
        d["spreads"] = kept;
        d["bands"] = bands;
        report->gist = std::to_string(records) + " records: " + std::to_string(kept) +
                       " spread tables, " + std::to_string(bands) + " bands";
    }
    if (shortSpreads > 0)
        report->Warn(std::to_string(shortSpreads) + " spread records count more bands in zxjc6 " +
                     "than they hold (record " + std::to_string(firstShortSpread) + ": " +
                     std::to_string(firstCount) + " counted, " + std::to_string(firstPresent) +
                     " there): the bands beyond are published with empty end_price and "
                     "step_price");
    if (products) {
        std::string raw;
        if (ReadFileBounded(report->path.c_str(), kXmlMaxBytes, &raw)) {
            int declaredFields = DeclaredFieldCount(templatePath, wanted);
            if (declaredFields > 0) CheckProductLines(raw, declaredFields, report);
            if (LooksUtf8(raw))
                report->Warn(
                    "the names are UTF-8, not GBK: the plug-in passes the bytes on as "
                    "GBK, so the host shows every Chinese name (stock_name of 112211 "
                    "and of query 389) garbled");
        }
    }
    if (report->result == 0 && kept == 0)
        report->Warn(products ? "no product (R0401 record): no product message (112211) is "
                                "published, and query 389 answers 620900 for every code"
                              : "no spread table (R0403 record): no minimum spread message "
                                "(112212) is published");
}

}  // namespace mdhost
