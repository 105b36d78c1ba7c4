// CQuery389: query 389, the quote of one Hong Kong security, and the two code indexes of
// SJSHKHQ.DBF — the query's (m_dbf389; used by the query thread and prepare-all) and the
// last prices' of the product reference messages (m_dbfLastPrice; used by TimeCall and
// prepare-all). Each index belongs to one local day; a build reads the rows only when the
// record count changed since its last complete build, and the first row of a code wins.
#ifndef MDLINK_SRC_QUERIES_QUERY389_H
#define MDLINK_SRC_QUERIES_QUERY389_H

#include <string>
#include <string_view>

#include "../common/neighbours.h"
#include "../common/plugin_context.h"
#include "../dbf/dbf_columns.h"
#include "../dbf/process_dbf.h"
#include "code_index.h"

// It asks the quote stream for SJSHKHQ.DBF (IHkhqSource) and answers the product
// publisher's last prices (ILastPrices).
class CQuery389 : public ILastPrices {
  public:
    explicit CQuery389(CPluginContext& context) : m_context(context) {}
    ~CQuery389() = default;
    CQuery389(const CQuery389&) = delete;
    CQuery389& operator=(const CQuery389&) = delete;
    // True when every neighbour below is set.
    bool Query389NeighboursSet() const { return m_pHkhqSource != nullptr; }

    void UpDate389Map();
    void UpDateHkhqCodeMap();
    // The row of a code, or -1 (logged, except a missing code of the last-price index).
    int Get389IndexByStk(const char* code);
    int GetHkhqRowByStk(const char* code);
    enum { kShortNameSize = 32 };
    // The short name of the product file as a reply holds it: at most kShortNameSize - 1
    // bytes, never half a GBK character, blanks cut at both ends.
    static void CutShortName(const std::string& symbol, char (&name)[kShortNameSize]);
    // Packs the quote of `code` (indexed at `row`) into g_pReply389Packer, with the short
    // name the caller found in the product file, cut by CutShortName (NULL when the product
    // is unknown, which fails once the row is found). 0, or -1 on any failure (the caller
    // sends the error reply). A row that no longer holds the code makes the index be built
    // afresh and the code's new row be answered.
    int Deal389(const char* code, int row, int x, const char* shortName);
    // Copies the last price of `code` as a NUL-terminated text into out[size] (cut to fit).
    // 0, or -1 on failure.
    int GetLastPriceFromHKhq(const char* code, char* out, int size);
    // The same, for the product publisher.
    int LastPriceOf(const char* code, char* out, int size) override {
        return GetLastPriceFromHKhq(code, out, size);
    }
    // The code as the indexes hold it (and the product file's short names are looked up
    // by): at most the characters a comparison looks at.
    static std::string_view CodeKey(const char* code);
    // Forgets both indexes and frees their memory (their readers stay as they are).
    void ReleaseQuery389();

    CProcessDBF m_dbf389;
    CProcessDBF m_dbfLastPrice;
    CCodeIndex m_map389Index;
    int m_n389MapDay = 0;
    int m_n389MapCount = 0;
    CCodeIndex m_mapHkhqCodeRow;
    int m_nHkhqCodeMapDay = 0;
    int m_nHkhqCodeMapCount = 0;
    bool m_bHkhqCodeMapDateWarned = false;
    // The reply's columns in m_dbf389's layout.
    CDbfColumns m_st389Columns;

    CPluginContext& m_context;
    // Set by the plug-in object's constructor.
    IHkhqSource* m_pHkhqSource = nullptr;

  private:
    // The one build of both code indexes; `lastPrice` selects the last-price index's
    // texts and date rule. `fresh` empties the index first, whatever the record count. A
    // build cut short (a row not read, no memory for a code) leaves the codes it took and
    // counts as no build, so the next one reads the rows again.
    void BuildHkhqIndex(CCodeIndex& index, int& indexDay, int& indexCount, CProcessDBF& dbf,
                        bool lastPrice, bool fresh);
    // Puts the row of `code` in the reader: the indexed row while it still holds the code,
    // else the row a fresh build finds. 0, or -1 when the code is not found (not logged).
    int GoToRowOfCode(CProcessDBF& dbf, const char* code, int row, bool lastPrice);
};

#endif  // MDLINK_SRC_QUERIES_QUERY389_H
