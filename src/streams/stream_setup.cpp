// The set-ups of the three real-time streams, run by prepare-all in the order SJSHKHQ.DBF,
// SJSSCXX.DBF, SJSZQXX.DBF under the exclusive roll lock — resolve the path, pass the source
// check, create the packers and messages once, declare the layouts — and their release
// steps. Each stream's packers and messages are listed once, in its creation list, which
// its release walks too.
#include <array>

#include "../common/log.h"
#include "../publish/packers.h"
#include "hkhq_stream.h"
#include "scxx_stream.h"
#include "stream_util.h"
#include "zqxx_stream.h"

namespace {

using streams::Creation;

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

// The packers and messages of each stream, in the order a set-up creates them.
std::array<Creation, 6> HkhqCreations(CHkhqStream& s) {
    return {{
        {&s.m_pHkhqUdpPacker, nullptr, "创建SJSHKHQ.DBF的UDP打包器失败!"},
        {&s.m_pHkhqPacker, nullptr, "创建SJSHKHQ.DBF的行情打包器失败!"},
        {&s.m_pUpDownPacker, nullptr, "创建SJSHKHQ.DBF转上下限价打包器失败!"},
        {nullptr, &s.m_pHkhqEsb, "创建SJSHKHQ.DBF转行情ESB包失败!"},
        {nullptr, &s.m_pHkhqUdpEsb, "创建SJSHKHQ.DBF转UDP的ESB包失败!"},
        {nullptr, &s.m_pUpDownEsb, "创建SJSHKHQ.DBF转上下限价ESB包失败!"},
    }};
}

std::array<Creation, 4> ScxxCreations(CScxxStream& s) {
    return {{
        {&s.m_pScxxUdpPacker, nullptr, "创建SJSSCXX.DBF转UDP打包器失败!"},
        {&s.m_pScxxPacker, nullptr, "创建SJSSCXX.DBF转行情打包器失败!"},
        {nullptr, &s.m_pScxxEsb, "创建SJSSCXX.DBF转行情ESB包失败!"},
        {nullptr, &s.m_pScxxUdpEsb, "创建SJSSCXX.DBF转UDP的ESB包失败!"},
    }};
}

std::array<Creation, 2> ZqxxCreations(CZqxxStream& s) {
    return {{
        {&s.m_pZqxxPacker, nullptr, "创建SJSZQXX.DBF转行情打包器失败!"},
        {nullptr, &s.m_pZqxxEsb, "创建SJSZQXX.DBF转行情ESB包失败!"},
    }};
}

template <size_t N>
bool CreateAll(const std::array<Creation, N>& list) {
    return streams::CreateAll(list.data(), N);
}

template <size_t N>
void ReleaseAll(const std::array<Creation, N>& list) {
    for (const Creation& made : list) {
        if (made.packer != nullptr) ReleasePacker(*made.packer);
        if (made.message != nullptr) ReleaseEsb(*made.message);
    }
}

void FreeText(char*& text) {
    delete[] text;
    text = nullptr;
}

template <typename T>
void DeleteRecord(T*& record) {
    delete record;
    record = nullptr;
}

enum class Source { kReady, kNotConfigured, kFailed };

// Resolves the stream's configured path into `path` and runs its source check. A stream
// without a path is not ready: nothing may scan a path it no longer has.
template <typename Stream>
Source ResolveSource(Stream& stream, const char* key, char* path, bool& ready,
                     const char* formatFailText, bool (Stream::*check)()) {
    switch (stream.m_context.ResolveConfiguredPath(
        key, path, {kLevelError, formatFailText, ", 失败!"}, false)) {
        case CPluginContext::Resolved::kPath:
            break;
        case CPluginContext::Resolved::kNotConfigured:
            ready = false;
            return Source::kNotConfigured;
        case CPluginContext::Resolved::kFormatFailed:
            return Source::kFailed;
    }
    return (stream.*check)() ? Source::kReady : Source::kFailed;
}

int SetupResult(Source source) {
    return source == Source::kNotConfigured ? 0 : -1;
}

}  // namespace

int CHkhqStream::SetupHKHQDbf() {
    m_bHkhqPrepared = false;
    Source source = ResolveSource(*this, "SJSHKHQ", m_szHkhqPath, m_bHkhqReady,
                                  "格式化深港通快照行情文件: ", &CHkhqStream::CheckHKHQDbf);
    if (source != Source::kReady) return SetupResult(source);
    if (!CreateAll(HkhqCreations(*this))) return -1;
    if (!streams::EnsureUdpText(m_szHkhqUdpText)) return -1;
    DefineLayout(m_pHkhqPacker, kHkhqLayout);
    DefineLayout(m_pHkhqUdpPacker, kUdpLayout);
    DefineLayout(m_pUpDownPacker, kUpDownLayout);
    m_bHkhqPrepared = true;
    return 0;
}

int CScxxStream::SetupSCXXDbf() {
    m_bScxxPrepared = false;
    Source source = ResolveSource(*this, "SJSSCXX", m_szScxxPath, m_bScxxReady,
                                  "格式化深港通市场信息文件: ", &CScxxStream::CheckSCXXDbf);
    if (source != Source::kReady) return SetupResult(source);
    if (!CreateAll(ScxxCreations(*this))) return -1;
    if (!streams::EnsureUdpText(m_szScxxUdpText)) return -1;
    DefineLayout(m_pScxxPacker, kScxxLayout);
    DefineLayout(m_pScxxUdpPacker, kUdpLayout);
    m_bScxxPrepared = true;
    return 0;
}

int CZqxxStream::SetupZQXXDbf() {
    m_bZqxxPrepared = false;
    Source source = ResolveSource(*this, "SJSZQXX", m_szZqxxPath, m_bZqxxReady,
                                  "格式化深港通证券信息文件: ", &CZqxxStream::CheckZQXXDbf);
    if (source != Source::kReady) return SetupResult(source);
    if (!CreateAll(ZqxxCreations(*this))) return -1;
    DefineLayout(m_pZqxxPacker, kZqxxLayout);
    m_bZqxxPrepared = true;
    return 0;
}

// ---- Release -----------------------------------------------------------------------------
// A stream's packers are gone after its release, so it may not publish before its next
// set-up. The destructors free plain memory only: the host's library, which owns packers and
// messages, may be gone at unload.

void CHkhqStream::FreeHkhqMemory() {
    streams::DeleteAll(m_mapHkhqRec);
    m_mapHkhqUdpRec.Clear();
    FreeText(m_szHkhqUdpText);
}

void CHkhqStream::ReleaseHkhq() {
    ReleaseAll(HkhqCreations(*this));
    FreeHkhqMemory();
    m_bHkhqPrepared = false;
}

CHkhqStream::~CHkhqStream() {
    FreeHkhqMemory();
}

void CScxxStream::FreeScxxMemory() {
    DeleteRecord(m_pScxxRec);
    DeleteRecord(m_pScxxUdpRec);
    FreeText(m_szScxxUdpText);
}

void CScxxStream::ReleaseScxx() {
    ReleaseAll(ScxxCreations(*this));
    FreeScxxMemory();
    m_bScxxPrepared = false;
}

CScxxStream::~CScxxStream() {
    FreeScxxMemory();
}

void CZqxxStream::ReleaseZqxx() {
    ReleaseAll(ZqxxCreations(*this));
    streams::DeleteAll(m_mapZqxxRec);
    m_bZqxxPrepared = false;
}

CZqxxStream::~CZqxxStream() {
    streams::DeleteAll(m_mapZqxxRec);
}
