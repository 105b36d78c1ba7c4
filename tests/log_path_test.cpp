// Paths in the log texts: the texts are GBK, a path comes in the encoding of the host's
// locale. On POSIX a path in UTF-8 under a UTF-8 locale is logged as its GBK bytes (so the
// host, reading the texts as GBK, shows it as written); on Windows paths are in the ANSI
// code page already and pass as they are.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "src/os/os.h"
#include "tests/plugin_fixture.h"
#include "tools/common/platform.h"

namespace {

// Sets LC_CTYPE for one test and restores the "C" locale the tests otherwise run in.
class CtypeLocale {
  public:
    explicit CtypeLocale(const char* name) : m_set(setlocale(LC_CTYPE, name) != nullptr) {}
    ~CtypeLocale() { setlocale(LC_CTYPE, "C"); }
    bool Set() const { return m_set; }

  private:
    bool m_set;
};

const char kUtf8Path[] = "/data/深港通/行情/SJSHKHQ.DBF";

// POSIX only: Windows paths do not depend on the C library's locale.
TEST(PathForLogTest, APathIsConvertedFromTheLocalesEncodingToGbk) {
    const std::string utf8 = kUtf8Path;
    const std::string gbk = mdtools::Utf8ToGbk(utf8);
    ASSERT_NE(gbk, utf8);
    struct Case {
        const char* locale;
        std::string path;
        std::string logged;
        const char* why;
    };
    const Case cases[] = {
        {"C.UTF-8", utf8, gbk, "UTF-8 under a UTF-8 locale: its GBK bytes"},
        {"C.UTF-8", "/data/SJSHKHQ.DBF", "/data/SJSHKHQ.DBF", "ASCII: unchanged"},
        {"C.UTF-8", gbk, gbk, "not valid UTF-8 (GBK already): unchanged"},
        {"C.UTF-8", "/data/\xF0\x9F\x98\x80/x", "/data/\xF0\x9F\x98\x80/x",
         "a character GBK lacks: unchanged"},
        {"C", utf8, utf8, "the C locale (no setlocale): unchanged"},
        {"C", gbk, gbk, "the C locale: unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.why);
        CtypeLocale locale(c.locale);
        ASSERT_TRUE(locale.Set());
        EXPECT_EQ(c.logged, mdos::PathForLog(c.path.c_str()));
    }
    EXPECT_EQ("", mdos::PathForLog(nullptr));
}
// On Windows always; on POSIX in the "C" locale that a process has until it sets one.
TEST(PathForLogTest, WithoutALocaleAPathPassesUnchanged) {
    const std::string gbk = mdtools::Utf8ToGbk(kUtf8Path);
    EXPECT_EQ(gbk, mdos::PathForLog(gbk.c_str()));
    EXPECT_EQ(std::string(kUtf8Path), mdos::PathForLog(kUtf8Path));
    EXPECT_EQ("/data/SJSHKHQ.DBF", mdos::PathForLog("/data/SJSHKHQ.DBF"));
    EXPECT_EQ("", mdos::PathForLog(nullptr));
}

class LogPathTest : public PluginTest {};

// POSIX only, as the conversion.
TEST_F(LogPathTest, EveryTextThatNamesAChinesePathShowsItAsWritten) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.Set());
    // A folder with a Chinese name (UTF-8, as the locale writes it): every source is missing
    // there but SJSHKHQ.DBF, which is a folder (it exists and cannot be opened as a file).
    const std::string folder = dir.Path() + "/深港通行情";
    std::filesystem::create_directories(folder + "/SJSHKHQ.DBF");
    const char* const keys[][2] = {{"SJSHKHQ", "SJSHKHQ.DBF"},
                                   {"SJSSCXX", "SJSSCXX.DBF"},
                                   {"SJSZQXX", "SJSZQXX.DBF"},
                                   {"reff04", "hkexreff04_YYYYMMDD.txt"},
                                   {"zxjc", "hkexzxjc_YYYYMMDD.txt"},
                                   {"rate", "imcexchangerate_YYYYMMDD.xml"},
                                   {"imcparams", "imcparams_YYYYMMDD.xml"},
                                   {"imcsecurityparams", "imcsecurityparams_YYYYMMDD.xml"},
                                   {"securityswitch", "securityswitch_YYYYMMDD.xml"}};
    for (const auto& key : keys) config.Set("LNKMD", key[0], folder + "/" + key[1]);
    ASSERT_EQ(0, Init());

    int naming = 0;
    for (const mdtest::LogEvent& log : rec.Logs()) {
        if (log.text.find("深港通行情") == std::string::npos &&
            log.gbk.find(folder) == std::string::npos)
            continue;
        ++naming;
        SCOPED_TRACE(log.text);
        // The GBK text holds the path's GBK bytes, never its UTF-8 bytes.
        EXPECT_NE(std::string::npos, log.gbk.find(mdtools::Utf8ToGbk(folder)));
        EXPECT_EQ(std::string::npos, log.gbk.find(folder));
    }
    // Eight "does not exist" texts, the reader's and the source check's open failures.
    EXPECT_EQ(10, naming);
    EXPECT_EQ(1, rec.CountLogs("[CProcessDBF::Open]打开文件" + folder + "/SJSHKHQ.DBF失败"));
    EXPECT_EQ(1, rec.CountLogs("市场实时状态(sjsscxx.dbf)文件：" + folder +
                               "/SJSSCXX.DBF不存在,请检查!"));
    EXPECT_EQ(1, rec.CountLogs("市场汇率信息(imcexchangerate.xml)文件：" + folder +
                               "/imcexchangerate_" + Today() + ".xml不存在,请检查!"));
}

}  // namespace
