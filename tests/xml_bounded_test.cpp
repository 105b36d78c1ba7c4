// The bounded XML loading, tested directly: the faults it guards against live in the parser,
// and a refusal is clearer to see here than behind a loader's message.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "src/common/xml_load.h"
#include "src/os/os.h"
#include "tests/gbk_texts.h"
#include "tests/support/test_host.h"
#include "tests/support/test_os.h"

namespace {

// Checks the nesting walk, the bounded parse, the choice of encoding and the bounded file reading,
// for the most part against TinyXML itself. Texts come from hand-written shapes, from runs of GBK
// characters and from seeded random mixes of tokens. The tests compare the number XmlNestingDepth
// gives with the depth DocumentDepth measures in a parsed tree, and the printed trees of two
// parses. A walk that counted less than the parser nests would let too deep a text through, so
// that direction must hold even where the parser reports an error. The file tests inject read
// faults, which must be reset after each test.
std::string Nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
}

// The deepest element nesting of a parsed document, walked without recursion.
int DocumentDepth(const TiXmlNode* document) {
    int deepest = 0;
    // Each entry pairs a node still to visit with the number of elements from the document down to
    // it. The list takes the place of the call stack, so measuring a deep tree cannot itself run
    // out of stack.
    std::vector<std::pair<const TiXmlNode*, int>> pending = {{document, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest) deepest = depth;
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
             child = child->NextSibling()) {
            // Only an element adds a level; a text, comment or declaration keeps the depth of its
            // parent. A root holding one empty element and a text gives 1 for the root, 2 for the
            // element and 1 for the text, so the result is 2.
            pending.emplace_back(child, depth + (child->ToElement() != nullptr ? 1 : 0));
        }
    }
    return deepest;
}

// Passes the bytes with their count and not as a C string, so a case with a NUL in the middle
// arrives whole. No padding is added here, unlike where the tests call the parser directly.
bool Parse(const std::string& text, TiXmlDocument* doc) {
    return ParseXmlBounded(doc, text.data(), text.size());
}

// Each shape hides 10,000 nested elements from a scan that reads the text byte by byte
// but not from the parser, which would overflow its stack on them.
TEST(XmlBoundedTest, RefusesTextsThatWouldCrashOrMisleadTheParser) {
    // 10,000 start tags of three bytes and then 10,000 end tags of four, 70,000 bytes in all. Most
    // rows put a prefix before it that could make a scan believe the tags are inside a comment, a
    // quoted value or a character.
    const std::string deep = Nested(10000);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"ends inside a multibyte character", std::string("<?xml version=\"1.0\"?><a>x\xE1")},
        {"10,000 nested elements", deep},
        {"processing instruction before", "<?x>" + deep},
        {"hex entity hiding a comment", "<r>&#x<!--x1;" + deep + "-->"},
        {"decimal entity hiding a comment", "<r>&#<!--#1;" + deep + "-->"},
        {"multibyte character covering a comment's '<'", "<r>\xE1<!--" + deep + "-->"},
        {"multibyte character covering a quote", "<r b=\"\xE1\"><c d=\" x='1'>" + deep + "\""},
        {"declaration value past its '>'", "<?xml foo=\"a version=\"b> <!-- c\" ?>" + deep + "-->"},
        {"attribute value holding '>'", "<r a=\"> <!-- \">" + deep + "-->"},
        {"unknown markup holding quotes", "<1 \"> " + deep + "\""},
        {"multibyte character spanning a NUL", std::string("<r>\xE1\0<", 6) + deep},
        {"quotes of one kind inside the other", "<r a='\"' b=\"'>\">" + deep + "\"'"},
        {"hex entity whose digits start at a later 'x'", "<r>&#x<!--x1;" + deep + "-->"},
        {"byte-order mark before an element's name",
         [] {
             std::string text;
             // The literal is split after the byte-order mark because the 'a' that follows is a
             // hexadecimal digit and would otherwise be read as part of the last escape. End tags
             // are not needed, as the open elements alone make the depth.
             for (int i = 0; i < 10000; ++i)
                 text +=
                     "<\xEF\xBB\xBF"
                     "a>";
             return text;
         }()},
        {"declaration in capitals, its value holding a comment",
         "<?XML VERSION=\"> <!--\" ?>" + deep + "-->"},
        {"unquoted attribute value", "<r a=x>" + deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int depth = XmlNestingDepth(c.text.data(), c.text.size());
        // Two answers count as a refusal: a negative depth, where the walk gives no count for the
        // text, and a depth past the bound. Which of them a shape gets is left open, so the walk
        // may change its way of refusing without breaking this test.
        EXPECT_TRUE(depth < 0 || depth > kXmlMaxDepth) << depth;
        TiXmlDocument doc;
        EXPECT_FALSE(Parse(c.text, &doc));
        // A refusal must not leave a partial tree behind that a caller could take for data.
        EXPECT_EQ(nullptr, doc.FirstChild());
    }
    // The walk gives up as soon as the bound is passed, with no more open names than that.
    EXPECT_EQ(kXmlMaxDepth + 1, XmlNestingDepth(deep.data(), deep.size()));
    // With a bound of 3 the answer is 4, the first number past it, and not 10,000. The third
    // argument is a bound here, while the GBK tests pass an encoding in that place.
    EXPECT_EQ(4, XmlNestingDepth(deep.data(), deep.size(), 3));
}

// The tree TinyXML builds, printed: two documents print alike only when they hold the same
// nodes with the same values.
std::string Printed(const TiXmlDocument& doc) {
    // The printer collects the text while the document walks its nodes through it. The result is a
    // std::string, so the text is copied before the printer that holds it goes out of scope.
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

// Markup that TinyXML reads soundly, in the places documents carry it. Each one must pass the
// bound untouched: the same tree as TinyXML's own parse, and the walk's depth equal to the
// parser's.
TEST(XmlBoundedTest, AcceptsWellFormedMarkupTheParserReads) {
    // The '>' inside the note value must not end the start tag. Counted properly this is three
    // levels: markets, market and MarketID.
    const std::string markets =
        "<markets note=\"a>b\"><market><MarketID>XHKG</MarketID></market></markets>";
    // The rows put quotes, angle brackets and whole tags where they are data: in values, comments,
    // CDATA sections, processing instructions and document types. A walk that took one of them for
    // markup would give another depth than the parser.
    const std::string cases[] = {
        markets,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + markets,
        "<r a=\"it's\" b='say \"x\"' c=\"'\" d='\"'><s/></r>",
        "<r a=\"x<y\" b='<c>' c=\"</r>\" d='<!--'><s e=\"]]>\"/></r>",
        "<r a=\"&lt;&gt;&amp;&quot;&apos;&#60;&#x3E;\" b='&#x4E2D;x'>&#x3C;s&#62;</r>",
        "<!-- <r> before the root --><r><!-- </r> <x a=\"> --><s/><!-- it's \"x --></r>"
        "<!-- <after/> -->",
        "<r><![CDATA[</r><x a=\">]]><s><![CDATA[']]></s><![CDATA[]]></r>",
        "<?xml version='1.0' encoding=\"UTF-8\" standalone='yes'?><?pi a b?>"
        "<r><?pi inside?><s/></r><?end?>",
        "<!DOCTYPE markets SYSTEM \"imcparams.dtd\"><markets><market/></markets>",
        "<!DOCTYPE r PUBLIC \"-//x//y\" 'r.dtd'>\n<r/>",
        "<r a=\"line one\nline two\"\n   b='x\r\ny'\tc = \"z\">t</r\n>",
        "<r>a > b, 'c' and \"d\" &amp; e</r>",
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><r \xE5\x90\x8D=\"\xE4\xB8\xAD>\">"
        "\xE6\x96\x87 '\" <s/></r>",
        [] {
            std::string deepest;
            // Each start tag carries a '>' in one value and a whole start tag in the other. The
            // count comes out at exactly kXmlMaxDepth only if the walk skips the quoted text at
            // each level.
            for (int i = 0; i < kXmlMaxDepth; ++i) deepest += "<a q=\">\" r='<a>'>";
            for (int i = 0; i < kXmlMaxDepth; ++i) deepest += "</a>";
            return deepest;
        }(),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        // The reference parse reads a copy with kXmlPadding NUL bytes behind the text, so a parser
        // that steps over several bytes at once near the end still lands inside the buffer.
        std::string padded = text + std::string(kXmlPadding, '\0');
        TiXmlDocument unbounded;
        unbounded.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
        // A row that TinyXML itself rejects cannot serve as a reference, so the test stops here
        // and does not go on to compare two broken trees.
        ASSERT_FALSE(unbounded.Error()) << unbounded.ErrorDesc();
        EXPECT_EQ(DocumentDepth(&unbounded), XmlNestingDepth(text.data(), text.size()));
        TiXmlDocument doc;
        EXPECT_TRUE(Parse(text, &doc)) << doc.ErrorDesc();
        EXPECT_EQ(Printed(unbounded), Printed(doc));
    }
    // One level more than the deepest case is refused.
    std::string tooDeep = "<r>";
    // The root is the first level and the loop adds kXmlMaxDepth more, which makes the text one
    // level deeper than the bound allows.
    for (int i = 0; i < kXmlMaxDepth; ++i) tooDeep += "<a q=\">\">";
    TiXmlDocument doc;
    EXPECT_FALSE(Parse(tooDeep, &doc));
}

TEST(XmlBoundedTest, AcceptsOrdinaryDocuments) {
    // The depth is written by hand, so the walk and the parser are each held to a number and not
    // only to one another. It counts elements alone: in the third row the tags inside the CDATA
    // section and the comment add nothing, and the depth stays 1.
    struct Case {
        std::string text;
        int depth;
    } cases[] = {
        {"<a/>", 1},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a='1' b=\"x/y\"><c/><c k = "
         "\"v\">t</c></r>",
         2},
        {"\xEF\xBB\xBF<r>\xE4\xB8\xAD&#20013;&#x4E2D;&amp;<![CDATA[<x><y>]]><!-- <z> --></r>", 1},
        {"<!DOCTYPE r SYSTEM \"r.dtd\"><r><s><t>&lt;u&gt;</t></s></r>", 3},
        {"<r>" + Nested(kXmlMaxDepth - 1) + "</r>", kXmlMaxDepth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(c.depth, XmlNestingDepth(c.text.data(), c.text.size()));
        TiXmlDocument doc;
        EXPECT_TRUE(Parse(c.text, &doc)) << doc.ErrorDesc();
        EXPECT_EQ(c.depth, DocumentDepth(&doc));
    }
    TiXmlDocument doc;
    // This text is balanced and well formed, so its depth is the only ground for refusing it. The
    // last row above, with exactly kXmlMaxDepth levels, is still accepted.
    EXPECT_FALSE(Parse(Nested(kXmlMaxDepth + 1), &doc));
}

// The scan must never count less than the parser nests, whatever the text, and must count
// exactly as deep when the parser reads the whole text without an error. Random texts of the
// tokens that steer the parser; the parser's own result is the reference.
TEST(XmlBoundedTest, NestingScanIsNeverBelowTheParsersDepth) {
    // The tokens run from whole tags down to single bytes, so two neighbours can form markup that
    // neither holds alone, such as '<' followed by '/'. The start tag stands three times to make
    // nesting more frequent. Entries with a NUL carry an explicit length, because a plain literal
    // would end at the NUL.
    const std::string tokens[] = {"<a>",
                                  "<a>",
                                  "<a>",
                                  "</a>",
                                  "<a/>",
                                  "<a ",
                                  "<b x=",
                                  "\"",
                                  "'",
                                  ">",
                                  "<",
                                  "/",
                                  "=",
                                  " ",
                                  "\n",
                                  "<!--",
                                  "-->",
                                  "<![CDATA[",
                                  "]]>",
                                  "<!",
                                  "<?xml",
                                  "<?x",
                                  "?>",
                                  " version=",
                                  " encoding=",
                                  "&#x",
                                  "&#",
                                  ";",
                                  "1",
                                  "x",
                                  "#",
                                  "&amp;",
                                  "&",
                                  "\xE1",
                                  "\xC3",
                                  "\xF0",
                                  "\t",
                                  "\xEF\xBB\xBF",
                                  "\xE4\xB8\xAD",
                                  "<1",
                                  "</",
                                  "<_",
                                  "<\x80",
                                  "\xE1\x80",
                                  "-",
                                  "]",
                                  "?",
                                  "A",
                                  "<a x=\"it's\">",
                                  "<a y='say \"x\"'>",
                                  " z=\"a>b\"",
                                  " w='<c>'",
                                  " v=\"</a>\"",
                                  "=\"'\"",
                                  "='\"'",
                                  "<!-- <a> -->",
                                  "<!-- ' \" -->",
                                  "<?pi a='>'?>",
                                  "<?xml version='>'?>",
                                  "<!DOCTYPE a \"x>\">",
                                  "&#x<a>x1;",
                                  "&#<a>#1;",
                                  "&lt;",
                                  "\xEF\xBB\xBF<a>",
                                  std::string("\0", 1),
                                  std::string("\xE1\0", 2)};
    // The seed is fixed and the numbers are taken with a plain remainder, so each run builds the
    // same texts and a failing one can be produced again. A standard distribution could give other
    // numbers with another library.
    std::mt19937 random(20240105);
    int accepted = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string text;
        int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) text += tokens[random() % std::size(tokens)];
        int scanned = XmlNestingDepth(text.data(), text.size());
        // A negative depth means the walk refused the text, so there is no count to compare. Only
        // the texts that get past this line add to the total checked at the end.
        if (scanned < 0) continue;
        ++accepted;
        std::string padded = text + std::string(kXmlPadding, '\0');
        TiXmlDocument doc;
        // The parser is called directly and not through Parse, so the tree seen here is its own,
        // whatever the bounded parse would decide.
        doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
        // This must hold even when the parser stops with an error: the tree may then end early and
        // be shallower than the walk's count, but it may not be deeper. Equality is asked only of
        // texts read to the end.
        ASSERT_LE(DocumentDepth(&doc), scanned) << testing::PrintToString(text);
        if (!doc.Error()) {
            ASSERT_EQ(DocumentDepth(&doc), scanned) << testing::PrintToString(text);
        }
    }
    // Enough texts reach the parser for the comparison to mean something.
    EXPECT_GT(accepted, 5000);
}

// ---- Documents that declare another encoding than UTF-8 ---------------------------------

// TinyXML's own parse when it chooses the encoding itself: the reference for a document
// that declares another encoding.
bool ParsedByTinyXml(const std::string& text, TiXmlDocument* doc) {
    std::string padded = text + std::string(kXmlPadding, '\0');
    doc->Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    // Whatever was built before an error stays in doc when this gives false. The random GBK test
    // relies on that: it ignores the result and compares the trees.
    return !doc->Error();
}

// A root whose GBK text ends in 0xD2, which UTF-8 takes for the lead of a two-byte character:
// read as UTF-8, it swallows the '<' of the end tag and the document does not parse.
TEST(XmlBoundedTest, TheDeclarationChoosesTheEncodingSetting) {
    using gbktext::Declaration;
    // One root serves every row as a probe. It parses in the legacy setting and fails as UTF-8, so
    // the outcome of Parse shows which setting was really used, apart from what XmlTextEncoding
    // answers.
    const std::string root = std::string("<r>") + gbktext::kHongKongDollar + "</r>";
    const TiXmlEncoding kLegacy = TIXML_ENCODING_LEGACY, kUtf8 = TIXML_ENCODING_UTF8;
    // A label that is not a spelling of UTF-8, such as UTF-16, falls under the legacy setting,
    // while a missing label or declaration gives UTF-8. A byte-order mark outweighs a declared
    // GBK.
    struct Case {
        const char* name;
        std::string text;
        TiXmlEncoding encoding;
    } cases[] = {
        {"GBK", Declaration("GBK") + root, kLegacy},
        {"gbk", Declaration("gbk") + root, kLegacy},
        {"GB2312 in single quotes", "<?xml version='1.0' encoding='GB2312'?>" + root, kLegacy},
        {"GB18030 and standalone",
         "<?xml version=\"1.0\" encoding=\"GB18030\" standalone=\"yes\"?>" + root, kLegacy},
        {"in capitals, blanks around '='", "<?XML VERSION = \"1.0\" ENCODING = \"GBK\" ?>" + root,
         kLegacy},
        {"after blanks, a comment and a processing instruction",
         std::string("\n <!-- ") + gbktext::kHongKongMarket + " -->\n<?pi x?>\n" +
             Declaration("GBK") + root,
         kLegacy},
        {"the first of two declarations", Declaration("GBK") + Declaration("UTF-8") + root,
         kLegacy},
        {"UTF-16", Declaration("UTF-16") + root, kLegacy},
        {"UTF-8", Declaration("UTF-8") + root, kUtf8},
        {"utf-8", Declaration("utf-8") + root, kUtf8},
        {"UTF8", Declaration("UTF8") + root, kUtf8},
        {"no encoding", "<?xml version=\"1.0\"?>\n" + root, kUtf8},
        {"no declaration", root, kUtf8},
        {"a declaration after the root", root + Declaration("GBK"), kUtf8},
        {"a byte-order mark", "\xEF\xBB\xBF" + Declaration("GBK") + root, kUtf8},
        {"a stylesheet first, which the parser takes for the declaration",
         "<?xml-stylesheet href=\"a.xsl\"?>\n" + Declaration("GBK") + root, kUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoding, XmlTextEncoding(c.text.data(), c.text.size()));
        TiXmlDocument doc;
        bool parsed = Parse(c.text, &doc);
        if (c.encoding == kLegacy) {
            ASSERT_TRUE(parsed) << doc.ErrorDesc();
            ASSERT_NE(nullptr, doc.RootElement());
            // The text must come back with the same GBK bytes that were written, not converted to
            // another encoding.
            EXPECT_STREQ(gbktext::kHongKongDollar, doc.RootElement()->GetText());
            TiXmlDocument own;
            ASSERT_TRUE(ParsedByTinyXml(c.text, &own)) << own.ErrorDesc();
            EXPECT_EQ(Printed(own), Printed(doc));
        } else {
            EXPECT_FALSE(parsed);
        }
    }
}

// Every GBK second byte from 0x80 to 0xFE before the '<' of an end tag, before a closing
// quote, and in texts, CDATA and comments: each element and attribute holds exactly the
// bytes written, the walk counts the parser's depth, and the tree is TinyXML's own.
TEST(XmlBoundedTest, GbkTextsAreReadAsWritten) {
    const std::vector<std::string> characters = gbktext::EverySecondByte();
    const std::string run = gbktext::EverySecondByteRun();
    // The range has 254 - 128 + 1 = 127 second bytes. The unsigned 1 gives the sum the same
    // signedness as size().
    ASSERT_EQ(0xFE - 0x80 + 1u, characters.size());
    const std::string body = "<r a=\"" + run + "\">" + gbktext::ElementPerCharacter("c") +
                             gbktext::AttributePerCharacter("d") + "<![CDATA[" + run + "]]>" +
                             "<!--" + run + "--><e>" + run + "</e></r>";
    for (const char* label : gbktext::kLabels) {
        SCOPED_TRACE(label);
        const std::string text = gbktext::Declaration(label) + body;
        TiXmlDocument doc;
        ASSERT_TRUE(Parse(text, &doc)) << doc.ErrorDesc();
        const TiXmlElement* root = doc.RootElement();
        ASSERT_NE(nullptr, root);
        // Called with a std::string, Attribute gives a pointer to the stored std::string, so the
        // whole run is compared with its length.
        EXPECT_EQ(run, *root->Attribute(std::string("a")));
        size_t i = 0;
        for (const TiXmlElement* c = root->FirstChildElement("c"); c != nullptr;
             c = c->NextSiblingElement("c"), ++i) {
            // Stops the test before the index can pass the end of characters, should the parser
            // find more elements than were written.
            ASSERT_LT(i, characters.size());
            EXPECT_STREQ(characters[i].c_str(), c->GetText()) << i;
        }
        // The loop alone would also pass on too few elements. The final count shows that no
        // character swallowed the markup behind it and took an element away.
        EXPECT_EQ(characters.size(), i);
        i = 0;
        for (const TiXmlElement* d = root->FirstChildElement("d"); d != nullptr;
             d = d->NextSiblingElement("d"), ++i) {
            ASSERT_LT(i, characters.size());
            EXPECT_STREQ(characters[i].c_str(), d->Attribute("text")) << i;
        }
        EXPECT_EQ(characters.size(), i);
        ASSERT_NE(nullptr, root->FirstChildElement("e"));
        EXPECT_EQ(run, root->FirstChildElement("e")->GetText());
        EXPECT_EQ(2, DocumentDepth(&doc));
        EXPECT_EQ(2, XmlNestingDepth(text.data(), text.size(), TIXML_ENCODING_LEGACY));
        TiXmlDocument own;
        ASSERT_TRUE(ParsedByTinyXml(text, &own));
        EXPECT_EQ(Printed(own), Printed(doc));
    }
    // The same bytes declared as UTF-8 are read as UTF-8, as before, and do not parse.
    TiXmlDocument doc;
    EXPECT_FALSE(Parse(gbktext::Declaration("UTF-8") + body, &doc));
}

// In the legacy setting no byte hides markup: the walk never refuses a text, never counts
// less than the parser nests, and counts exactly as deep when the parser reads the whole
// text; the tree is the one TinyXML builds when it chooses the encoding itself. Random texts
// of markup, GBK characters and the bytes UTF-8 would step over, behind a GBK declaration.
TEST(XmlBoundedTest, NestingScanOfGbkTextsIsTheParsersDepth) {
    const std::string tokens[] = {"<a>",
                                  "<a>",
                                  "</a>",
                                  "<a/>",
                                  "<b x=",
                                  "\"",
                                  "'",
                                  ">",
                                  "<",
                                  "/",
                                  " ",
                                  "<!--",
                                  "-->",
                                  "<![CDATA[",
                                  "]]>",
                                  "<!",
                                  "<?x",
                                  "?>",
                                  "&#x",
                                  "&#",
                                  ";",
                                  "1",
                                  "&amp;",
                                  "&",
                                  gbktext::kHongKongDollar,
                                  gbktext::kYuan,
                                  "\xD2",
                                  "\xE1",
                                  "\xF0",
                                  "\x81",
                                  "\xFE",
                                  "\xEF\xBB\xBF",
                                  "\xEF\xBB\xBF<a>",
                                  "<\xB8\xDB>",
                                  "</\xB8\xDB>",
                                  "<a x=\"\xB1\xD2\">",
                                  "<a y='\xE1'>",
                                  std::string("\0", 1),
                                  std::string("\xE1\0", 2)};
    std::mt19937 random(20261225);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        // The labels take turns. The declaration stands first, so the random tokens behind it
        // cannot change which encoding is chosen, as the next assertion confirms.
        std::string text = gbktext::Declaration(gbktext::kLabels[round % 3]);
        int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) text += tokens[random() % std::size(tokens)];
        ASSERT_EQ(TIXML_ENCODING_LEGACY, XmlTextEncoding(text.data(), text.size()));
        int scanned = XmlNestingDepth(text.data(), text.size(), TIXML_ENCODING_LEGACY);
        // Here a negative depth is a failure, where the UTF-8 test skips the round.
        ASSERT_GE(scanned, 0) << testing::PrintToString(text);
        std::string padded = text + std::string(kXmlPadding, '\0');
        TiXmlDocument doc;
        doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_LEGACY);
        ASSERT_LE(DocumentDepth(&doc), scanned) << testing::PrintToString(text);
        if (!doc.Error()) {
            ++parsed;
            ASSERT_EQ(DocumentDepth(&doc), scanned) << testing::PrintToString(text);
        }
        TiXmlDocument own;
        ParsedByTinyXml(text, &own);
        ASSERT_EQ(Printed(own), Printed(doc)) << testing::PrintToString(text);
    }
    // Each round gets past the walk, so the total worth checking is that of the texts the parser
    // read without an error; only those test the exact depth.
    EXPECT_GT(parsed, 2000);
}

// Gives each test its own temporary directory. The faults are set through a free function and not
// kept in the fixture, so TearDown puts the defaults back; it also runs after a failed assertion,
// and no fault reaches the next test.
class XmlFileTest : public ::testing::Test {
  protected:
    void TearDown() override { mdtest::SetOsFaults(mdtest::OsFaults()); }
    mdtest::TempDir dir;
};

TEST_F(XmlFileTest, ReadsOnlyRegularFilesWithinTheBound) {
    const std::string content(100, 'x');
    std::string path = dir.Write("f.xml", content);
    std::string text;
    // The bound is inclusive: 100 bytes pass a bound of 100 and are refused with 99. A directory
    // and a missing path are refused as well, not read as empty.
    EXPECT_TRUE(ReadFileBounded(path.c_str(), 100, &text));
    EXPECT_EQ(content, text);
    EXPECT_FALSE(ReadFileBounded(path.c_str(), 99, &text));
    EXPECT_FALSE(ReadFileBounded(dir.Path().c_str(), 100, &text));
    EXPECT_FALSE(ReadFileBounded(dir.File("missing.xml").c_str(), 100, &text));

    mdtest::OsFaults shortReads;
    shortReads.shortReadNth = 1;
    // With reads that come up short the whole content must still arrive, so the reader has to go
    // on until it has everything.
    shortReads.always = true;
    mdtest::SetOsFaults(shortReads);
    EXPECT_TRUE(ReadFileBounded(path.c_str(), 100, &text));
    EXPECT_EQ(content, text);

    mdtest::OsFaults readError;
    readError.readErrorNth = 1;
    mdtest::SetOsFaults(readError);
    // An error while reading fails the whole call; a part of the file does not count as a result.
    EXPECT_FALSE(ReadFileBounded(path.c_str(), 100, &text));
}

TEST_F(XmlFileTest, LoadReplacesTheDocumentAndARefusalEmptiesIt) {
    std::filesystem::create_directory(dir.File("folder.xml"));
    std::string good = dir.Write("good.xml", "<r><s/></r>");
    TiXmlDocument doc;
    ASSERT_TRUE(LoadXmlBounded(&doc, good.c_str()));
    // The second load into the same document must replace the first. If it added to it, the root
    // would have a second root beside it, which the next check would find.
    ASSERT_TRUE(LoadXmlBounded(&doc, good.c_str()));
    EXPECT_EQ(nullptr, doc.RootElement()->NextSibling());

    const std::string refused[] = {dir.File("folder.xml"), dir.File("missing.xml"),
                                   dir.Write("cut.xml", "<?xml version=\"1.0\"?><a>x\xE1"),
                                   dir.Write("deep.xml", Nested(10000))};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        // The document is filled before each refusal, so that finding it empty afterwards is due
        // to the refusal and not to a document that never held anything.
        ASSERT_TRUE(LoadXmlBounded(&doc, good.c_str()));
        EXPECT_FALSE(LoadXmlBounded(&doc, path.c_str()));
        EXPECT_EQ(nullptr, doc.FirstChild());
    }
}

}  // namespace
