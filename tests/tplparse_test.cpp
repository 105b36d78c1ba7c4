// The template parser on files written here: the shipped template (beside the test
// program) and small templates made for a case.
#include "host/tplparse/tplparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/os/os.h"
#include "tests/support/test_host.h"

namespace {

// The file name is appended as it stands, so this relies on ExecutableDir() returning a path that
// already ends in a separator.
std::string ShippedTemplate() {
    return mdos::ExecutableDir() + "SGTTemplate.xml";
}

// A parser handle and one object on it, freed at the end of the test.
class Parsed {
  public:
    // The object is requested only when the handle exists. A refused template or file therefore
    // leaves both pointers null, and ok() has to look at the object alone to cover both steps.
    Parsed(const std::string& file, const std::string& tpl) {
        m_handle = InitAnalyze(file.c_str(), tpl.c_str());
        if (m_handle != nullptr) m_object = NewAnalyzeObject(m_handle);
    }
    // Either pointer may still be null after a failed start, so each is tested by itself. The
    // object goes first, then the handle it was made from.
    ~Parsed() {
        if (m_object != nullptr) FreeAnalyzeObject(m_object);
        if (m_handle != nullptr) UninitAnalyze(m_handle);
    }
    bool ok() const { return m_object != nullptr; }
    // There is no null check here or in Value() and Type(), so a test must pass ASSERT_TRUE(ok())
    // before it uses any of them.
    IAnalyzeObject* operator->() { return m_object; }
    // The field's value, or "<null>" when the parser has none.
    std::string Value(const char* name) {
        // The result is copied into a std::string before this local buffer goes away. "<null>"
        // keeps a missing value apart from a present one in a plain string comparison.
        char buffer[kAnalyzeValueSize];
        const char* value = m_object->GetFieldValue(name, buffer);
        return value == nullptr ? "<null>" : std::string(value);
    }
    std::string Type() {
        const char* type = m_object->RecordType();
        return type == nullptr ? "<null>" : type;
    }

  private:
    void* m_handle = nullptr;
    IAnalyzeObject* m_object = nullptr;
};

class TplParseTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so every test has its own TempDir object and
    // can reuse names such as a.txt. The fixture outlives the test body, hence also the Parsed
    // locals that read from the directory.
    mdtest::TempDir dir;
};

// The 17 fields after "R0401|", in the template's order.
std::string Reff(const std::string& id, const std::string& symbol, const std::string& rest = "") {
    // Reff("00001", "A") gives "R0401|00001|ISIN-00001|A|EN-00001". The rest argument must bring
    // its own separator: "|x" adds a fifth field, which the template calls SecurityDesc. A bare
    // "|" inside symbol shifts the later fields by one.
    return "R0401|" + id + "|ISIN-" + id + "|" + symbol + "|EN-" + id + rest;
}

TEST_F(TplParseTest, SplitsAtSeparatorsButNotAtTrailBytes) {
    // 亅 is 0x81 0x7C and 乗 0x81 0x5C in GBK: their second bytes are "|" and "\".
    const std::string bar = "\x81\x7C";
    const std::string backslash = "\x81\x5C";
    std::string file = dir.Write("a.txt", Reff("00001", "A" + bar + "B") + "\n" +
                                              Reff("00002", backslash + "|x") + "\n" +
                                              // 0x7F is no trail byte: the lead stays alone.
                                              Reff("00003", "\x81\x7F") + "\n" +
                                              // Nor is the end of the line.
                                              "R0401|00004|I|\x81\n");
    Parsed p(file, ShippedTemplate());
    ASSERT_TRUE(p.ok());
    // A split on the raw byte 0x7C would end Symbol at "A\x81" and make "B" the next field.
    EXPECT_EQ(p.Value("Symbol"), "A" + bar + "B");
    EXPECT_EQ(p.Value("SymbolEn"), "EN-00001");
    ASSERT_EQ(p->MoveNext(), 0);
    EXPECT_EQ(p.Value("Symbol"), backslash);
    // The "|" directly after the trail byte 0x5C does separate, so "x" takes the SymbolEn place
    // and "EN-00002" moves one field on.
    EXPECT_EQ(p.Value("SymbolEn"), "x");
    ASSERT_EQ(p->MoveNext(), 0);
    EXPECT_EQ(p.Value("Symbol"), "\x81\x7F");
    EXPECT_EQ(p.Value("SymbolEn"), "EN-00003");
    ASSERT_EQ(p->MoveNext(), 0);
    // The lead byte must not swallow the newline as its partner, or the value would run past the
    // end of its line.
    EXPECT_EQ(p.Value("Symbol"), "\x81");
    EXPECT_EQ(p.Value("SymbolEn"), "<null>");

    // The same holds for a separator that is a trail byte's value itself.
    std::string tpl = dir.Write("t.xml",
                                "<SGTTemplate><Record type=\"X\" separator=\"\\\">"
                                "<Field name=\"a\"/><Field name=\"b\"/></Record></SGTTemplate>");
    // The bytes are X, 5C, 81 5C, 5C, 2. The first and last 5C separate, while the middle one
    // belongs to the character, which leaves two fields.
    std::string other = dir.Write("b.txt", "X\\" + backslash + "\\2\r\n");
    Parsed q(other, tpl);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q.Value("a"), backslash);
    EXPECT_EQ(q.Value("b"), "2");
}

TEST_F(TplParseTest, CrLfLinesAndEmptyLines) {
    std::string file = dir.Write(
        "a.txt", Reff("00001", "A", "|x") + "\r\n\r\n\n" + Reff("00002", "B", "|y") + "\r\n");
    Parsed p(file, ShippedTemplate());
    ASSERT_TRUE(p.ok());
    // Of the four line endings, two close blank lines, and those are not counted as records.
    EXPECT_EQ(p->RecordCount(), 2);
    // The last field on a CRLF line is where a carriage return left behind would show, as "x\r".
    EXPECT_EQ(p.Value("SecurityDesc"), "x");
    ASSERT_EQ(p->MoveNext(), 0);
    EXPECT_EQ(p.Value("SecurityDesc"), "y");
    // Stepping off the last record still succeeds and leaves the object at its end. Only a further
    // move returns -1.
    EXPECT_EQ(p->MoveNext(), 0);
    EXPECT_TRUE(p->IsEnd());
}

TEST_F(TplParseTest, EmptyAndMissingFieldsHaveNoValue) {
    std::string file = dir.Write("a.txt", "R0401|00001||  |\nR0401\n");
    Parsed p(file, ShippedTemplate());
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.Value("SecurityID"), "00001");
    EXPECT_EQ(p.Value("ISIN"), "<null>");      // empty between separators
    EXPECT_EQ(p.Value("Symbol"), "  ");        // blanks are a value; the caller cuts them
    EXPECT_EQ(p.Value("SymbolEn"), "<null>");  // empty at the end of the line
    EXPECT_EQ(p.Value("Text"), "<null>");      // beyond the end of the line
    EXPECT_EQ(p.Value("NoSuchField"), "<null>");
    EXPECT_EQ(p.Value("zxjc1"), "<null>");  // a field of another record type
    ASSERT_EQ(p->MoveNext(), 0);
    EXPECT_EQ(p.Type(), "R0401");
    EXPECT_EQ(p.Value("SecurityID"), "<null>");
}

TEST_F(TplParseTest, AtEndOnlyAfterTheLastRecord) {
    // TRAILER has no newline after it and must still count as a record.
    std::string file = dir.Write("a.txt", "HEADER|20240105\n" + Reff("00001", "A") + "\nTRAILER");
    Parsed p(file, ShippedTemplate());
    ASSERT_TRUE(p.ok());
    // Counting as a publisher does gives the number of records.
    std::vector<std::string> types;
    p->MoveFirst();
    while (!p->IsEnd()) {
        types.push_back(p.Type());
        EXPECT_EQ(p->CurrentRecord(), static_cast<int>(types.size()));
        // The normal way out is IsEnd(), since the move past TRAILER returns 0. The break keeps a
        // failing move from looping forever.
        if (p->MoveNext() != 0) break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"HEADER", "R0401", "TRAILER"}));
    EXPECT_EQ(p->RecordCount(), 3);
    EXPECT_TRUE(p->IsEnd());
    EXPECT_EQ(p->MoveNext(), -1);
    EXPECT_EQ(p.Type(), "<null>");
    EXPECT_EQ(p.Value("SecurityID"), "<null>");
    // Record numbers start at 1, so 0 is free to mean that there is no current record.
    EXPECT_EQ(p->CurrentRecord(), 0);
    // Reaching the end is not final: MoveFirst() makes the same object usable again.
    p->MoveFirst();
    EXPECT_FALSE(p->IsEnd());
    EXPECT_EQ(p.Type(), "HEADER");
    EXPECT_EQ(p.Value("SecurityID"), "<null>");  // an undeclared type has no named fields

    // A file with nothing but blank lines is valid input. It yields an object that is at its end
    // from the start.
    Parsed empty(dir.Write("e.txt", "\r\n\n"), ShippedTemplate());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->IsEnd());
    EXPECT_EQ(empty->RecordCount(), 0);
    EXPECT_EQ(empty->MoveNext(), -1);
}

TEST_F(TplParseTest, RepeatedGroupFollowsItsCount) {
    std::string file = dir.Write("a.txt",
                                 "R0403|1|01|0.01|0.25|0.01|2|0.5|0.001|1000|0.01|9|9\n"
                                 "R0403|1|02|0.01|0.25|0.01|3|0.5|0.001\n"
                                 "R0403|1|03|0.01|0.25|0.01|x|0.5|0.001\n");
    Parsed p(file, ShippedTemplate());
    ASSERT_TRUE(p.ok());
    // The sixth field holds the count, and pairs of a and b follow it. With a count of 2, fields 7
    // and 8 are a1 and b1, and 9 and 10 are a2 and b2. The trailing "9|9" would be the third pair.
    EXPECT_EQ(p.Value("zxjc6"), "2");
    EXPECT_EQ(p.Value("zxjc7a1"), "0.5");
    EXPECT_EQ(p.Value("zxjc7b1"), "0.001");
    EXPECT_EQ(p.Value("zxjc7a2"), "1000");
    EXPECT_EQ(p.Value("zxjc7b2"), "0.01");
    EXPECT_EQ(p.Value("zxjc7a3"), "<null>");  // beyond the count, though the line goes on
    // The repetition number is part of the name. It starts at 1 and takes no leading zero, and the
    // bare name without a number finds nothing.
    EXPECT_EQ(p.Value("zxjc7a0"), "<null>");
    EXPECT_EQ(p.Value("zxjc7a01"), "<null>");
    EXPECT_EQ(p.Value("zxjc7a"), "<null>");
    ASSERT_EQ(p->MoveNext(), 0);
    EXPECT_EQ(p.Value("zxjc7a1"), "0.5");
    EXPECT_EQ(p.Value("zxjc7a2"), "<null>");  // counted but missing from the line
    ASSERT_EQ(p->MoveNext(), 0);
    EXPECT_EQ(p.Value("zxjc7a1"), "<null>");  // a count that is no number repeats nothing
}

TEST_F(TplParseTest, LongValueIsCutBeforeACharacterThatDoesNotFit) {
    // 98 ASCII bytes and then a two-byte character: only 99 bytes fit with the NUL.
    std::string symbol = std::string(98, 'a') + "\xCC\xDA" + "tail";
    Parsed p(dir.Write("a.txt", Reff("00001", symbol)), ShippedTemplate());
    ASSERT_TRUE(p.ok());
    // A cut by byte count alone would return 99 bytes ending in a lone 0xCC. The whole character
    // is dropped instead, and nothing after it is pulled forward.
    EXPECT_EQ(p.Value("Symbol"), std::string(98, 'a'));
}

TEST_F(TplParseTest, ObjectsWalkIndependentlyAndOutliveTheHandle) {
    std::string file = dir.Write("a.txt", Reff("00001", "A") + "\n" + Reff("00002", "B") + "\n");
    void* handle = InitAnalyze(file.c_str(), ShippedTemplate().c_str());
    ASSERT_NE(handle, nullptr);
    IAnalyzeObject* first = NewAnalyzeObject(handle);
    IAnalyzeObject* second = NewAnalyzeObject(handle);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The handle is released before the objects are used, so they must keep the parsed data alive
    // by themselves.
    UninitAnalyze(handle);
    EXPECT_EQ(first->MoveNext(), 0);
    char buffer[kAnalyzeValueSize];
    // Both calls write to the same buffer, so each result is compared before the next call. Only
    // the first object has moved, and the second must still stand on record one.
    EXPECT_STREQ(first->GetFieldValue("SecurityID", buffer), "00002");
    EXPECT_STREQ(second->GetFieldValue("SecurityID", buffer), "00001");
    FreeAnalyzeObject(first);
    FreeAnalyzeObject(second);
    EXPECT_EQ(NewAnalyzeObject(nullptr), nullptr);
    // Null is accepted by both release functions. These two calls pass simply by returning.
    UninitAnalyze(nullptr);
    FreeAnalyzeObject(nullptr);
}

TEST_F(TplParseTest, UnparseableTemplateGivesNoHandle) {
    // Besides broken XML, the list holds well-formed templates that must be refused as a whole: a
    // wrong root, no records, missing or repeated names, unknown elements or attributes, a
    // separator of two characters, a type containing "|", a group whose count names no field, an
    // empty group, and a field placed after a group.
    const char* const kTemplates[] = {
        "",
        "not xml",
        "<SGTTemplate><Record type=\"R0401\"><Field name=\"a\"/></Record>",  // unclosed
        "<Other><Record type=\"R0401\"><Field name=\"a\"/></Record></Other>",
        "<SGTTemplate/>",
        "<SGTTemplate><Record><Field name=\"a\"/></Record></SGTTemplate>",
        "<SGTTemplate><Record type=\"R0401\"><Field/></Record></SGTTemplate>",
        "<SGTTemplate><Record type=\"R0401\"><Field name=\"a\"/><Field name=\"a\"/>"
        "</Record></SGTTemplate>",
        "<SGTTemplate><Record type=\"R0401\"/><Record type=\"R0401\"/></SGTTemplate>",
        "<SGTTemplate><Record type=\"R0401\"><Column name=\"a\"/></Record></SGTTemplate>",
        "<SGTTemplate><Record type=\"R0401\" width=\"3\"/></SGTTemplate>",
        "<SGTTemplate separator=\"||\"><Record type=\"R0401\"/></SGTTemplate>",
        "<SGTTemplate><Record type=\"R0401\" separator=\"a\"/></SGTTemplate>",
        "<SGTTemplate><Record type=\"R|1\"/></SGTTemplate>",
        "<SGTTemplate><Record type=\"R1\"><Group count=\"n\"><Field name=\"a\"/></Group>"
        "</Record></SGTTemplate>",
        "<SGTTemplate><Record type=\"R1\"><Field name=\"n\"/><Group count=\"n\"/>"
        "</Record></SGTTemplate>",
        "<SGTTemplate><Record type=\"R1\"><Field name=\"n\"/><Group count=\"n\">"
        "<Field name=\"a\"/><Field name=\"ab\"/></Group></Record></SGTTemplate>",
        "<SGTTemplate><Record type=\"R1\"><Field name=\"n\"/><Group count=\"n\">"
        "<Field name=\"a\"/></Group><Field name=\"b\"/></Record></SGTTemplate>",
    };
    std::string file = dir.Write("a.txt", Reff("00001", "A") + "\n");
    for (const char* text : kTemplates) {
        // The same path is overwritten on each round, so InitAnalyze has to read the template
        // afresh every time.
        std::string tpl = dir.Write("t.xml", text);
        void* handle = InitAnalyze(file.c_str(), tpl.c_str());
        EXPECT_EQ(handle, nullptr) << text;
        // EXPECT_EQ does not stop the test, so a handle returned against expectation is still
        // released here. The expected null is harmless.
        UninitAnalyze(handle);
    }
    EXPECT_EQ(InitAnalyze(file.c_str(), dir.File("none.xml").c_str()), nullptr);
    // A directory exists as a path but cannot be read as a template.
    EXPECT_EQ(InitAnalyze(file.c_str(), dir.Path().c_str()), nullptr);
    EXPECT_EQ(InitAnalyze(file.c_str(), nullptr), nullptr);
}

TEST_F(TplParseTest, UnreadableFileGivesNoHandle) {
    std::string tpl = ShippedTemplate();
    EXPECT_EQ(InitAnalyze(dir.File("none.txt").c_str(), tpl.c_str()), nullptr);
    EXPECT_EQ(InitAnalyze(dir.Path().c_str(), tpl.c_str()), nullptr);
    EXPECT_EQ(InitAnalyze(nullptr, tpl.c_str()), nullptr);
    // With the six bytes of "R0401|" this line is 65542 bytes long, over the limit of 65536. One
    // such line makes the whole file fail.
    std::string longLine = dir.Write("long.txt", "R0401|" + std::string(64 * 1024, 'x') + "\n");
    EXPECT_EQ(InitAnalyze(longLine.c_str(), tpl.c_str()), nullptr);
    // The longest line allowed still parses.
    std::string limit = dir.Write("limit.txt", "R0401|" + std::string(64 * 1024 - 6, 'x') + "\r\n");
    void* handle = InitAnalyze(limit.c_str(), tpl.c_str());
    EXPECT_NE(handle, nullptr);
    UninitAnalyze(handle);
}

}  // namespace
