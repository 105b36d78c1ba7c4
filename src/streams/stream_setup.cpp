// The set-ups of the three real-time streams, run by prepare-all in the order SJSHKHQ.DBF,
// SJSSCXX.DBF, SJSZQXX.DBF under the exclusive roll lock: resolve the path, pass the source
// check, create the packers and messages once, declare the layouts.
#include "../frame/deal_sgt.h"
#include "../frame/log.h"
#include "stream_util.h"

namespace {

using streams::Creation;
using streams::LayoutField;

const LayoutField kHkhqLayout[] = {
    {"exchange_type", 'S'},   {"stock_code", 'S'}, {"last_price", 'S'},  {"high_price", 'S'},
    {"low_price", 'S'},       {"open_price", 'S'}, {"close_price", 'S'}, {"business_balance", 'S'},
    {"business_amount", 'S'}, {"close_flag", 'S'}, {"remark", 'S'},
};
const LayoutField kUdpLayout[] = {{"exchange_type", 'C'}, {"stock_code", 'S'}};
const LayoutField kUpDownLayout[] = {
    {"action_in", 'I'}, {"exchange_type", 'S'}, {"stock_code", 'S'},
    {"up_price", 'S'},  {"down_price", 'S'},
};
const LayoutField kScxxLayout[] = {
    {"exchange_type", 'S'},   {"action_in", 'I'},      {"surplus_quota", 'S'},
    {"hkmarket_status", 'S'}, {"hkquota_status", 'S'},
};
const LayoutField kZqxxLayout[] = {
    {"exchange_type", 'S'}, {"stock_code", 'S'}, {"stkcode_ctrlstr", 'S'}};

template <size_t N>
void Define(IPacker* packer, const LayoutField (&layout)[N]) {
    streams::DefineLayout(packer, layout, N);
}

enum class Source { kReady, kNotConfigured, kFailed };

// Reads the stream's path setting into `path`, resolves its date patterns and runs the
// source check. A stream without a path is not ready: nothing may scan a path it no
// longer has.
Source ResolveSource(CDealSgt& sgt, const char* key, char* path, bool& ready,
                     const char* formatFailText, bool (CDealSgt::*check)()) {
    if (!sgt.GetConfigText("LNKMD", key, path)) {
        ready = false;
        return Source::kNotConfigured;
    }
    if (sgt.FormatFileName(path) != 0) {
        LOGMSG(kLevelError, formatFailText << path << ", 失败!");
        return Source::kFailed;
    }
    return (sgt.*check)() ? Source::kReady : Source::kFailed;
}

}  // namespace

int CDealSgt::SetupHKHQDbf() {
    m_bHkhqPrepared = false;
    Source source = ResolveSource(*this, "SJSHKHQ", m_szHkhqPath, m_bHkhqReady,
                                  "格式化深港通快照行情文件: ", &CDealSgt::CheckHKHQDbf);
    if (source != Source::kReady) return source == Source::kNotConfigured ? 0 : -1;
    const Creation creations[] = {
        {&m_pHkhqUdpPacker, nullptr, "创建SJSHKHQ.DBF的UDP打包器失败!"},
        {&m_pHkhqPacker, nullptr, "创建SJSHKHQ.DBF的行情打包器失败!"},
        {&m_pUpDownPacker, nullptr, "创建SJSHKHQ.DBF转上下限价打包器失败!"},
        {nullptr, &m_pHkhqEsb, "创建SJSHKHQ.DBF转行情ESB包失败!"},
        {nullptr, &m_pHkhqUdpEsb, "创建SJSHKHQ.DBF转UDP的ESB包失败!"},
        {nullptr, &m_pUpDownEsb, "创建SJSHKHQ.DBF转上下限价ESB包失败!"},
    };
    if (!streams::CreateAll(creations, sizeof(creations) / sizeof(creations[0]))) return -1;
    if (!streams::EnsureUdpText(m_szHkhqUdpText)) return -1;
    Define(m_pHkhqPacker, kHkhqLayout);
    Define(m_pHkhqUdpPacker, kUdpLayout);
    Define(m_pUpDownPacker, kUpDownLayout);
    m_bHkhqPrepared = true;
    return 0;
}

int CDealSgt::SetupSCXXDbf() {
    m_bScxxPrepared = false;
    Source source = ResolveSource(*this, "SJSSCXX", m_szScxxPath, m_bScxxReady,
                                  "格式化深港通市场信息文件: ", &CDealSgt::CheckSCXXDbf);
    if (source != Source::kReady) return source == Source::kNotConfigured ? 0 : -1;
    const Creation creations[] = {
        {&m_pScxxUdpPacker, nullptr, "创建SJSSCXX.DBF转UDP打包器失败!"},
        {&m_pScxxPacker, nullptr, "创建SJSSCXX.DBF转行情打包器失败!"},
        {nullptr, &m_pScxxEsb, "创建SJSSCXX.DBF转行情ESB包失败!"},
        {nullptr, &m_pScxxUdpEsb, "创建SJSSCXX.DBF转UDP的ESB包失败!"},
    };
    if (!streams::CreateAll(creations, sizeof(creations) / sizeof(creations[0]))) return -1;
    if (!streams::EnsureUdpText(m_szScxxUdpText)) return -1;
    Define(m_pScxxPacker, kScxxLayout);
    Define(m_pScxxUdpPacker, kUdpLayout);
    m_bScxxPrepared = true;
    return 0;
}

int CDealSgt::SetupZQXXDbf() {
    m_bZqxxPrepared = false;
    Source source = ResolveSource(*this, "SJSZQXX", m_szZqxxPath, m_bZqxxReady,
                                  "格式化深港通证券信息文件: ", &CDealSgt::CheckZQXXDbf);
    if (source != Source::kReady) return source == Source::kNotConfigured ? 0 : -1;
    const Creation creations[] = {
        {&m_pZqxxPacker, nullptr, "创建SJSZQXX.DBF转行情打包器失败!"},
        {nullptr, &m_pZqxxEsb, "创建SJSZQXX.DBF转行情ESB包失败!"},
    };
    if (!streams::CreateAll(creations, sizeof(creations) / sizeof(creations[0]))) return -1;
    Define(m_pZqxxPacker, kZqxxLayout);
    m_bZqxxPrepared = true;
    return 0;
}
