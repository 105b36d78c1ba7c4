// The Hong Kong product and minimum spread files: fixed-format text read through the host's
// template parser, loaded into the product maps and published one record per TimeCall.
#include "text_reference.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/log.h"
#include "../common/text_util.h"
#include "../os/os.h"
#include "../publish/packers.h"

namespace {

const char kTemplateName[] = "SGTTemplate.xml";
const char kErrPackerPrefix[] = "获取版本号: ";
const char kErrPackerSuffix[] = ", 打包器失败!";
const char kErrEsb[] = "获取ESB消息资源失败!";

// A spread record's band count comes from the file; more bands than this are not put, so
// that a damaged count cannot make one call put millions of rows.
const int kMaxSpreadBands = 64;

// The template lies beside the host's executable.
std::string TemplatePath() {
    return mdos::ExecutableDir() + kTemplateName;
}

// Drops a lead byte left alone at the end of a GBK text, as a cut to a field's width leaves
// one.
void DropSplitCharacter(char* text) {
    size_t i = 0;
    while (text[i] != '\0') {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x81 && c <= 0xFE) {
            if (text[i + 1] == '\0') {
                text[i] = '\0';
                return;
            }
            i += 2;
        } else {
            ++i;
        }
    }
}

// Reads a field of the parser's current record with blanks cut into `out` (size bytes,
// zero-filled). False when the record has no value for it: none from the parser, or
// nothing but blanks.
bool ReadField(IAnalyzeObject* parser, const char* name, char* out, size_t size) {
    char value[kAnalyzeValueSize];
    memset(value, 0, sizeof(value));
    TrimCopy(out, size, parser->GetFieldValue(name, value));
    DropSplitCharacter(out);
    return out[0] != '\0';
}

// The value of a field as a text for PutString: empty when there is none.
struct FieldText {
    FieldText(IAnalyzeObject* parser, const char* name) {
        has = ReadField(parser, name, text, sizeof(text));
    }
    char text[kAnalyzeValueSize];
    bool has;
};

void FreeParser(IAnalyzeObject*& object) {
    if (object != nullptr) FreeAnalyzeObject(object);
    object = nullptr;
}

void EndParser(void*& handle) {
    if (handle != nullptr) UninitAnalyze(handle);
    handle = nullptr;
}

// Where a product record's fields come from.
struct STReffField {
    const char* name;
    size_t offset;
    size_t width;
    const char* missing;  // the value when the file has none
};

#define REFF_FIELD(name, member, missing) \
    { name, offsetof(STReffRec, member), sizeof(STReffRec::member), missing }

const STReffField kReffFields[] = {
    REFF_FIELD("SecurityID", szSecurityID, ""),
    REFF_FIELD("ISIN", szISIN, ""),
    REFF_FIELD("Symbol", szSymbol, ""),
    REFF_FIELD("SymbolEn", szSymbolEn, ""),
    REFF_FIELD("SecurityDesc", szSecurityDesc, ""),
    REFF_FIELD("UnderlyingSecurityID", szUnderlyingSecurityID, ""),
    REFF_FIELD("MarketID", szMarketID, ""),
    REFF_FIELD("SecurityType", szSecurityType, ""),
    REFF_FIELD("Currency", szCurrency, ""),
    REFF_FIELD("AmountTimes", szAmountTimes, ""),
    REFF_FIELD("PerValue", szPerValue, ""),
    REFF_FIELD("PerValueCurrency", szPerValueCurrency, ""),
    REFF_FIELD("Interest", szInterest, "0"),
    REFF_FIELD("IssueDate", szIssueDate, "0"),
    REFF_FIELD("RoundLot", szRoundLot, "0"),
    REFF_FIELD("PreClosePx", szPreClosePx, ""),
    REFF_FIELD("Text", szText, ""),
};

#undef REFF_FIELD

// True when the parser's current record is of `type`: the whole type field as the parser
// gives it. A field that only begins with a declared type ("R0401 ", "R04010") names a type
// the template does not declare, whose records have no fields.
bool IsRecordOfType(IAnalyzeObject* parser, const char* type) {
    const char* current = parser->RecordType();
    return current != nullptr && strcmp(current, type) == 0;
}

// The repetitions of a template group whose count field holds `value` (blanks cut), as the
// template parser counts them: decimal digits and nothing else, or none. At most `limit`.
int GroupRepetitions(const char* value, int limit) {
    if (value[0] == '\0') return 0;
    int count = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        if (count <= limit) count = count * 10 + (*p - '0');
    }
    return count < limit ? count : limit;
}

// Fills the product record of the parser's current R0401 record and indexes it. The caller
// holds m_mutexReff.
void StoreReffRecord(CTextReference& room, IAnalyzeObject* parser) {
    STReffRec fresh;
    memset(&fresh, 0, sizeof(fresh));
    CopyText(fresh.szRecordType, sizeof(fresh.szRecordType), parser->RecordType());
    char* base = reinterpret_cast<char*>(&fresh);
    for (const STReffField& field : kReffFields) {
        char* out = base + field.offset;
        if (!ReadField(parser, field.name, out, field.width))
            CopyText(out, field.width, field.missing);
    }
    std::string id(fresh.szSecurityID);
    STReffRec*& record = room.m_mapReff[id];
    if (record == nullptr) record = new STReffRec();
    *record = fresh;
    room.m_mapReffSymbol[id] = record->szSymbol;
}

// Walks the product parser once over every record and loads each R0401 record. The caller
// holds m_mutexReff.
void LoadReffRecords(CTextReference& room) {
    IAnalyzeObject* parser = room.m_szTplParseCode;
    parser->MoveFirst();
    while (!parser->IsEnd()) {
        if (IsRecordOfType(parser, "R0401")) StoreReffRecord(room, parser);
        if (parser->MoveNext() != 0) break;
    }
}

// What differs between the two text files' preparations.
struct STTextSource {
    const char* key;
    const char* noConfigText;
    const char* formatText;
    const char* missingText;
    const char* initFailText;
};

const STTextSource kReffSource = {
    "reff04",
    "[CDealSgt::PrepareReff()] 配置对象为空!",
    "LoadConfig::格式化深港通基础信息文件: ",
    "港股产品信息(hkexreff04.txt)文件：",
    "[CDealSGT::LoadRefXml]基础信息文件[",
};

const STTextSource kZxjcSource = {
    "zxjc",
    "[CDealXml::LoadConfigOfZxjc()] 配置对象为空!",
    "LoadConfig::格式化深港通最小价差文件: ",
    "最小价差(hkexzxjc.txt)文件：",
    "[CDealSGT::LoadZxjcXml]最小价差文件[",
};

// The common first steps of a preparation: the setting, its dated name, the file's
// presence and the parser handle. 1 when the key is not configured, 0 when the handle is
// there, -1 on failure (logged).
int OpenTextSource(CTextReference& room, const STTextSource& source, char* path, char& missingFlag,
                   void*& handle) {
    if (room.m_context.m_pConfig == nullptr) {
        LOGMSG(kLevelError, source.noConfigText);
        return -1;
    }
    switch (room.m_context.ResolveConfiguredPath(
        source.key, path, {kLevelError, source.formatText, ", 失败，错误代码: "}, true)) {
        case CPluginContext::Resolved::kPath:
            break;
        case CPluginContext::Resolved::kNotConfigured:
            return 1;
        case CPluginContext::Resolved::kFormatFailed:
            return -1;
    }
    if (!FileExistsOrReportOnce(path, source.missingText, &missingFlag)) return -1;
    if (handle == nullptr) {
        handle = InitAnalyze(path, TemplatePath().c_str());
        if (handle == nullptr) {
            LOGMSG(kLevelError, source.initFailText << mdos::PathForLog(path) << "]初始化失败!");
            return -1;
        }
    }
    return 0;
}

// Creates a packer or message when it is missing; false (logged) when the factory fails.
bool MakePacker(IPacker*& packer) {
    if (EnsurePacker(packer, 33)) return true;
    LOGMSG(kLevelResource, kErrPackerPrefix << 33 << kErrPackerSuffix);
    return false;
}

bool MakeEsb(IEsbMessage*& message) {
    if (EnsureEsb(message)) return true;
    LOGMSG(kLevelResource, kErrEsb);
    return false;
}

const LayoutField kReffLayout[] = {
    {"exchange_type", 'S'}, {"stock_code", 'S'},     {"stock_name", 'S'},
    {"relative_code", 'S'}, {"stock_type", 'S'},     {"money_type", 'S'},
    {"par_value", 'S'},     {"issue_date", 'S'},     {"buy_unit", 'S'},
    {"sell_unit", 'S'},     {"last_price", 'S'},     {"close_price", 'S'},
    {"english_name", 'S'},  {"stkcode_status", 'S'}, {"stkcode_ctrlstr", 'S'},
};
const LayoutField kZxjcBandLayout[] = {{"end_price", 'S'}, {"step_price", 'S'}};
const LayoutField kZxjcLayout[] = {{"exchange_type", 'S'},
                                   {"spread_type", 'S'},
                                   {"down_price", 'S'},
                                   {"up_price", 'S'},
                                   {"begin_price", 'S'}};

// One text file's publication, as both publishers walk it.
struct STTextPass {
    IAnalyzeObject* parser;
    const char* path;
    const char* formatText;
    int* cursor;
    int* count;
    const char* recordType;
    int (CTextReference::*pack)();
    IPacker* packer;  // whose pack goes out under tag 8
    IPacker* nested;  // a packer nested in it, cleared with it; or NULL
    IEsbMessage* message;
    int functionNo;
};

// Publishes the record at the pass cursor. 1 published, -1 a record of another type passed
// over or a failure to resolve or encode, 0 the pass is finished or packing failed.
int PublishTextRecord(CTextReference& room, const STTextPass& pass) {
    IAnalyzeObject* parser = pass.parser;
    if (*pass.cursor == 0) {
        char name[kPathBufSize];
        CopyText(name, sizeof(name), pass.path);
        int code = room.m_context.FormatFileName(name);
        if (code != 0) {
            LOGMSG(kLevelError,
                   pass.formatText << mdos::PathForLog(name) << ", 失败，错误代码: " << code);
            return -1;
        }
        // "At end" comes after the last record, so this counts every record.
        int count = 0;
        parser->MoveFirst();
        while (!parser->IsEnd()) {
            ++count;
            if (parser->MoveNext() != 0) break;
        }
        parser->MoveFirst();
        *pass.count = count;
    }
    if (*pass.cursor >= *pass.count) {
        *pass.cursor = 0;
        return 0;
    }
    if (!IsRecordOfType(parser, pass.recordType)) {
        parser->MoveNext();
        ++*pass.cursor;
        return -1;
    }
    if ((room.*pass.pack)() != 0) return 0;
    if (pass.nested != nullptr) pass.nested->ClearRows();
    if (PublishPack(pass.packer, pass.message, pass.functionNo, 1) != 0) return -1;
    ++*pass.cursor;
    parser->MoveNext();
    return 1;
}

}  // namespace

int CTextReference::PrepareReff() {
    int opened = OpenTextSource(*this, kReffSource, m_szReff04Path,
                                m_context.m_stOnce.bReff04Missing, m_hReff04Analyze);
    if (opened == 1) {
        m_nReff04Ready = 0;
        return 0;
    }
    if (opened != 0) return -1;
    if (m_szTplParseCode == nullptr) {
        m_szTplParseCode = NewAnalyzeObject(m_hReff04Analyze);
        if (m_szTplParseCode == nullptr) {
            LOGMSG(kLevelError,
                   "[CDealSGT::Prepare] 申请基础信息对象m_szTplParseCode空间失败,请重新启动!");
            return -1;
        }
    }
    if (m_sz389Analyze == nullptr) {
        m_sz389Analyze = NewAnalyzeObject(m_hReff04Analyze);
        if (m_sz389Analyze == nullptr) {
            LOGMSG(kLevelError,
                   "[CDealSGT::Prepare] 申请基础信息对象m_sz389Analyze空间失败,请重新启动!");
            return -1;
        }
    }
    if (LoadReffFile() != 0) {
        LOGMSG(kLevelError, "[CDealSGT::Prepare] 加载Reff04文件失败,文件路径："
                                << mdos::PathForLog(m_szReff04Path));
        return -1;
    }
    if (!MakePacker(m_pPackSGT)) return -3;
    if (!MakeEsb(m_pReffEsb)) return -4;
    DefineLayout(m_pPackSGT, kReffLayout);
    m_nReffCursor = m_nReffCount = 0;
    CopyText(m_szReffWalkPath, sizeof(m_szReffWalkPath), m_szReff04Path);
    m_nReff04Ready = 1;
    return 0;
}

int CTextReference::PrepareZxjc() {
    int opened = OpenTextSource(*this, kZxjcSource, m_szZxjcPath, m_context.m_stOnce.bZxjcMissing,
                                m_hZxjcAnalyze);
    if (opened == 1) {
        m_nZxjcReady = 0;
        return 0;
    }
    if (opened != 0) return -1;
    if (m_pZxjcAnalyze == nullptr) {
        m_pZxjcAnalyze = NewAnalyzeObject(m_hZxjcAnalyze);
        if (m_pZxjcAnalyze == nullptr) {
            LOGMSG(kLevelError, "[CDealSGT::Prepare] 申请最小价差对象空间失败,请重新启动!");
            return -1;
        }
    }
    if (!MakePacker(m_pZxjcPackerB) || !MakePacker(m_pZxjcPackerA) || !MakeEsb(m_pZxjcEsb))
        return -1;
    DefineLayout(m_pZxjcPackerB, kZxjcBandLayout);
    DefineLayout(m_pZxjcPackerA, kZxjcLayout);
    m_pZxjcPackerA->DefineField("busi_data", 'R', 2048, 4);
    m_nZxjcCursor = m_nZxjcCount = 0;
    m_nZxjcReady = 1;
    return 0;
}

int CTextReference::LoadReffFile() {
    if (m_szTplParseCode == nullptr) return -1;
    KRT::CAutoMutex lock(m_mutexReff);
    LoadReffRecords(*this);
    return 0;
}

int CTextReference::ReloadReffFile() {
    // The new file is parsed before anything of the old one is let go, so that a file that
    // cannot be parsed leaves the publisher and query 389 with the file they had.
    void* handle = InitAnalyze(m_szReff04Path, TemplatePath().c_str());
    if (handle == nullptr) {
        LOGMSG(kLevelError,
               kReffSource.initFailText << mdos::PathForLog(m_szReff04Path) << "]初始化失败!");
        return -1;
    }
    IAnalyzeObject* walker = NewAnalyzeObject(handle);
    IAnalyzeObject* second = NewAnalyzeObject(handle);
    if (walker == nullptr || second == nullptr) {
        LOGMSG(kLevelError,
               "[CDealSGT::Prepare] 申请基础信息对象m_szTplParseCode空间失败,请重新启动!");
        FreeParser(walker);
        FreeParser(second);
        EndParser(handle);
        return -1;
    }
    // One hold for the whole exchange, so that the publisher never sees a parser that is
    // being replaced or a walk of the loader half done.
    KRT::CAutoMutex lock(m_mutexReff);
    FreeParser(m_szTplParseCode);
    FreeParser(m_sz389Analyze);
    EndParser(m_hReff04Analyze);
    m_hReff04Analyze = handle;
    m_szTplParseCode = walker;
    m_sz389Analyze = second;
    // The pass of the old file is over; the publisher starts the new one from its start.
    m_nReffCursor = m_nReffCount = 0;
    CopyText(m_szReffWalkPath, sizeof(m_szReffWalkPath), m_szReff04Path);
    LoadReffRecords(*this);
    return 0;
}

int CTextReference::DealReff04() {
    if (m_szTplParseCode == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::DealReff04] 产品基础信息文件解析对象为空 !");
        return -1;
    }
    if (m_pPackSGT == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::DealReff04] 产品基础信息打包器（m_pPackSGT）为空!");
        return -1;
    }
    IAnalyzeObject* parser = m_szTplParseCode;
    IPacker* packer = m_pPackSGT;
    FieldText securityId(parser, "SecurityID");
    packer->PutString("S");
    packer->PutString(securityId.text);
    for (const char* name :
         {"Symbol", "UnderlyingSecurityID", "SecurityType", "Currency", "PerValue"}) {
        packer->PutString(FieldText(parser, name).text);
    }
    FieldText issueDate(parser, "IssueDate");
    FieldText roundLot(parser, "RoundLot");
    packer->PutInt(ParseInt(issueDate.text));
    packer->PutInt(ParseInt(roundLot.text));
    packer->PutInt(ParseInt(roundLot.text));

    char code[7];
    CopyText(code, sizeof(code), securityId.text);
    char lastPrice[64];
    memset(lastPrice, 0, sizeof(lastPrice));
    if (m_pLastPrices->LastPriceOf(code, lastPrice, sizeof(lastPrice)) != 0)
        CopyText(lastPrice, sizeof(lastPrice), "0");
    packer->PutString(lastPrice);

    FieldText preClose(parser, "PreClosePx");
    FieldText amountTimes(parser, "AmountTimes");
    // Wide enough for "%f" of any double.
    char closePrice[400] = "";
    if (preClose.has) {
        double value = strtod(preClose.text, nullptr) * pow(10.0, ParseInt(amountTimes.text));
        snprintf(closePrice, sizeof(closePrice), "%f", value);
    }
    packer->PutString(closePrice);
    packer->PutString(FieldText(parser, "SymbolEn").text);

    FieldText text(parser, "Text");
    packer->PutString(!text.has ? "" : text.text[0] == 'Y' ? "1" : "0");
    packer->PutString(m_pConnectedSecurities->IsConnectedProduct(securityId.text) ? "1" : "0");
    packer->ClosePack();
    return 0;
}

int CTextReference::DealReffCode() {
    // DemandStock may replace and walk the product parser on another host thread.
    KRT::CAutoMutex lock(m_mutexReff);
    if (m_szTplParseCode == nullptr) {
        LOGMSG(kLevelError, "产品信息基础信息对象空间为空!");
        return 0;
    }
    if (m_pReffEsb == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::DealReffCode()] 产品信息基础信息ESB包为空!");
        return 0;
    }
    STTextPass pass = {m_szTplParseCode,
                       m_szReffWalkPath,
                       "格式化深港通基础信息文件: ",
                       &m_nReffCursor,
                       &m_nReffCount,
                       "R0401",
                       &CTextReference::DealReff04,
                       m_pPackSGT,
                       nullptr,
                       m_pReffEsb,
                       112211};
    return PublishTextRecord(*this, pass);
}

int CTextReference::Dealzxjc() {
    if (m_pZxjcAnalyze == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::Dealzxjc()] 最小价差基础信息文件解析对象为空 !");
        return -1;
    }
    if (m_pZxjcPackerA == nullptr || m_pZxjcPackerB == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::Dealzxjc()] 最小价差基础信息文件打包器为空!");
        return -1;
    }
    IAnalyzeObject* parser = m_pZxjcAnalyze;
    IPacker* bands = m_pZxjcPackerB;
    IPacker* packer = m_pZxjcPackerA;

    // The band count is the parser's: it names the values of bands 1 to its count (a counted
    // band the line lacks is put with empty texts) and no others.
    int count = GroupRepetitions(FieldText(parser, "zxjc6").text, kMaxSpreadBands);
    for (int i = 1; i <= count; ++i) {
        char key[32];
        snprintf(key, sizeof(key), "%s%d", "zxjc7a", i);
        bands->PutString(FieldText(parser, key).text);
        snprintf(key, sizeof(key), "%s%d", "zxjc7b", i);
        bands->PutString(FieldText(parser, key).text);
    }
    bands->ClosePack();

    packer->PutString("S");
    FieldText spreadType(parser, "zxjc2");
    if (StartsWith(spreadType.text, "01")) {
        packer->PutChar('1');
    } else if (StartsWith(spreadType.text, "02")) {
        packer->PutChar('2');
    } else if (StartsWith(spreadType.text, "03")) {
        packer->PutChar('3');
    } else {
        // No value or one of no known type: the row keeps its full width.
        packer->PutString("");
    }
    for (const char* name : {"zxjc3", "zxjc4", "zxjc5"})
        packer->PutString(FieldText(parser, name).text);
    packer->PutRaw(bands->PackBytes(), bands->PackSize());
    packer->ClosePack();
    return 0;
}

int CTextReference::DealzxjcCode() {
    if (m_pZxjcAnalyze == nullptr) {
        LOGMSG(kLevelError, "最小价差基础信息对象空间为空!");
        return 0;
    }
    if (m_pZxjcEsb == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::DealzxjcCode()]最小价差基础信息文件ESB包为空!");
        return 0;
    }
    STTextPass pass = {m_pZxjcAnalyze,
                       m_szZxjcPath,
                       "格式化深港通最小价差文件: ",
                       &m_nZxjcCursor,
                       &m_nZxjcCount,
                       "R0403",
                       &CTextReference::Dealzxjc,
                       m_pZxjcPackerA,
                       m_pZxjcPackerB,
                       m_pZxjcEsb,
                       112212};
    return PublishTextRecord(*this, pass);
}

// ---- Release -----------------------------------------------------------------------------

namespace {

void DeleteProducts(CTextReference& room) {
    KRT::CAutoMutex lock(room.m_mutexReff);
    for (auto& entry : room.m_mapReff) delete entry.second;
    room.m_mapReff.clear();
    room.m_mapReffSymbol.clear();
}

}  // namespace

void CTextReference::ReleaseTextReference() {
    IPacker** const packers[] = {&m_pPackSGT, &m_pZxjcPackerA, &m_pZxjcPackerB};
    IEsbMessage** const messages[] = {&m_pReffEsb, &m_pZxjcEsb};
    ReleaseAllOf(packers, messages);
    // Parser objects go before their handles; the handles go too, so that the next
    // preparation parses the file that is there then.
    FreeParser(m_szTplParseCode);
    FreeParser(m_sz389Analyze);
    FreeParser(m_pZxjcAnalyze);
    EndParser(m_hReff04Analyze);
    EndParser(m_hZxjcAnalyze);
    m_nReffCursor = m_nReffCount = m_nZxjcCursor = m_nZxjcCount = 0;
    DeleteProducts(*this);
    m_nReff04Ready = m_nZxjcReady = 0;
}

CTextReference::~CTextReference() {
    DeleteProducts(*this);
}
