// The messages guide (docs/messages.md) against the texts the plug-in's sources can log.
//
// Which literals are log texts. Every file under src/ is read as C++ tokens: comments,
// character literals, #include lines and the arguments of static_assert are left out.
// A string literal (each one on its own, also where two stand side by side) is a piece of a
// log text when it is not empty and
//   - it stands in the arguments of a LOGMSG(...) or DBF_REPORT(...) call, or
//   - it holds a character outside ASCII (the Chinese texts and their pieces, which the
//     texts tables, STLogText values and parameters carry to the log), or
//   - it begins with "[" (the name of the reporting operation), or
//   - it holds a blank and an ASCII letter (the English texts, wherever they travel);
// except the few such literals that are no log text, listed in kNotLogged below.
//
// What the guide must hold. Each row of the guide's tables is a text, its placeholders
// («path») standing for the values. Every fixed piece of a row must be made of pieces from
// the sources, one after the other (a guide row the sources cannot build fails), and every
// piece from the sources must take part in building a row (a text missing from the guide
// fails). The levels are the plug-in's; every row says what the message means and what to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/messages_guide.h"
#include "tools/common/platform.h"

namespace {

namespace fs = std::filesystem;

// Literals of src/ that the rule above takes for log texts but that are none: the name and
// the descriptions of the files that GetNewProperty reports.
const char* const kNotLogged[] = {"深港通",       "港股产品",    "最小价差", "市场汇率",
                                  "市场状态",     "互联标的",    "业务开关", "港股实时行情",
                                  "市场实时状态", "证券实时状态"};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct SourceLiteral {
    std::string text;
    bool inLogCall = false;
};

// The string literals of one C++ file, as the rule above reads it (escapes kept as written;
// the log texts hold none).
std::vector<SourceLiteral> Literals(const std::string& code) {
    std::vector<SourceLiteral> literals;
    int depth = 0;       // parentheses open
    int logDepth = -1;   // depth at which a log call's arguments end; -1 outside one
    int skipDepth = -1;  // the same for static_assert
    std::string word, lastWord;
    bool lineStart = true;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty()) lastWord = word;
            word.clear();
            if (c == '\n') lineStart = true;
            continue;
        }
        if (lineStart && code.compare(i, 8, "#include") == 0) {
            while (i < code.size() && code[i] != '\n') ++i;
            --i;
            continue;
        }
        lineStart = false;
        if (code.compare(i, 2, "//") == 0) {
            while (i < code.size() && code[i] != '\n') ++i;
            --i;
            continue;
        }
        if (code.compare(i, 2, "/*") == 0) {
            i = code.find("*/", i + 2) + 1;
            continue;
        }
        if (IsIdentifierChar(c)) {
            word += c;
            continue;
        }
        if (!word.empty()) lastWord = word;
        word.clear();
        if (c == '\'' || c == '"') {
            size_t end = i + 1;
            while (code[end] != c) end += code[end] == '\\' ? 2 : 1;
            if (c == '"' && skipDepth < 0)
                literals.push_back({code.substr(i + 1, end - i - 1), logDepth >= 0});
            i = end;
        } else if (c == '(') {
            if (lastWord == "LOGMSG" || lastWord == "DBF_REPORT") logDepth = depth;
            if (lastWord == "static_assert") skipDepth = depth;
            ++depth;
        } else if (c == ')') {
            --depth;
            if (depth == logDepth) logDepth = -1;
            if (depth == skipDepth) skipDepth = -1;
        }
        lastWord.clear();
    }
    return literals;
}

bool IsLogPiece(const SourceLiteral& literal) {
    const std::string& t = literal.text;
    if (t.empty()) return false;
    for (const char* excluded : kNotLogged)
        if (t == excluded) return false;
    if (literal.inLogCall || t[0] == '[') return true;
    bool blank = false, letter = false;
    for (unsigned char c : t) {
        if (c >= 0x80) return true;
        blank = blank || c == ' ';
        letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return blank && letter;
}

// Every log piece of src/, with the files it is found in.
std::map<std::string, std::set<std::string>> SourcePieces() {
    std::map<std::string, std::set<std::string>> pieces;
    const fs::path src = fs::path(MDLINK_SOURCE_DIR) / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        for (const SourceLiteral& literal : Literals(ReadFile(entry.path())))
            if (IsLogPiece(literal))
                pieces[literal.text].insert(fs::relative(entry.path(), src).generic_string());
    }
    return pieces;
}

// For one fixed piece of a guide row: reach[i] is true when piece[0, i) is a run of source
// pieces, back[i] when piece[i, end) is.
struct Coverage {
    std::vector<bool> reach, back;
};

Coverage Cover(const std::string& piece, const std::map<std::string, std::set<std::string>>& all) {
    Coverage c{std::vector<bool>(piece.size() + 1), std::vector<bool>(piece.size() + 1)};
    c.reach[0] = true;
    for (size_t i = 0; i < piece.size(); ++i) {
        if (!c.reach[i]) continue;
        for (const auto& p : all)
            if (piece.compare(i, p.first.size(), p.first) == 0) c.reach[i + p.first.size()] = true;
    }
    c.back[piece.size()] = true;
    for (size_t i = piece.size(); i-- > 0;) {
        for (const auto& p : all)
            if (piece.compare(i, p.first.size(), p.first) == 0 && c.back[i + p.first.size()])
                c.back[i] = true;
    }
    return c;
}

std::vector<mdtools::GuideMessage> Guide() {
    std::vector<mdtools::GuideMessage> messages;
    std::string error;
    const std::string guide = ReadFile(fs::path(MDLINK_SOURCE_DIR) / "docs" / "messages.md");
    EXPECT_TRUE(mdtools::ParseMessagesGuide(guide, &messages, &error)) << error;
    return messages;
}

TEST(MessagesGuideTest, TheRuleFindsTheLogTextsOfEveryKind) {
    // One piece of each way a text reaches the log: a LOGMSG argument, a DBF_REPORT
    // argument, a texts table, an STLogText value, a parameter, an English text passed on.
    const auto pieces = SourcePieces();
    for (const char* expected :
         {"参数为空!", "[CProcessDBF::ReadRecord]malloc() fail", "SJSHKHQ.dbf配置为空!",
          "]失败,请检查dbf文件是否正常!", "格式化深港通快照行情文件: ",
          " seconds,trans hkhq udp successfully number:", "!", "pFileName is NULL"})
        EXPECT_EQ(1u, pieces.count(expected)) << expected;
    // Field names, format strings, include paths and static_assert texts are not logged.
    for (const char* unexpected : {"HQZQDM", "S,%s,%s,%s,%s,%s,%s,", "../common/log.h",
                                   "dBASE header is 32 bytes", "深港通", "mdlink.dll"})
        EXPECT_EQ(0u, pieces.count(unexpected)) << unexpected;
}

TEST(MessagesGuideTest, EveryRowIsATextTheSourcesBuild) {
    const auto pieces = SourcePieces();
    for (const mdtools::GuideMessage& message : Guide()) {
        for (const std::string& piece : message.pieces) {
            if (piece.empty()) continue;
            EXPECT_TRUE(Cover(piece, pieces).reach[piece.size()])
                << "docs/messages.md:" << message.line << ": \"" << piece
                << "\" is not built of texts the sources log";
        }
    }
}

TEST(MessagesGuideTest, EveryTextTheSourcesLogIsInTheGuide) {
    const auto pieces = SourcePieces();
    std::vector<std::string> fixed;
    for (const mdtools::GuideMessage& message : Guide())
        for (const std::string& piece : message.pieces) fixed.push_back(piece);
    std::vector<Coverage> coverage;
    for (const std::string& piece : fixed) coverage.push_back(Cover(piece, pieces));
    for (const auto& p : pieces) {
        bool used = false;
        for (size_t k = 0; k < fixed.size() && !used; ++k) {
            const std::string& piece = fixed[k];
            for (size_t at = piece.find(p.first); at != std::string::npos && !used;
                 at = piece.find(p.first, at + 1))
                used = coverage[k].reach[at] && coverage[k].back[at + p.first.size()];
        }
        std::string files;
        for (const std::string& file : p.second) files += " " + file;
        EXPECT_TRUE(used) << "\"" << p.first << "\" (src/:" << files
                          << ") is in no text of docs/messages.md";
    }
}

TEST(MessagesGuideTest, EveryRowHasALevelAnOperationAMeaningAndAnAction) {
    const std::set<std::string> levels = {"0", "1", "2", "4", "8", "16", "31", "reply"};
    const auto messages = Guide();
    EXPECT_GT(messages.size(), 100u);
    std::set<std::string> texts;
    for (const mdtools::GuideMessage& message : messages) {
        const std::string where = "docs/messages.md:" + std::to_string(message.line);
        // A text that two operations send at different levels lists both: "1 / 4".
        std::istringstream each(message.level);
        for (std::string level; std::getline(each, level, '/');) {
            level.erase(0, level.find_first_not_of(' '));
            level.erase(level.find_last_not_of(' ') + 1);
            EXPECT_EQ(1u, levels.count(level)) << where << ": level " << message.level;
        }
        EXPECT_FALSE(message.operation.empty()) << where;
        EXPECT_FALSE(message.when.empty()) << where;
        EXPECT_FALSE(message.meaning.empty()) << where;
        EXPECT_FALSE(message.action.empty()) << where;
        EXPECT_TRUE(texts.insert(message.text).second) << where << ": listed twice";
    }
}

TEST(MessagesGuideTest, AGuideTextMatchesTheLogTextWithItsValues) {
    mdtools::GuideMessage message;
    std::string error;
    std::vector<mdtools::GuideMessage> parsed;
    ASSERT_TRUE(mdtools::ParseMessagesGuide(
        "| `[A] 打开[«path»]失败!` | 8 | op | when | meaning | action |\n"
        "| `[A] 打开[«path»]失败! «code»` | 8 | op | when | longer | action |\n",
        &parsed, &error))
        << error;
    ASSERT_EQ(2u, parsed.size());
    EXPECT_EQ((std::vector<std::string>{"[A] 打开[", "]失败!"}), parsed[0].pieces);
    EXPECT_TRUE(mdtools::MatchesGuideMessage(parsed[0], "[A] 打开[/d/x]失败!"));
    EXPECT_TRUE(mdtools::MatchesGuideMessage(parsed[0], "[A] 打开[]失败!"));
    EXPECT_FALSE(mdtools::MatchesGuideMessage(parsed[0], "[A] 打开[/d/x]失败!!"));
    EXPECT_FALSE(mdtools::MatchesGuideMessage(parsed[0], "x[A] 打开[/d/x]失败!"));
    const mdtools::GuideMessage* found = mdtools::FindGuideMessage(parsed, "[A] 打开[p]失败! 5");
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("longer", found->meaning);
    EXPECT_EQ(nullptr, mdtools::FindGuideMessage(parsed, "[B] 打开[p]失败!"));
    EXPECT_FALSE(mdtools::ParseMessagesGuide("| `a«b` | 8 | o | w | m | a |\n", &parsed, &error));
    EXPECT_FALSE(mdtools::ParseMessagesGuide("| `a` | 8 | o |\n", &parsed, &error));
    parsed.clear();
    ASSERT_TRUE(
        mdtools::ParseMessagesGuide("| `a<1\\|\\|b` | 8 | o | w | m | a |\n", &parsed, &error));
    EXPECT_EQ("a<1||b", parsed[0].text);
}

TEST(MessagesGuideTest, EveryRowStandsOnItsOwn) {
    // mdhost explain shows one row alone: a cell that points at the row above says nothing.
    for (const mdtools::GuideMessage& message : Guide()) {
        for (const std::string* cell :
             {&message.when, &message.meaning, &message.action, &message.operation}) {
            std::string lower = *cell;
            for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(std::string::npos, lower.find("as above"))
                << "docs/messages.md:" << message.line << ": " << *cell;
        }
    }
}

TEST(MessagesGuideTest, ALineCopiedFromAHostLogFindsItsRow) {
    const auto guide = Guide();
    struct Case {
        std::string line;      // as copied from a log (UTF-8 here; `gbk` converts it)
        bool gbk;              // the log kept the plug-in's GBK bytes
        const char* expected;  // the guide's text of the row, "" for none
        const char* text;      // the plug-in's text found in the line
    };
    const std::string rootEmpty = "[CDealSGT::LoadRateFile] 互联汇率信息文件RootElement为空！";
    const std::string missing =
        "港股实时行情(sjshkhq.dbf)文件：/data/行情/SJSHKHQ.DBF不存在,请检查!";
    const Case cases[] = {
        // The plug-in's own text, bare, in UTF-8 and in GBK.
        {rootEmpty, false, "[CDealSGT::LoadRateFile] 互联汇率信息文件RootElement为空！",
         "[CDealSGT::LoadRateFile] 互联汇率信息文件RootElement为空！"},
        {rootEmpty, true, "[CDealSGT::LoadRateFile] 互联汇率信息文件RootElement为空！",
         "[CDealSGT::LoadRateFile] 互联汇率信息文件RootElement为空！"},
        // With the prefix, a host's time stamp, level and thread, a CR at the end.
        {"2026-12-25 09:15:02.118 [8] <4711> mdlink.dll..." + missing + "\r", true,
         "港股实时行情(sjshkhq.dbf)文件：«path»不存在,请检查!", missing.c_str()},
        {"[ERROR] 09:15:02 mdlink.dll...[CDealSgt::GetLastPriceFromHKhq] "
         "SJSHKHQ.dbf初始化失败，请检查!  ",
         false, "[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败，请检查!",
         "[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败，请检查!"},
        // mdhost's own readable line.
        {"log  0  mdlink.dll...trans hkhq price successfully!!!", false,
         "trans hkhq price successfully!!!", "trans hkhq price successfully!!!"},
        // No prefix, but noise in front: the message is found where it begins.
        {"12-25 09:15:02 W " + missing, true, "港股实时行情(sjshkhq.dbf)文件：«path»不存在,请检查!",
         missing.c_str()},
        {"09:15:02.5 [CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 0", false,
         "[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : «code»",
         "[CProcessDBF::ReadHead] ReadHead fail! GetLastError is : 0"},
        // A text with values: the longest fixed text wins over a shorter row it also fits.
        {"mdlink.dll...[CDealSgt::ReportSCXXUpdatedRec] 读取文件头失败，返回码: -2", false,
         "[CDealSgt::ReportSCXXUpdatedRec] 读取文件头失败，返回码: «code»",
         "[CDealSgt::ReportSCXXUpdatedRec] 读取文件头失败，返回码: -2"},
        {"mdlink.dll...证券实时状态(sjszqxx.dbf)行情日期:不是当天日期:20261225,请检查!", true,
         "证券实时状态(sjszqxx.dbf)行情日期:«date»不是当天日期:«today»,请检查!",
         "证券实时状态(sjszqxx.dbf)行情日期:不是当天日期:20261225,请检查!"},
        // Cut short when copied: the one text it begins; too short or the start of two texts
        // finds none.
        {"09:15 mdlink.dll...[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败", true,
         "[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败，请检查!",
         "[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf初始化失败"},
        {"[8] [CDealSGT::LoadSwitchFile] 证券业务开关信息文件Root", false,
         "[CDealSGT::LoadSwitchFile] 证券业务开关信息文件RootElement为空!",
         "[CDealSGT::LoadSwitchFile] 证券业务开关信息文件Root"},
        {"mdlink.dll...[CDealSgt::GetLastPriceFromHKhq] SJSHKHQ.dbf", false, "", ""},
        {"mdlink.dll...trans hk", false, "", ""},
        // Not the plug-in's.
        {"2026-12-25 09:15:02 otherplugin.dll...连接失败", true, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        const std::string line = c.gbk ? mdtools::Utf8ToGbk(c.line) : c.line;
        SCOPED_TRACE(c.line);
        std::string text;
        const mdtools::GuideMessage* found = mdtools::FindGuideMessageInLine(guide, line, &text);
        if (c.expected[0] == '\0') {
            EXPECT_EQ(nullptr, found);
            continue;
        }
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(c.expected, found->text);
        EXPECT_EQ(c.text, text);
    }
    EXPECT_TRUE(mdtools::IsUtf8("a\xC2\xAB"));
    EXPECT_FALSE(mdtools::IsUtf8(mdtools::Utf8ToGbk("港币")));
    EXPECT_FALSE(mdtools::IsUtf8("\xE6\xB8"));
}

}  // namespace
