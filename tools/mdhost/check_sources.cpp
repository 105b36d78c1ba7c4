// mdhost check: what each reference file holds, read with the plug-in's own bounded XML
// loader and template parser, beside what its preparation gave (the DBF files: check_dbf.cpp).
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
#include "src/frame/deal_sgt.h"
#include "src/os/os.h"

namespace mdhost {

using json = nlohmann::ordered_json;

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
