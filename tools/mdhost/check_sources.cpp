// mdhost check: what each kind of source's file holds, read with the plug-in's own reader,
// bounded XML loader and template parser, beside what its preparation gave.
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "check.h"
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
};

struct DbfSourceColumns {
    const char* key;
    const char* dateColumn;
    std::vector<CheckedColumn> columns;
};

const DbfSourceColumns kDbfColumns[] = {
    {"SJSHKHQ",
     "HQJYLB",
     {{"HQZQDM", 5, 5, "the security code"},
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
      {"SCSCDM", 4, 4, "the market code (XHKG) and row 1's upstream UDP switch"},
      {"SCJYHH", 1, 4, "the session"},
      {"SCZJYHH", 1, 4, "the market status"},
      {"SCCSED", 1, 31, "the initial quota"},
      {"SCSYED", 1, 31, "the remaining quota"},
      {"SCEDZT", 1, 1, "the quota status"}}},
    {"SJSZQXX",
     "ZQJYLB",
     {{"ZQZQDM", 5, 5, "the security code"},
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
                         ") is missing: the plug-in reads it as empty");
            continue;
        }
        if (field->length < column.minWidth) {
            narrow.push_back(column.name);
            report->Warn(std::string("column ") + column.name + " (" + column.use + ") is " +
                         std::to_string(field->length) + " wide, narrower than the " +
                         std::to_string(column.minWidth) + " characters it must hold");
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
    int rows = 0, deleted = 0;
    reader.SetReadAhead(true);
    for (long long n = 1; n <= count && reader.GoRecord(static_cast<int>(n)) == 0; ++n) {
        ++rows;
        const char* row = reader.GetRecordBuffer();
        if (row != nullptr && row[0] == '*') ++deleted;
    }
    reader.Close();
    d["rows_read"] = rows;
    d["deleted_rows"] = deleted;
    if (count >= 1 && count < 2) report->Warn("row 1 only: no data rows to publish");
    if (deleted > 0)
        report->Warn(std::to_string(deleted) +
                     " rows are flagged deleted; the plug-in reads them like any other row");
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
    const TiXmlEncoding encoding = XmlTextEncoding(text.data(), text.size());
    int depth = XmlNestingDepth(text.data(), text.size(), encoding);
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
    doc.Parse(text.c_str(), nullptr, encoding);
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
    int records = 0, bands = 0;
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
                if (count != nullptr) bands += atoi(count);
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
    if (report->result == 0 && kept == 0)
        report->Warn("no " + wanted + " record: nothing of this file is published");
}

}  // namespace mdhost
