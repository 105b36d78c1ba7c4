// Query 389, the quote of one Hong Kong security, and the two code indexes of SJSHKHQ.DBF
// behind it and behind the last prices of the product reference messages.
#include "query389.h"

#include <cstring>
#include <string>

#include "../common/dates.h"
#include "../common/log.h"
#include "../common/text_util.h"
#include "../dbf/dbf_fields.h"
#include "../dbf/dbf_source.h"
#include "../os/os.h"
#include "query_reply.h"

namespace {

// Buffers: each reply value and the short name are cut to 31 characters; codes are
// compared on at most 63.
enum {
    kValueSize = 32,
    kCodeSize = 64,
    kCodeCompare = CCodeIndex::kCodeCompare,
    kNameSize = CQuery389::kShortNameSize
};
static_assert(kCodeCompare < kCodeSize, "a code buffer holds every character compared");

// Copies at most size - 1 bytes of a GBK text, ending before a double-byte character that
// would not fit whole, so the host never gets half a character.
void CopyGbkText(char* out, size_t size, const std::string& text) {
    size_t length = 0;
    while (length < text.size() && text[length] != '\0') {
        unsigned char lead = static_cast<unsigned char>(text[length]);
        size_t width = (lead >= 0x81 && lead <= 0xFE && length + 1 < text.size()) ? 2 : 1;
        if (length + width > size - 1) break;
        length += width;
    }
    memset(out, 0, size);
    memcpy(out, text.data(), length);
}

bool RowHoldsCode(CProcessDBF& dbf, const char* code) {
    char rowCode[kCodeSize];
    DbfFieldCopy(dbf, dbf.FieldIndex("HQZQDM"), rowCode, sizeof(rowCode));
    return strncmp(rowCode, code, kCodeCompare) == 0;
}

struct ReplyField {
    const char* name;
    char type;
    const char* column;  // NULL for the constant "0", "" for the short name
};

const ReplyField kReply389[] = {
    {"exchange_index", 'S', nullptr},
    {"last_price", 'S', "HQAPCJ"},
    {"open_price", 'S', nullptr},
    {"close_price", 'S', "HQZRSP"},
    {"high_price", 'S', "HQZGCJ"},
    {"low_price", 'S', "HQZDCJ"},
    {"business_balance", 'S', "HQCJJE"},
    {"business_amount", 'S', "HQCJSL"},
    {"buy_price1", 'S', "HQBJW1"},
    {"sale_price1", 'S', "HQSJW1"},
    {"buy_amount1", 'I', "HQBSL1"},
    {"sale_amount1", 'I', "HQSSL1"},
    {"stock_name", 'S', ""},
    {"nominal_price", 'S', "HQAPCJ"},
};

const size_t kReply389Count = sizeof(kReply389) / sizeof(kReply389[0]);
static_assert(kReply389Count <= CDbfColumns::kMaxColumns, "room for the reply's columns");

// The source step's texts of the index builds, and of the two users of a row, which name
// themselves in their texts. Row 1's date is checked in every one; those whose text names
// the date log it themselves.
const STDbfSourceTexts kIndexTexts = {
    {kLevelError, "SJSHKHQ.dbf配置为空!", nullptr},
    nullptr,
    {kLevelError, "[CDealSgt::UpDate389Map] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::UpDate389Map] 读文件头失败，返回码: ", nullptr},
    {kLevelError, nullptr, nullptr},
    1,
    false,
    true,
    "HQJYLB",
    false,
    {kLevelError, nullptr, nullptr},
};

const STDbfSourceTexts kDeal389Texts = {
    {kLevelError, "[CDealSgt::Deal389]", " SJSHKHQ.dbf配置为空!"},
    nullptr,
    {kLevelError, "[CDealSgt::Deal389] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::Deal389] ReadHead fail, return code: ", nullptr},
    {kLevelError, "[CDealSgt::Deal389]", " 读取SJSHKHQ.dbf文件头失败或者文件记录数小于0!"},
    1,
    false,
    true,
    "HQJYLB",
    false,
    {kLevelError, nullptr, nullptr},
};
const char kDeal389Tag[] = "[CDealSgt::Deal389]";

const STDbfSourceTexts kLastPriceTexts = {
    {kLevelError, "[CDealSgt::GetLastPriceFromHKhq]", " SJSHKHQ.dbf配置为空!"},
    nullptr,
    {kLevelError, "[CDealSgt::GetLastPriceFromHKhq] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::GetLastPriceFromHKhq] ReadHead fail, return code: ", nullptr},
    {kLevelError, "[CDealSgt::GetLastPriceFromHKhq]",
     " 读取SJSHKHQ.dbf文件头失败或者文件记录数小于0!"},
    1,
    false,
    true,
    "HQJYLB",
    false,
    {kLevelError, nullptr, nullptr},
};
const char kLastPriceTag[] = "[CDealSgt::GetLastPriceFromHKhq]";

// The source step with the texts of the row's user, and its own text for a wrong date.
// 0, or -1 (logged).
int OpenHkhqForQuery(CProcessDBF& dbf, const char* path, const STDbfSourceTexts& texts,
                     const char* tag) {
    char today[kDateTextSize];
    FormatToday(today);
    char date[kCodeSize];
    STDbfSourceCall call;
    call.path = path;
    call.today = today;
    call.date = date;
    call.dateSize = sizeof(date);
    DbfSourceStep step = ReadDbfSource(dbf, texts, call);
    if (step == DbfSourceStep::kWrongDate)
        LOGMSG(kLevelError, tag << "行情文件:" << mdos::PathForLog(path) << "日期：" << date
                                << "与系统日期：" << today << "不匹配!");
    return step == DbfSourceStep::kReady ? 0 : -1;
}

}  // namespace

std::string_view CQuery389::CodeKey(const char* code) {
    return std::string_view(code, strnlen(code, CCodeIndex::kCodeCompare));
}

void CQuery389::CutShortName(const std::string& symbol, char (&name)[kShortNameSize]) {
    char rawName[kNameSize];
    CopyGbkText(rawName, sizeof(rawName), symbol);
    TrimCopy(name, kShortNameSize, rawName);
}

void CQuery389::UpDate389Map() {
    BuildHkhqIndex(m_map389Index, m_n389MapDay, m_n389MapCount, m_dbf389, false, false);
}

void CQuery389::UpDateHkhqCodeMap() {
    BuildHkhqIndex(m_mapHkhqCodeRow, m_nHkhqCodeMapDay, m_nHkhqCodeMapCount, m_dbfLastPrice, true,
                   false);
}

void CQuery389::BuildHkhqIndex(CCodeIndex& index, int& indexDay, int& indexCount, CProcessDBF& dbf,
                               bool lastPrice, bool fresh) {
    if (!m_pHkhqSource->HkhqSourceReady()) return;
    int todayNumber = m_context.TodayNumber();
    // A new day's file may have as many rows as the old one: the count of the last build
    // says nothing about it.
    if (todayNumber != indexDay || fresh) {
        index.Clear();
        indexCount = 0;
    }
    indexDay = todayNumber;

    char today[kDateTextSize];
    FormatToday(today);
    char date[kCodeSize];
    STDbfSourceCall call;
    call.path = m_pHkhqSource->HkhqSourcePath();
    call.today = today;
    call.unchangedCount = indexCount;
    call.date = date;
    call.dateSize = sizeof(date);
    DbfSourceStep step = ReadDbfSource(dbf, kIndexTexts, call);
    if (step != DbfSourceStep::kReady && step != DbfSourceStep::kWrongDate) return;
    const int count = call.count;
    if (step == DbfSourceStep::kWrongDate) {
        if (!lastPrice) return;
        if (!m_bHkhqCodeMapDateWarned) {
            LOGMSG(kLevelWarning, "[CDealSgt::UpDateHkhqCodeMap]SJSHKHQ.DBF日期:"
                                      << date << "与系统日期：" << today << "不匹配！");
            m_bHkhqCodeMapDateWarned = true;
            return;
        }
    }
    // Remembered only once every row was read, so that a file refused for its date is read
    // again when its date is put right without a change of its record count, and an index
    // cut short by a failed read or a lack of memory is completed by the next build instead
    // of standing for as long as the count does.
    bool complete = true;
    // A build reads every row: from one positioned read of many rows, each column where it
    // lies (the layout stays that of the header just read).
    dbf.SetReadAhead(true);
    int tradeClassColumn = dbf.FieldIndex("HQJYLB");
    int codeColumn = dbf.FieldIndex("HQZQDM");
    for (int row = 2; row <= count; ++row) {
        if (dbf.GoRecord(row) != 0 || dbf.IsEof()) {
            complete = false;
            break;
        }
        char tradeClass[kValueSize];
        DbfFieldCopy(dbf, tradeClassColumn, tradeClass, sizeof(tradeClass));
        if (!StartsWith(tradeClass, "S")) continue;
        char code[kCodeSize];
        DbfFieldCopy(dbf, codeColumn, code, sizeof(code));
        if (code[0] != '\0' && index.Add(code, row) == CCodeIndex::Added::kNoMemory) {
            complete = false;
            break;
        }
    }
    indexCount = complete ? count : 0;
}

int CQuery389::Get389IndexByStk(const char* code) {
    if (code == nullptr || code[0] == '\0') {
        LOGMSG(kLevelError, "[CDealSgt::Get389IndexByStk] 证券代码长度小于零!");
        return -1;
    }
    int row = m_map389Index.Find(code);
    if (row < 0) {
        LOGMSG(kLevelError,
               "[CDealSgt::Get389IndexByStk] 在SJSHKHQ.DBF中查询不到对应的证券代码，请检查! 代码："
                   << code << "!");
        return -1;
    }
    return row;
}

int CQuery389::GetHkhqRowByStk(const char* code) {
    if (code == nullptr || code[0] == '\0') {
        LOGMSG(kLevelError, "[CDealSgt::Get389IndexByStk] 证券代码长度小于零或代码为空!");
        return -1;
    }
    return m_mapHkhqCodeRow.Find(code);
}

int CQuery389::GoToRowOfCode(CProcessDBF& dbf, const char* code, int row, bool lastPrice) {
    if (dbf.GoRecord(row) == 0 && RowHoldsCode(dbf, code)) return 0;
    // The row was given to another code since the index was built. Entries are never
    // replaced by a build, so only a build from scratch finds the code's new row.
    if (lastPrice) {
        BuildHkhqIndex(m_mapHkhqCodeRow, m_nHkhqCodeMapDay, m_nHkhqCodeMapCount, dbf, true, true);
        row = GetHkhqRowByStk(code);
        if (row < 0 || dbf.GoRecord(row) != 0 || !RowHoldsCode(dbf, code)) {
            LOGMSG(
                kLevelDate,
                "[CDealSgt::GetLastPriceFromHKhq] 转代码时，在SJSHKHQ.DBF中查询不到对应的证券代码："
                    << code << "!");
            return -1;
        }
        return 0;
    }
    BuildHkhqIndex(m_map389Index, m_n389MapDay, m_n389MapCount, dbf, false, true);
    row = Get389IndexByStk(code);
    if (row < 0) {
        LOGMSG(kLevelError, "[CDealSgt::Deal389] 找不到对应的证券代码!");
        return -1;
    }
    if (dbf.GoRecord(row) != 0 || !RowHoldsCode(dbf, code)) {
        LOGMSG(kLevelError, "[CDealSgt::Deal389] 证券代码为空或者查询的代码和DBF中的不一致!");
        return -1;
    }
    return 0;
}

int CQuery389::Deal389(const char* code, int row, int /*x*/, const char* shortName) {
    if (code == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::Deal389] 入参证券代码为空!");
        return -1;
    }
    if (!m_pHkhqSource->HkhqSourceReady()) return -1;
    if (OpenHkhqForQuery(m_dbf389, m_pHkhqSource->HkhqSourcePath(), kDeal389Texts, kDeal389Tag) !=
        0)
        return -1;
    if (GoToRowOfCode(m_dbf389, code, row, false) != 0) return -1;

    if (shortName == nullptr) {
        LOGMSG(kLevelError, "[CDealSgt::Deal389] 在港股产品信息(hkexreff04)文件中,找不到匹配的代码:"
                                << code << "!");
        return -1;
    }
    IPacker* packer = g_pReply389Packer;
    if (packer == nullptr) return -1;
    const int* columns = m_st389Columns.Resolve(m_dbf389, kReply389Count,
                                                [](size_t i) { return kReply389[i].column; });
    packer->OpenPack();
    for (const ReplyField& field : kReply389) packer->DefineField(field.name, field.type, 255, 4);
    for (size_t i = 0; i < kReply389Count; ++i) {
        const ReplyField& field = kReply389[i];
        if (field.column == nullptr) {
            packer->PutString("0");
            continue;
        }
        if (field.column[0] == '\0') {
            packer->PutString(shortName);
            continue;
        }
        char value[kValueSize];
        DbfFieldCopy(m_dbf389, columns[i], value, sizeof(value));
        if (field.type == 'I')
            packer->PutInt(ParseInt(value));
        else
            packer->PutString(value);
    }
    packer->ClosePack();
    return 0;
}

int CQuery389::GetLastPriceFromHKhq(const char* code, char* out, int size) {
    if (code == nullptr || out == nullptr || size < 1) {
        LOGMSG(kLevelError, "[CDealSgt::GetLastPriceFromHKhq] 入参为空!");
        return -1;
    }
    if (!m_pHkhqSource->HkhqSourceReady()) {
        LOGMSG(kLevelError, "[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败，请检查!");
        return -1;
    }
    if (OpenHkhqForQuery(m_dbfLastPrice, m_pHkhqSource->HkhqSourcePath(), kLastPriceTexts,
                         kLastPriceTag) != 0)
        return -1;
    int row = GetHkhqRowByStk(code);
    if (row < 0) {
        UpDateHkhqCodeMap();
        row = GetHkhqRowByStk(code);
    }
    if (row < 0) {
        LOGMSG(kLevelDate,
               "[CDealSgt::GetLastPriceFromHKhq] 转代码时，在SJSHKHQ.DBF中查询不到对应的证券代码："
                   << code << "!");
        return -1;
    }
    if (GoToRowOfCode(m_dbfLastPrice, code, row, true) != 0) return -1;
    char price[kValueSize];
    DbfFieldCopy(m_dbfLastPrice, m_dbfLastPrice.FieldIndex("HQAPCJ"), price, sizeof(price));
    // The caller's buffer has `size` bytes; the price is at most kValueSize - 1 characters.
    CopyText(out, static_cast<size_t>(size), price);
    return 0;
}

void CQuery389::ReleaseQuery389() {
    m_map389Index.Release();
    m_n389MapCount = 0;
    m_mapHkhqCodeRow.Release();
    m_nHkhqCodeMapCount = 0;
}
