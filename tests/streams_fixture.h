// The fixture of the real-time stream tests: writes the three exchange files row by row,
// configures them, and drives RealCall and the two scan passes.
//
// The scan passes are the body of the scan thread's loop. Most tests run one pass at a
// time on the test thread (the scan thread stopped), so that "nothing was published" is an
// exact statement rather than a wait; the scan-thread tests start the thread itself.
#ifndef MDLINK_TESTS_STREAMS_FIXTURE_H
#define MDLINK_TESTS_STREAMS_FIXTURE_H

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/msgbus/msgdecode.h"
#include "src/common/text_util.h"
#include "src/dbf/dbf_fields.h"
#include "src/frame/deal_sgt.h"
#include "tests/plugin_fixture.h"
#include "tools/common/dbf_writer.h"
#include "tools/common/exchange_layouts.h"

// One data row of SJSHKHQ.DBF, with plausible values.
struct HkRow {
    std::string code = "00700";
    std::string preClose = "350.000";     // HQZRSP
    std::string last = "352.400";         // HQAPCJ
    std::string high = "355.000";         // HQZGCJ
    std::string low = "349.000";          // HQZDCJ
    std::string volume = "1000";          // HQCJSL
    std::string turnover = "352400.000";  // HQCJJE
    std::string tradeClass = "S";         // HQJYLB
    std::string control = "";             // HQJYKZ
    std::string up = "385.000";           // HQZTJG
    std::string down = "315.000";         // HQDTJG
    std::string recNo = "2";              // HQCPNO
    mdtools::DbfRow Values() const {
        return {code,     "NAME",     preClose, last, high, low,  volume,
                turnover, tradeClass, control,  up,   down, recNo};
    }
};

// The Hong Kong row of SJSSCXX.DBF (or another market's, by changing the key columns).
struct ScxxRow {
    std::string tradeClass = "S";              // SCJYLB
    std::string market = "XHKG";               // SCSCDM
    std::string session = "1";                 // SCJYHH
    std::string status = "T";                  // SCZJYHH
    std::string initQuota = "42000000000.00";  // SCCSED
    std::string remainQuota = "4199999.00";    // SCSYED
    std::string quotaStatus = "1";             // SCEDZT
    mdtools::DbfRow Values() const {
        return {tradeClass, market, session, status, initQuota, remainQuota, quotaStatus};
    }
};

// One data row of SJSZQXX.DBF.
struct ZqxxRow {
    std::string code = "00700";    // ZQZQDM
    std::string tradeClass = "S";  // ZQJYLB
    std::string control = "1111";  // ZQYWKZ
    mdtools::DbfRow Values() const { return {code, tradeClass, control}; }
};

class StreamsTest : public PluginTest {
  protected:
    // Each writes the whole file (row 1 dated `date`, today when empty, with the
    // upstream-UDP mode value) and configures its key; returns the path.
    std::string WriteHk(const std::vector<HkRow>& rows, const std::string& date = "",
                        const std::string& mode = "0") {
        hkPath = Write("SJSHKHQ.DBF", "SJSHKHQ", mdtools::HkhqFields(), HkRows(rows, date, mode));
        return hkPath;
    }
    std::string WriteScxx(const std::vector<ScxxRow>& rows, const std::string& date = "",
                          const std::string& mode = "0") {
        scxxPath =
            Write("SJSSCXX.DBF", "SJSSCXX", mdtools::ScxxFields(), ScxxRows(rows, date, mode));
        return scxxPath;
    }
    // The rows of those files, row 1 first, for a test that writes them elsewhere.
    std::vector<mdtools::DbfRow> HkRows(const std::vector<HkRow>& rows,
                                        const std::string& date = "",
                                        const std::string& mode = "0") const {
        // Row 1: the date in HQJYLB, the upstream-UDP mode in HQZJCJ.
        std::vector<mdtools::DbfRow> all = {
            {"00000", "", "", "", "", "", "", "", Dated(date), "", "", "", "", mode}};
        for (const HkRow& row : rows) all.push_back(row.Values());
        return all;
    }
    std::vector<mdtools::DbfRow> ScxxRows(const std::vector<ScxxRow>& rows,
                                          const std::string& date = "",
                                          const std::string& mode = "0") const {
        std::vector<mdtools::DbfRow> all = {{Dated(date), mode}};
        for (const ScxxRow& row : rows) all.push_back(row.Values());
        return all;
    }
    std::string WriteZqxx(const std::vector<ZqxxRow>& rows, const std::string& date = "") {
        std::vector<mdtools::DbfRow> all = {{"", Dated(date)}};
        for (const ZqxxRow& row : rows) all.push_back(row.Values());
        zqxxPath = Write("SJSZQXX.DBF", "SJSZQXX", mdtools::ZqxxFields(), all);
        return zqxxPath;
    }

    // Calls RealCall until it returns 1 (at most maxCalls times); the results in order.
    std::vector<int> Drain(int maxCalls = 50) {
        std::vector<int> results;
        for (int i = 0; i < maxCalls; ++i) {
            results.push_back(RealCall());
            if (results.back() == 1) break;
        }
        return results;
    }
    // One scan pass of each UDP path, as the scan thread runs them.
    int ScanHk() { return DealSgt().ScanHKHQJLZT(); }
    int ScanScxx() { return DealSgt().ScanScxxForUdp(); }
    // Makes the Hong Kong market's status record that the UDP path of SJSSCXX.DBF reads, as
    // the market-status file would give it.
    void SetMarketOpenFlag(const std::string& openFlag) {
        STStatusRec* status = new STStatusRec();
        CopyText(status->szMarketID, sizeof(status->szMarketID), "XHKG");
        CopyText(status->szOpenFlag, sizeof(status->szOpenFlag), openFlag.c_str());
        std::unique_lock<std::shared_mutex> roll(DealSgt().m_rollLock);
        delete DealSgt().m_pHkMarketStatus;
        DealSgt().m_pHkMarketStatus = status;
    }

    std::vector<mdtest::DataEvent> Stream(int functionNo) const { return rec.Data(0, functionNo); }
    std::vector<mdtest::DataEvent> Udp() const { return rec.Data(2, 620025); }

    std::string hkPath, scxxPath, zqxxPath;

  private:
    std::string Dated(const std::string& date) const { return date.empty() ? Today() : date; }
    std::string Write(const std::string& name, const std::string& key,
                      const std::vector<mdtools::DbfField>& fields,
                      const std::vector<mdtools::DbfRow>& rows) {
        std::string path = dir.File(name);
        std::string error;
        EXPECT_TRUE(mdtools::WriteDbf(path, fields, rows, &error)) << error;
        config.Set("LNKMD", key, path);
        return path;
    }
};

// The pack nested in item 54 of a UDP message.
inline msgbus::Pack UdpPack(const mdtest::DataEvent& event) {
    msgbus::Pack pack;
    const msgbus::Item* item = event.message.Find(54);
    std::string error;
    if (item != nullptr) msgbus::DecodePack(item->bytes.data(), item->bytes.size(), &pack, &error);
    return pack;
}

// Item 53 of a UDP message, or -1.
inline int UdpItem53(const mdtest::DataEvent& event) {
    const msgbus::Item* item = event.message.Find(53);
    return item == nullptr || item->raw ? -1 : item->integer;
}

#endif  // MDLINK_TESTS_STREAMS_FIXTURE_H
