// Query 392: the Hong Kong market's daily quota of the connect. The total quota and the
// open flag come from the market-status document, the remaining quota and its status from
// the live SJSSCXX.DBF.
#include "query392.h"

#include <tinyxml.h>

#include <cstring>

#include "../common/log.h"
#include "../common/text_util.h"
#include "../common/xml_load.h"
#include "../dbf/dbf_fields.h"
#include "../dbf/dbf_source.h"
#include "query_reply.h"

namespace {

// Each size counts the closing NUL. kRowMarketSize therefore holds exactly the four characters of
// "XHKG", and kQuotaStatusSize a single status character.
enum {
    kXmlTextSize = 64,
    kMarketSize = 8,
    kOpenFlagSize = 8,
    kAmountSize = 32,
    kClassSize = 64,
    kRowMarketSize = 5,
    kSessionSize = 5,
    kQuotaStatusSize = 2,
};

const STDbfSourceTexts k392Texts = {
    {kLevelError, "SJSSCXX.dbf配置为空!", nullptr},
    nullptr,
    {kLevelError, "[CDealSgt::Pack392Info] 打开[", "]失败,请检查dbf文件是否正常!"},
    {kLevelError, "[CDealSgt::Pack392Info] 读文件头失败，返回码: ", nullptr},
    {kLevelError, nullptr, nullptr},
    1,
    false,
    true,
    "SCJYLB",
    false,
    {kLevelError, nullptr, nullptr},
};

// The text of a child element, at most 63 characters, blanks cut; empty when the element
// or its text is missing.
void ChildText(const TiXmlElement* parent, const char* name, char* out, size_t size) {
    const TiXmlElement* child = parent->FirstChildElement(name);
    const char* text = child != nullptr ? child->GetText() : nullptr;
    char raw[kXmlTextSize];
    CopyText(raw, sizeof(raw), text);
    TrimCopy(out, size, raw);
}

}  // namespace

// SelectReplyPacker also sets g_pReplyPacker, so Pack392Info fills the very packer whose bytes are
// returned here. Every failure of Pack392Info comes before it opens the pack, so the error reply
// never follows a half-written quota reply.
const char* CQuery392::Deal392(int /*a*/, int /*b*/, int* length, int version) {
    IPacker* packer = SelectReplyPacker(version);
    if (packer == nullptr || length == nullptr) return nullptr;
    if (!m_pScxxSource->ScxxSourcePrepared())
        PackErrorReply(packer, 620908, "行情组件没有初始化完成");
    else if (Pack392Info() != 0)
        PackErrorReply(packer, 620900, "找不到对应的信息");
    return ReplyBytes(packer, length);
}

// openFlag and threshold are written only when the market is found, so the caller may read them
// only after a 0.
int CQuery392::ReadHkMarketStatus392(char* openFlag, size_t openFlagSize, char* threshold,
                                     size_t thresholdSize) {
    if (m_pStatusDoc392 == nullptr) {
        // Release-all frees the document, so each trading day answers from its own file.
        TiXmlDocument* doc = new TiXmlDocument;
        if (!LoadXmlBounded(doc, m_p392MarketStatus->MarketStatusPath())) {
            delete doc;
            return -1;
        }
        m_pStatusDoc392 = doc;
    }
    const TiXmlElement* root = m_pStatusDoc392->RootElement();
    const TiXmlElement* market = root != nullptr ? root->FirstChildElement("market") : nullptr;
    // A document without a market element is dropped instead of kept, so the next query loads the
    // file again.
    if (market == nullptr) {
        delete m_pStatusDoc392;
        m_pStatusDoc392 = nullptr;
        return -1;
    }
    char marketCode[kMarketSize] = {0};
    // The walk takes siblings of any name, so elements without a MarketID text are passed over.
    // marketCode then still holds an earlier code, which cannot be "XHKG" because that one ends
    // the loop. The test after the loop can therefore tell a match from a walk that ran out.
    for (; market != nullptr; market = market->NextSiblingElement()) {
        const TiXmlElement* id = market->FirstChildElement("MarketID");
        if (id == nullptr || id->GetText() == nullptr) continue;
        ChildText(market, "MarketID", marketCode, sizeof(marketCode));
        if (StartsWith(marketCode, "XHKG")) {
            ChildText(market, "OpenFlag", openFlag, openFlagSize);
            ChildText(market, "ThresholdAmount", threshold, thresholdSize);
            break;
        }
    }
    return StartsWith(marketCode, "XHKG") ? 0 : -1;
}

int CQuery392::ReadHkQuota392(char* remain, size_t remainSize, char* status, size_t statusSize) {
    if (!m_pScxxSource->ScxxSourceReady()) return -1;
    // The date is checked once a day: on the first day the source check vouched for it.
    char today[kDateTextSize];
    FormatToday(today);
    // With no date stored yet the check is off. Later queries of the same day compare equal on the
    // first eight characters and skip it too; the first query of another day turns it on.
    bool checkDate = m_sz392Date[0] != '\0' && strncmp(m_sz392Date, today, 8) != 0;
    char date[128];
    STDbfSourceCall call;
    call.path = m_pScxxSource->ScxxSourcePath();
    call.today = checkDate ? today : nullptr;
    call.date = date;
    call.dateSize = sizeof(date);
    if (ReadDbfSource(m_dbf392, k392Texts, call) != DbfSourceStep::kReady) return -1;
    // Stored only after the source step succeeded. A file refused for its date leaves the old day
    // here, so the next query checks the date again.
    if (m_sz392Date[0] == '\0' || checkDate) memcpy(m_sz392Date, today, kDateTextSize);
    const int count = call.count;

    // Row 1 carries the trading date, never a quota.
    for (int row = 2; row <= count; ++row) {
        int moved = m_dbf392.GoRecord(row);
        if (moved == 1) break;  // past the rows the file really holds
        // Any other failed move costs only this row; the search goes on with the next one.
        if (moved != 0) continue;
        char tradeClass[kClassSize];
        char market[kRowMarketSize];
        char session[kSessionSize];
        DbfFieldCopy(m_dbf392, m_dbf392.FieldIndex("SCJYLB"), tradeClass, sizeof(tradeClass));
        DbfFieldCopy(m_dbf392, m_dbf392.FieldIndex("SCSCDM"), market, sizeof(market));
        DbfFieldCopy(m_dbf392, m_dbf392.FieldIndex("SCJYHH"), session, sizeof(session));
        // The first row that passes all three prefix tests answers the query, and later matches
        // are not looked at.
        if (StartsWith(tradeClass, "S") && StartsWith(market, "XHKG") && StartsWith(session, "1")) {
            DbfFieldCopy(m_dbf392, m_dbf392.FieldIndex("SCSYED"), remain, remainSize);
            DbfFieldCopy(m_dbf392, m_dbf392.FieldIndex("SCEDZT"), status, statusSize);
            return 0;
        }
    }
    LOGMSG(kLevelError, "392查询：没找到额度信息！");
    return -1;
}

// Both sources are read before the packer is opened, so a failure in either leaves the packer
// untouched.
int CQuery392::Pack392Info() {
    char openFlag[kOpenFlagSize];
    char threshold[kAmountSize];
    if (ReadHkMarketStatus392(openFlag, sizeof(openFlag), threshold, sizeof(threshold)) != 0)
        return -1;
    char remain[kAmountSize];
    char status[kQuotaStatusSize];
    if (ReadHkQuota392(remain, sizeof(remain), status, sizeof(status)) != 0) return -1;

    IPacker* packer = g_pReplyPacker;
    if (packer == nullptr) return -1;
    packer->OpenPack();
    for (const char* name :
         {"total_quota", "secumarket_ctrlstr", "surplus_quota", "hkquota_status"})
        packer->DefineField(name, 'S', 255, 4);
    // Values go in the order the fields were defined above; a new field needs its value at the
    // same position.
    packer->PutString(threshold);
    // Only a flag beginning with "Y" gives "1"; an empty or missing flag gives "0".
    packer->PutString(StartsWith(openFlag, "Y") ? "1" : "0");
    packer->PutString(remain);
    packer->PutString(status);
    packer->ClosePack();
    return 0;
}

// The pointer is cleared so that the next query loads the document afresh and a second release,
// such as the destructor's, deletes nothing.
void CQuery392::ReleaseQuery392() {
    delete m_pStatusDoc392;
    m_pStatusDoc392 = nullptr;
}

CQuery392::~CQuery392() {
    ReleaseQuery392();
}
