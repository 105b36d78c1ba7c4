// The host's packer and ESB message stand-in and its decoder. Golden bytes are written from
// docs/msgbus.md.
#include "host/msgbus/msgbus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/msgbus/msgdecode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Holds one reference for the test's lifetime, as the plug-in does.
struct PackerRef {
    // Stays null when NewPacker returns null. The constructor and destructor check for that,
    // operator-> does not. It is public so that a test can hand the bare pointer to DecodeOk or to
    // a case's function.
    IPacker* p;
    // A new packer starts with no references (LastDropFreesAndLiveCountsFollow checks this), so
    // the holder has to take the first one itself.
    explicit PackerRef(int version = 33) : p(NewPacker(version)) {
        if (p != nullptr) p->TakeRef();
    }
    // Gives back the one reference taken above, which frees the packer if nobody else holds one.
    // Do not copy a PackerRef: the copy would share p without taking a reference, and both
    // destructors would then drop one.
    ~PackerRef() {
        if (p != nullptr) p->DropRef();
    }
    IPacker* operator->() const { return p; }
};

// The same holder for a message, with the same rules: one reference from construction to
// destruction, null tolerated only by the constructor and destructor, and no copying.
struct EsbRef {
    IEsbMessage* m;
    EsbRef() : m(NewESBMessage(0)) {
        if (m != nullptr) m->TakeRef();
    }
    ~EsbRef() {
        if (m != nullptr) m->DropRef();
    }
    IEsbMessage* operator->() const { return m; }
};

// Decodes what the last ClosePack left in the packer. The checks are EXPECTs, because ASSERT
// cannot be used in a function that returns a value. After a failed decode the caller therefore
// gets an empty pack, and must ASSERT the number of rows before it indexes them.
msgbus::Pack DecodeOk(IPacker* packer) {
    msgbus::Pack pack;
    std::string error;
    EXPECT_NE(packer->PackBytes(), nullptr);
    // DecodePack needs no msgbus:: here: the argument &pack has a type from that namespace, so the
    // compiler looks there too.
    EXPECT_TRUE(
        DecodePack(packer->PackBytes(), static_cast<size_t>(packer->PackSize()), &pack, &error))
        << error;
    return pack;
}

// Encodes the message afresh on each call, so changes made to its items since the last call show
// in the result. As with packs, a failed decode returns an empty message, and callers check
// items.size() before indexing.
msgbus::Message DecodeOk(IEsbMessage* esb) {
    // Starts at -1 so that an Encode that left the length unset would not pass for an empty
    // message.
    int length = -1;
    const char* bytes = esb->Encode(&length);
    msgbus::Message message;
    std::string error;
    EXPECT_NE(bytes, nullptr);
    EXPECT_TRUE(DecodeMessage(bytes, static_cast<size_t>(length), &message, &error)) << error;
    return message;
}

// Copies the bytes out, so that the result can still be compared after the packer or message has
// built something else. The length must not be negative.
Bytes AsBytes(const void* data, int length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    return Bytes(p, p + length);
}

// Low byte first, whatever the byte order of the machine running the test. 112202 is 0x0001B64A
// and gives 4A B6 01 00.
Bytes Le32(uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}
// Joins byte runs. A braced list inside the argument is one run holding just those byte values:
// {1, 0} is the two bytes 1 and 0, not a vector of size 1, because std::vector prefers its
// initializer-list constructor.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The expected bytes are spelled out here without the helpers further down, so a mistake in a
// helper cannot hide a change of the format.
TEST(MsgbusPack, EncodesAsDocumented) {
    PackerRef packer(33);
    packer->OpenPack();
    packer->DefineField("a", 'I', 255, 4);
    // A negative number shows the sign handling as well: -2 is stored as FE FF FF FF.
    packer->PutInt(-2);
    packer->ClosePack();
    // In order: magic, format 1, version 33 in four bytes, field count 1 in two, then the field as
    // name length, name, type, width 255 and scale 4, then row count 1 and the value. That makes
    // 4+1+4+2+3+8+4+4 = 30 bytes.
    const Bytes expected = {'M', 'B', 'P', 'K', 1, 33, 0, 0, 0, 1, 0, 1,    'a',  'I',  255,
                            0,   0,   0,   4,   0, 0,  0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(AsBytes(packer->PackBytes(), packer->PackSize()), expected);
}

TEST(MsgbusPack, RoundTripsAllTypesWithNestedPack) {
    PackerRef inner(1);
    inner->OpenPack();
    inner->DefineField("error_no", 'S', 255, 4);
    inner->PutString("0");
    inner->ClosePack();
    // Built with an explicit length because a pack contains zero bytes; taken as a C string it
    // would end inside the version number.
    const std::string innerBytes(static_cast<const char*>(inner->PackBytes()),
                                 static_cast<size_t>(inner->PackSize()));

    PackerRef outer(33);
    outer->OpenPack();
    outer->DefineField("stock_code", 'S', 255, 4);
    outer->DefineField("action_in", 'I', 255, 4);
    outer->DefineField("exchange_type", 'C', 255, 4);
    outer->DefineField("body", 'R', 2048, 4);
    EXPECT_EQ(outer->FieldCount(), 4);
    // Puts carry no field name: each fills the next field in the order of definition, and after
    // the last field the next put begins a new row. The eight puts below therefore make two rows
    // of four.
    outer->PutString("00700");
    outer->PutInt(-12345);
    outer->PutChar('K');
    outer->PutRaw(inner->PackBytes(), inner->PackSize());
    outer->PutString("00005");
    outer->PutInt(2147483647);
    // A zero character is still one stored byte, but it reads back as the empty text.
    outer->PutChar('\0');
    // An empty raw value takes up its cell like any other, so the row is complete.
    outer->PutRaw(nullptr, 0);
    EXPECT_EQ(outer->RowCount(), 2);
    outer->ClosePack();

    msgbus::Pack pack = DecodeOk(outer.p);
    EXPECT_EQ(pack.version, 33);
    ASSERT_EQ(pack.fields.size(), 4u);
    EXPECT_EQ(pack.fields[3].name, "body");
    EXPECT_EQ(pack.fields[3].type, 'R');
    EXPECT_EQ(pack.fields[3].width, 2048);
    EXPECT_EQ(pack.fields[3].scale, 4);
    ASSERT_EQ(pack.rows.size(), 2u);
    // Fields are looked up by name and values are read as text or as a number; an 'I' field read
    // through Text gives its decimal form, as the -12345 below shows.
    EXPECT_EQ(pack.Text(0, "stock_code"), "00700");
    EXPECT_EQ(pack.Int(0, "action_in"), -12345);
    EXPECT_EQ(pack.Text(0, "action_in"), "-12345");
    EXPECT_EQ(pack.Text(0, "exchange_type"), "K");
    EXPECT_EQ(pack.Text(1, "stock_code"), "00005");
    EXPECT_EQ(pack.Int(1, "action_in"), 2147483647);
    EXPECT_EQ(pack.Text(1, "exchange_type"), "");
    EXPECT_EQ(pack.Text(1, "body"), "");
    // Row 5 does not exist: reading beyond the rows gives an empty text, not an error. An unknown
    // field name gives index -1 in the same spirit.
    EXPECT_EQ(pack.Text(5, "stock_code"), "");
    EXPECT_EQ(pack.FieldIndex("missing"), -1);

    const std::string nested = pack.Text(0, "body");
    EXPECT_EQ(nested, innerBytes);
    EXPECT_TRUE(msgbus::LooksLikePack(nested.data(), nested.size()));
    msgbus::Pack innerPack;
    // The error pointer may be null when the caller does not want the reason.
    ASSERT_TRUE(msgbus::DecodePack(nested.data(), nested.size(), &innerPack, nullptr));
    EXPECT_EQ(innerPack.version, 1);
    EXPECT_EQ(innerPack.Text(0, "error_no"), "0");
}

// A value put into a field of another kind is converted to the field's kind.
TEST(MsgbusPack, ConvertsValuesToTheFieldType) {
    struct Case {
        char type;
        std::function<void(IPacker*)> put;
        // A std::string rather than a C string, so that the case with a zero byte in the middle
        // compares all three bytes.
        std::string text;  // what the decoded pack shows
    };
    // Rules to keep: numbers become decimal text, and a 'C' field keeps the first byte of that
    // text. Text going into 'I' is read up to the first character that does not fit, and yields 0
    // if there is no number. Values out of range stop at the int limit, so 99999999999 gives
    // 2147483647. Doubles lose their fraction towards zero, so -2.9 gives -2. A character counts
    // as its digit: '7' gives 7, not its code 55.
    const Case cases[] = {
        {'S', [](IPacker* p) { p->PutInt(42); }, "42"},
        {'S', [](IPacker* p) { p->PutInt(-7); }, "-7"},
        {'S', [](IPacker* p) { p->PutChar('x'); }, "x"},
        {'S', [](IPacker* p) { p->PutDouble(1.5); }, "1.5000"},  // at the field's scale 4
        {'S', [](IPacker* p) { p->PutString(nullptr); }, ""},
        {'S', [](IPacker* p) { p->PutRaw("a\0b", 3); }, std::string("a\0b", 3)},
        {'I', [](IPacker* p) { p->PutString("123abc"); }, "123"},
        {'I', [](IPacker* p) { p->PutString("xyz"); }, "0"},
        {'I', [](IPacker* p) { p->PutString("99999999999"); }, "2147483647"},
        {'I', [](IPacker* p) { p->PutChar('7'); }, "7"},
        {'I', [](IPacker* p) { p->PutDouble(-2.9); }, "-2"},
        {'I', [](IPacker* p) { p->PutDouble(1e300); }, "2147483647"},
        {'I', [](IPacker* p) { p->PutRaw("15", 2); }, "15"},
        {'C', [](IPacker* p) { p->PutString("KX"); }, "K"},
        {'C', [](IPacker* p) { p->PutInt(5); }, "5"},
        {'C', [](IPacker* p) { p->PutString(""); }, ""},
        {'R', [](IPacker* p) { p->PutInt(8); }, "8"},
        {'R', [](IPacker* p) { p->PutRaw("zz", -1); }, ""},
    };
    for (const Case& c : cases) {
        // All cases fail at the same line, so the trace names the field type and the wanted text.
        SCOPED_TRACE(std::string(1, c.type) + " -> " + c.text);
        PackerRef packer;
        packer->OpenPack();
        packer->DefineField("f", c.type, 255, 4);
        c.put(packer.p);
        packer->ClosePack();
        msgbus::Pack pack = DecodeOk(packer.p);
        // Protects the read of row 0 below. Being an ASSERT, it leaves the whole test, and the
        // remaining cases are not run.
        ASSERT_EQ(pack.rows.size(), 1u);
        EXPECT_EQ(pack.Text(0, "f"), c.text);
    }
}

TEST(MsgbusPack, CompletesRowsAndOwnsItsBytes) {
    PackerRef packer;
    // Without fields, puts have nowhere to go.
    packer->OpenPack();
    // A put before the first DefineField is dropped without an error. It is not kept for fields
    // defined later: row 0 below begins with the -1.
    packer->PutString("lost");
    packer->PutInt(1);
    EXPECT_EQ(packer->RowCount(), 0);
    // Bytes exist only after a ClosePack; until then the pointer is null and the size 0.
    EXPECT_EQ(packer->PackBytes(), nullptr);
    EXPECT_EQ(packer->PackSize(), 0);

    packer->DefineField("error_no", 'S', 255, 4);
    packer->DefineField("error_info", 'S', 255, 4);
    packer->DefineField("count", 'I', 255, 4);
    // The first field is 'S', so the number is stored as the text "-1".
    packer->PutInt(-1);
    packer->PutString("first");
    packer->PutInt(3);
    packer->PutInt(-2);  // a second row, left unfinished
    // Closing fills the cells the second row still lacks: "" for the text and 0 for the integer.
    packer->ClosePack();
    msgbus::Pack pack = DecodeOk(packer.p);
    ASSERT_EQ(pack.rows.size(), 2u);
    EXPECT_EQ(pack.Text(0, "error_info"), "first");
    EXPECT_EQ(pack.Text(1, "error_no"), "-2");
    EXPECT_EQ(pack.Text(1, "error_info"), "");
    EXPECT_EQ(pack.Int(1, "count"), 0);

    // After the close the next put begins a new row, and a new close replaces the bytes.
    packer->PutString("third");
    packer->ClosePack();
    pack = DecodeOk(packer.p);
    // Rows pile up over several closes until ClearRows or OpenPack. The second row was completed
    // by the earlier close, which is why "third" landed in the first field of a new row and not in
    // error_info.
    ASSERT_EQ(pack.rows.size(), 3u);
    EXPECT_EQ(pack.Text(2, "error_no"), "third");

    // OpenPack starts afresh but leaves the last bytes in place.
    packer->OpenPack();
    EXPECT_EQ(packer->FieldCount(), 0);
    EXPECT_EQ(packer->RowCount(), 0);
    ASSERT_NE(packer->PackBytes(), nullptr);

    int foreign = 0;
    packer->FreeBytes(&foreign);  // not ours: left alone
    ASSERT_NE(packer->PackBytes(), nullptr);
    // FreeBytes acts only on the packer's own current pointer. Afterwards the packer is back in
    // the state it had before a close: null and 0.
    packer->FreeBytes(packer->PackBytes());
    EXPECT_EQ(packer->PackBytes(), nullptr);
    EXPECT_EQ(packer->PackSize(), 0);
    // Null is accepted even when there are no bytes left to free.
    packer->FreeBytes(nullptr);
}

TEST(MsgbusPack, ClearRowsKeepsFieldsAndBytes) {
    PackerRef packer;
    packer->OpenPack();
    packer->DefineField("exchange_type", 'C', 255, 4);
    packer->DefineField("stock_code", 'S', 255, 4);
    packer->PutChar('G');
    packer->PutString("00700");
    packer->ClosePack();
    // A copy of the contents, because the comparison after ClearRows has to show that the bytes
    // themselves did not change, not just that a pointer is still there.
    const Bytes before = AsBytes(packer->PackBytes(), packer->PackSize());

    // Unlike OpenPack, this keeps the field definitions, so the next puts need no DefineField.
    packer->ClearRows();
    EXPECT_EQ(packer->RowCount(), 0);
    EXPECT_EQ(packer->FieldCount(), 2);
    EXPECT_EQ(AsBytes(packer->PackBytes(), packer->PackSize()), before);

    packer->PutChar('H');
    packer->PutString("00005");
    packer->ClosePack();
    msgbus::Pack pack = DecodeOk(packer.p);
    // One row, not two: the 'G' row is gone from the new bytes, although the old bytes still held
    // it until this close.
    ASSERT_EQ(pack.rows.size(), 1u);
    EXPECT_EQ(pack.Text(0, "exchange_type"), "H");
    EXPECT_EQ(pack.Text(0, "stock_code"), "00005");
}

TEST(MsgbusMessage, EncodesAsDocumented) {
    EsbRef esb;
    esb->SetFunctionNo(0, 112202);
    // Tag 8 is set before tag 3 on purpose; the encoding has to put 3 first.
    esb->TagItem(8)->SetRawValue("hi", 2);
    esb->TagItem(3)->SetIntValue(-1, 0);
    int length = 0;
    const char* bytes = esb->Encode(&length);
    // In order: magic, format 1, function number 112202 as 4A B6 01 00, item count 2. Each item
    // then is a four-byte tag and a kind byte: 0 is followed by a four-byte integer (-1 is FF FF
    // FF FF), 1 by a four-byte length and that many bytes.
    const Bytes expected = {'M', 'B', 'E', 'S', 1, 0x4A, 0xB6, 0x01, 0x00, 2,    0,
                            0,   0,   3,   0,   0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF,
                            8,   0,   0,   0,   1, 2,    0,    0,    0,    'h',  'i'};
    EXPECT_EQ(AsBytes(bytes, length), expected);
}

TEST(MsgbusMessage, RoundTripsItemsInTagOrderAndReplaces) {
    EsbRef esb;
    EXPECT_EQ(esb->Version(), 0);
    esb->SetFunctionNo(0, 620025);
    EXPECT_EQ(esb->FunctionNo(), 620025);
    // This pointer is used again after other items have been created, so adding items must not
    // move the existing ones.
    IEsbItem* raw = esb->TagItem(9);
    EXPECT_EQ(esb->TagItem(9), raw);  // one item per tag
    raw->SetRawValue("abc", 3);
    esb->TagItem(8)->SetIntValue(7, 0);
    // Asking for a tag is enough to create its item. It is counted and encoded, as the integer 0.
    esb->TagItem(3);  // created, never set
    EXPECT_EQ(esb->ItemCount(), 3);

    msgbus::Message message = DecodeOk(esb.m);
    EXPECT_EQ(message.functionNo, 620025);
    ASSERT_EQ(message.items.size(), 3u);
    EXPECT_EQ(message.items[0].tag, 3);
    EXPECT_FALSE(message.items[0].raw);
    EXPECT_EQ(message.items[0].integer, 0);
    EXPECT_EQ(message.items[1].tag, 8);
    EXPECT_EQ(message.items[1].integer, 7);
    ASSERT_NE(message.Find(9), nullptr);
    EXPECT_TRUE(message.Find(9)->raw);
    EXPECT_EQ(message.Find(9)->bytes, "abc");
    EXPECT_EQ(message.Find(4), nullptr);

    // Setting again replaces, in either direction; a raw value is a copy, even of itself.
    std::string source = "longer value";
    raw->SetRawValue(source.data(), static_cast<int>(source.size()));
    // Overwrites the caller's buffer after the set: if the item had kept the pointer instead of a
    // copy, the decoded value would be a row of '#'.
    source.assign(source.size(), '#');
    // Source and target are the same buffer here. An implementation that emptied its buffer before
    // copying would lose the value.
    raw->SetRawValue(raw->RawValue(), raw->RawLength());
    esb->TagItem(8)->SetRawValue("x", 1);
    // Tag 8 has gone from integer to raw, and tag 3 now gets its first value; the item count must
    // stay 3, since setting never adds an item.
    esb->TagItem(3)->SetIntValue(11, 0);
    esb->SetFunctionNo(0, 112211);
    message = DecodeOk(esb.m);
    EXPECT_EQ(message.functionNo, 112211);
    ASSERT_EQ(message.items.size(), 3u);
    EXPECT_EQ(message.Find(9)->bytes, "longer value");
    EXPECT_TRUE(message.Find(8)->raw);
    EXPECT_EQ(message.Find(8)->bytes, "x");
    EXPECT_FALSE(message.Find(3)->raw);
    EXPECT_EQ(message.Find(3)->integer, 11);
    esb->TagItem(8)->SetIntValue(5, 0);
    EXPECT_EQ(esb->TagItem(8)->IsRaw(), 0);
    EXPECT_EQ(DecodeOk(esb.m).Find(8)->integer, 5);

    int length = 0;
    // The length pointer is optional; without it the call still returns the bytes.
    EXPECT_NE(esb->Encode(nullptr), nullptr);
    EXPECT_NE(esb->Encode(&length), nullptr);
    EXPECT_GT(length, 0);
}

// ---- Golden bytes, written out from docs/msgbus.md -------------------------------------

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// The cast to unsigned keeps the bit pattern, so -1 becomes FF FF FF FF.
Bytes I32(int v) {
    return Le32(static_cast<uint32_t>(v));
}
// A length in four bytes, then the bytes, with no terminator. An empty text is thus four zero
// bytes. 'S' and 'R' cells and raw items share this form.
Bytes Blob(const std::string& s) {
    return Cat({Le32(static_cast<uint32_t>(s.size())), Text(s)});
}
// The part of a pack before its field definitions. The field count takes only two bytes, low byte
// first. After the definitions must come the row count in four bytes, which each case adds itself.
Bytes PackHead(int version, unsigned fields) {
    return Cat(
        {Text("MBPK"),
         {1},
         I32(version),
         {static_cast<unsigned char>(fields & 0xFF), static_cast<unsigned char>(fields >> 8)}});
}
// One field definition. The name length is a single byte, so the name must not be longer than 255
// here.
Bytes Def(const std::string& name, char type, int width = 255, int scale = 4) {
    return Cat({{static_cast<unsigned char>(name.size())},
                Text(name),
                {static_cast<unsigned char>(type)},
                I32(width),
                I32(scale)});
}
// The 0 after the tag marks an integer item.
Bytes IntItem(int tag, int value) {
    return Cat({I32(tag), {0}, I32(value)});
}
// The 1 after the tag marks a raw item, whose bytes follow with their length.
Bytes RawItem(int tag, const std::string& bytes) {
    return Cat({I32(tag), {1}, Blob(bytes)});
}

// Packs built the way the plug-in builds them, layouts declared again, rows cleared and left
// unfinished, against their bytes written out by hand.
TEST(MsgbusPack, EncodesEveryKindOfPackAsWrittenOut) {
    struct Case {
        const char* what;
        int version;
        std::function<void(IPacker*)> drive;  // ends with the ClosePack whose bytes count
        Bytes expected;
    };
    // Declared before the cases because one case's function captures them by reference and runs
    // only in the loop at the end.
    const std::string longName(300, 'n'), longValue(1000, 'v');
    const Case cases[] = {
        {"a layout declared again as it was", 33,
         [](IPacker* p) {
             // Both rounds use the same definitions; the expected bytes are those of the second
             // round alone, so nothing of "00700" may remain.
             for (const char* code : {"00700", "00005"}) {
                 p->OpenPack();
                 p->DefineField("code", 'S', 255, 4);
                 p->DefineField("n", 'I', 255, 4);
                 p->PutString(code);
                 // Tells the rounds apart by the last digit: "00700" ends in 0 and puts 5, "00005"
                 // ends in 5 and puts -1.
                 p->PutInt(code[4] == '0' ? 5 : -1);
                 p->ClosePack();
             }
         },
         Cat({PackHead(33, 2), Def("code", 'S'), Def("n", 'I'), Le32(1), Blob("00005"), I32(-1)})},
        {"a shorter layout after a longer one", 33,
         [](IPacker* p) {
             p->OpenPack();
             for (const char* name : {"a", "b", "c"}) p->DefineField(name, 'S', 255, 4);
             for (const char* value : {"x", "y", "z"}) p->PutString(value);
             p->ClosePack();
             p->OpenPack();
             // Only the first of the three earlier fields is declared again. Were b and c kept,
             // the field count would be 3 and the row would gain two empty cells.
             p->DefineField("a", 'S', 255, 4);
             p->PutString("only");
             p->ClosePack();
         },
         Cat({PackHead(33, 1), Def("a", 'S'), Le32(1), Blob("only")})},
        {"a longer layout that parts from the last after its first field", 33,
         [](IPacker* p) {
             p->OpenPack();
             p->DefineField("a", 'S', 255, 4);
             p->DefineField("b", 'S', 255, 4);
             p->ClosePack();
             p->OpenPack();
             p->DefineField("a", 'S', 255, 4);
             // The name is the same as before, but type, width and scale differ, so the new
             // definition must win: "42" is then stored as the integer 42 and not as text.
             p->DefineField("b", 'I', 10, 0);
             p->DefineField("c", 'C', 255, 4);
             for (const char* value : {"p", "42", "Q"}) p->PutString(value);
             p->ClosePack();
         },
         Cat({PackHead(33, 3),
              Def("a", 'S'),
              Def("b", 'I', 10, 0),
              Def("c", 'C'),
              Le32(1),
              Blob("p"),
              I32(42),
              {'Q'}})},
        {"a field declared again with another scale", 33,
         [](IPacker* p) {
             // The second round must format with its own scale: 1.25 at scale 2 is "1.25", while
             // the scale 4 of the first round would give "1.2500".
             for (int scale : {4, 2}) {
                 p->OpenPack();
                 p->DefineField("px", 'S', 255, scale);
                 p->PutDouble(1.25);
                 p->ClosePack();
             }
         },
         Cat({PackHead(33, 1), Def("px", 'S', 255, 2), Le32(1), Blob("1.25")})},
        {"a field declared after rows: the earlier rows get it empty, the last goes on", 33,
         [](IPacker* p) {
             p->OpenPack();
             p->DefineField("a", 'I', 255, 4);
             // With a single field each put is a whole row, so there are three complete rows at
             // this point.
             for (int n : {1, 2, 3}) p->PutInt(n);
             // The new field reopens the last row. "z" therefore becomes b of row 3, and 4 starts
             // row 4, whose b the close fills with an empty text.
             p->DefineField("b", 'S', 255, 4);
             p->PutString("z");
             p->PutInt(4);
             p->ClosePack();
         },
         Cat({PackHead(33, 2), Def("a", 'I'), Def("b", 'S'), Le32(4), I32(1), Blob(""), I32(2),
              Blob(""), I32(3), Blob("z"), I32(4), Blob("")})},
        {"unfinished rows completed at each close", 33,
         [](IPacker* p) {
             p->OpenPack();
             p->DefineField("s", 'S', 255, 4);
             p->DefineField("i", 'I', 255, 4);
             p->DefineField("c", 'C', 255, 4);
             // The close completes this row with 0 and a zero character. The 'x' after it then
             // opens row 2 as the text "x" in field s, instead of filling the gap in row 1.
             p->PutString("r1");
             p->ClosePack();
             p->PutChar('x');
             p->PutInt(7);
             p->ClosePack();
         },
         Cat({PackHead(33, 3),
              Def("s", 'S'),
              Def("i", 'I'),
              Def("c", 'C'),
              Le32(2),
              Blob("r1"),
              I32(0),
              {0},
              Blob("x"),
              I32(7),
              {0}})},
        {"rows cleared between packs", 33,
         [](IPacker* p) {
             p->OpenPack();
             p->DefineField("a", 'S', 255, 4);
             p->PutString("old");
             p->ClosePack();
             p->ClearRows();
             p->PutString("new");
             p->ClosePack();
         },
         Cat({PackHead(33, 1), Def("a", 'S'), Le32(1), Blob("new")})},
        {"a close after ClearRows holds no rows", 33,
         [](IPacker* p) {
             p->OpenPack();
             p->DefineField("a", 'S', 255, 4);
             p->PutString("old");
             p->PutString("older");
             p->ClosePack();
             p->ClearRows();
             // The close after clearing still writes a full pack, with the field definition and
             // row count 0, in place of the bytes with two rows.
             p->ClosePack();
         },
         Cat({PackHead(33, 1), Def("a", 'S'), Le32(0)})},
        {"texts and doubles into an integer field, read as strtol reads them", 33,
         [](IPacker* p) {
             p->OpenPack();
             p->DefineField("i", 'I', 255, 4);
             // Leading blanks, tabs and line ends are skipped, a sign is allowed, and reading
             // stops at the first other character. The results are -12, 7, 0 (a sign with no
             // digit), the smallest int (out of range) and 5.
             for (const char* text : {"  -12x", "+7", "-", "-99999999999", "\t\n 5"})
                 p->PutString(text);
             // Reading stops at the zero byte, so the five bytes give 12. The literal is in two
             // parts because "\034" written in one piece would be a single octal escape.
             p->PutRaw(
                 "12\0"
                 "34",
                 5);
             p->PutChar('\0');
             // NaN has no integer value and becomes 0, -1e300 stops at the smallest int, and -2.9
             // is cut to -2.
             for (double d : {std::nan(""), -1e300, -2.9}) p->PutDouble(d);
             p->ClosePack();
         },
         Cat({PackHead(33, 1), Def("i", 'I'), Le32(10), I32(-12), I32(7), I32(0),
              I32(-2147483647 - 1), I32(5), I32(12), I32(0), I32(0), I32(-2147483647 - 1),
              I32(-2)})},
        {"numbers into text and character fields, at the field's scale clamped to 0..15", 33,
         [](IPacker* p) {
             p->OpenPack();
             p->DefineField("s", 'S', 255, 4);
             p->DefineField("c", 'C', 255, 4);
             // The scales -3 and 40 are clamped only when a double is formatted, to 0 and 15
             // decimals. The definition in the pack keeps them as declared.
             p->DefineField("z", 'S', 255, -3);
             p->DefineField("w", 'S', 255, 40);
             // Eight puts make two rows of s, c, z, w. In row 1, -5 leaves '-' in the character
             // field, 2.75 with no decimals rounds to "3", and 0.1 gets 15 decimals. In row 2,
             // -0.5 becomes "-0.5000" and 1.5 leaves just '1'. The smallest int is written as a
             // difference because 2147483648 does not fit an int.
             p->PutInt(-2147483647 - 1);
             p->PutInt(-5);
             p->PutDouble(2.75);
             p->PutDouble(0.1);
             p->PutDouble(-0.5);
             p->PutDouble(1.5);
             p->PutChar('\0');
             // A null pointer counts as no bytes, even with a length of 4.
             p->PutRaw(nullptr, 4);
             p->ClosePack();
         },
         Cat({PackHead(33, 4),
              Def("s", 'S'),
              Def("c", 'C'),
              Def("z", 'S', 255, -3),
              Def("w", 'S', 255, 40),
              Le32(2),
              Blob("-2147483648"),
              {'-'},
              Blob("3"),
              Blob("0.100000000000000"),
              Blob("-0.5000"),
              {'1'},
              Blob(""),
              Blob("")})},
        {"a long value kept whole, a long name cut at 255", 33,
         [&](IPacker* p) {
             p->OpenPack();
             // The name is cut because its length is stored in one byte. The declared width of 8
             // does not limit the value: all 1000 characters are stored.
             p->DefineField(longName.c_str(), 'R', 8, 0);
             p->PutString(longValue.c_str());
             p->ClosePack();
         },
         Cat({PackHead(33, 1), Def(std::string(255, 'n'), 'R', 8, 0), Le32(1), Blob(longValue)})},
        {"a NULL name and an unknown type", 33,
         [](IPacker* p) {
             p->OpenPack();
             // A null name becomes an empty one and an unknown type becomes 'S', which is why the
             // 9 is stored as the text "9". Width and scale are kept as given.
             p->DefineField(nullptr, 'X', -1, -3);
             p->PutInt(9);
             p->ClosePack();
         },
         Cat({PackHead(33, 1), Def("", 'S', -1, -3), Le32(1), Blob("9")})},
        {"puts without fields are lost", -7,
         [](IPacker* p) {
             p->OpenPack();
             p->PutString("lost");
             p->PutInt(1);
             p->ClosePack();
         },
         Cat({PackHead(-7, 0), Le32(0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new packer for each case, so that any leftovers from an earlier layout come from the
        // case's own steps.
        PackerRef packer(c.version);
        c.drive(packer.p);
        ASSERT_NE(packer->PackBytes(), nullptr);
        EXPECT_EQ(AsBytes(packer->PackBytes(), packer->PackSize()), c.expected);
    }
}

// The finished pack's bytes stay, where they are, while the next pack is built.
TEST(MsgbusPack, FinishedBytesStayWhileTheNextPackIsBuilt) {
    PackerRef packer;
    packer->OpenPack();
    packer->DefineField("a", 'S', 255, 4);
    packer->PutString("kept");
    packer->ClosePack();
    // The address is kept apart from the copy of the contents: a caller may hold this pointer
    // while the next pack is being built, so neither may change before the next ClosePack.
    const void* where = packer->PackBytes();
    const Bytes kept = AsBytes(where, packer->PackSize());
    packer->PutString("more");
    packer->ClearRows();
    packer->OpenPack();
    packer->DefineField("other", 'I', 1, 1);
    // A long value, so that building the next pack needs far more room than the finished one
    // occupies.
    packer->PutString(std::string(5000, 'x').c_str());
    EXPECT_EQ(packer->PackBytes(), where);
    EXPECT_EQ(AsBytes(packer->PackBytes(), packer->PackSize()), kept);
}

TEST(MsgbusMessage, EncodesEveryKindOfMessageAsWrittenOut) {
    struct Case {
        const char* what;
        std::function<void(IEsbMessage*)> drive;
        Bytes expected;
    };
    const Case cases[] = {
        {"items in tag order whatever the order of first use, each set twice",
         [](IEsbMessage* m) {
             m->SetFunctionNo(0, 620025);
             // First use is in the order 54, 8, -3, 53, 100, 2, and the result must be -3, 2, 8,
             // 53, 54, 100. Tags are compared as signed numbers, so -3 comes first.
             m->TagItem(54)->SetRawValue("p", 1);
             m->TagItem(8)->SetIntValue(1, 0);
             m->TagItem(-3)->SetRawValue("", 0);
             m->TagItem(53)->SetIntValue(11, 0);
             m->TagItem(100);
             m->TagItem(2)->SetIntValue(-2, 0);
             // From here items change their kind: 8 from integer to raw, 54 from raw to integer.
             // Only the last value may show, and the count stays 6.
             m->TagItem(8)->SetRawValue("text", 4);
             m->TagItem(54)->SetIntValue(7, 0);
             m->TagItem(-3)->SetRawValue("again", 5);
         },
         Cat({Text("MBES"),
              {1},
              I32(620025),
              Le32(6),
              RawItem(-3, "again"),
              IntItem(2, -2),
              RawItem(8, "text"),
              IntItem(53, 11),
              IntItem(54, 7),
              IntItem(100, 0)})},
        {"raw values copied from an item's own bytes",
         [](IEsbMessage* m) {
             IEsbItem* item = m->TagItem(8);
             item->SetRawValue("abcdef", 6);
             // The source lies inside the buffer being replaced: three bytes from offset 2 of
             // "abcdef" must give "cde", although the old contents end with this call.
             item->SetRawValue(static_cast<const char*>(item->RawValue()) + 2, 3);
             m->TagItem(9)->SetRawValue(item->RawValue(), 2);
             item->SetRawValue(item->RawValue(), item->RawLength());
         },
         Cat({Text("MBES"), {1}, I32(0), Le32(2), RawItem(8, "cde"), RawItem(9, "cd")})},
        {"NULL bytes or a length below 1 hold no bytes",
         [](IEsbMessage* m) {
             // Both items still exist and stay raw, with length 0; the length 5 given with the
             // null pointer is ignored.
             m->TagItem(1)->SetRawValue(nullptr, 5);
             m->TagItem(2)->SetRawValue("x", -1);
         },
         Cat({Text("MBES"), {1}, I32(0), Le32(2), RawItem(1, ""), RawItem(2, "")})},
        {"an encoding shorter than the one before",
         [](IEsbMessage* m) {
             m->SetFunctionNo(0, 112202);
             m->TagItem(8)->SetRawValue(std::string(2000, 'L').data(), 2000);
             m->TagItem(9)->SetIntValue(3, 0);
             int length = 0;
             // Builds the long encoding of 13+2009+9 = 2031 bytes first. The one compared below
             // has 13+10+9 = 32, so neither the old length nor old bytes may carry over.
             m->Encode(&length);
             m->TagItem(8)->SetRawValue("s", 1);
         },
         Cat({Text("MBES"), {1}, I32(112202), Le32(2), RawItem(8, "s"), IntItem(9, 3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EsbRef esb;
        c.drive(esb.m);
        int length = 0;
        const char* bytes = esb->Encode(&length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(AsBytes(bytes, length), c.expected);
    }
}

TEST(MsgbusRefs, LastDropFreesAndLiveCountsFollow) {
    // Counts taken before the test's own objects exist; comparing against them keeps the test
    // independent of whatever else is alive.
    const int packers = MsgbusLivePackers();
    const int messages = MsgbusLiveMessages();
    IPacker* packer = NewPacker(33);
    IEsbMessage* esb = NewESBMessage(0);
    ASSERT_NE(packer, nullptr);
    ASSERT_NE(esb, nullptr);
    EXPECT_EQ(packer->RefCount(), 0);
    EXPECT_EQ(esb->RefCount(), 0);
    EXPECT_EQ(packer->Version(), 33);
    EXPECT_EQ(MsgbusLivePackers(), packers + 1);
    EXPECT_EQ(MsgbusLiveMessages(), messages + 1);

    // Two references each, so that the first drop can be seen to leave the object alive and the
    // second to free it.
    packer->TakeRef();
    packer->TakeRef();
    esb->TakeRef();
    esb->TakeRef();
    // Gives the message an item with bytes of its own, which the message has to release along with
    // itself.
    esb->TagItem(8)->SetRawValue("owned by the message", 20);
    packer->DropRef();
    esb->DropRef();
    EXPECT_EQ(packer->RefCount(), 1);
    EXPECT_EQ(esb->RefCount(), 1);
    EXPECT_EQ(MsgbusLivePackers(), packers + 1);
    EXPECT_EQ(MsgbusLiveMessages(), messages + 1);
    packer->DropRef();
    esb->DropRef();
    EXPECT_EQ(MsgbusLivePackers(), packers);
    EXPECT_EQ(MsgbusLiveMessages(), messages);
}

TEST(MsgbusFail, NthCallOnceOrFromThenOn) {
    // Lets one sequence run against both factories, whose failure switches work alike but count
    // separately.
    struct Factory {
        const char* name;
        void(MDCALL* arm)(int, int);
        int(MDCALL* calls)();
        std::function<bool()> make;  // true when an object came back (freed at once)
    };
    const Factory factories[] = {
        {"packer", MsgbusFailPacker, MsgbusPackerCalls,
         [] {
             IPacker* p = NewPacker(33);
             if (p == nullptr) return false;
             // No reference was ever taken, and a single drop still frees the object; a caller
             // that gives up early need not call TakeRef first.
             p->DropRef();
             return true;
         }},
        {"esb", MsgbusFailEsb, MsgbusEsbCalls,
         [] {
             IEsbMessage* m = NewESBMessage(0);
             if (m == nullptr) return false;
             m->DropRef();
             return true;
         }},
    };
    for (const Factory& f : factories) {
        SCOPED_TRACE(f.name);
        // The counter is not reset by arming, so the check at the end works with the difference.
        const int calls = f.calls();
        // First argument: which call from now on fails. Second: 0 for that call alone, 1 for that
        // call and those after it.
        f.arm(2, 0);
        // The order of the calls matters, and a braced list guarantees it: its elements are
        // evaluated from left to right.
        EXPECT_EQ((std::vector<bool>{f.make(), f.make(), f.make(), f.make()}),
                  (std::vector<bool>{true, false, true, true}));
        // The third and fourth calls fail, and the factory would go on failing until it is armed
        // again.
        f.arm(3, 1);
        EXPECT_EQ((std::vector<bool>{f.make(), f.make(), f.make(), f.make()}),
                  (std::vector<bool>{true, true, false, false}));
        f.arm(1, 0);  // re-arming counts afresh
        EXPECT_FALSE(f.make());
        // A call number of 0 switches failing off, whatever the second argument. Without this the
        // tests that follow could get null objects.
        f.arm(0, 1);
        EXPECT_TRUE(f.make());
        // 4 + 4 + 1 + 1 calls of make, four of which returned nothing.
        EXPECT_EQ(f.calls(), calls + 10);  // failed calls count too
    }
}

// ---- Decoder on malformed input ----------------------------------------------------------

const Bytes kPackHead = {'M', 'B', 'P', 'K', 1, 33, 0, 0, 0};
// Magic, format 1 and function number 1. The item count has to follow, and each case supplies its
// own.
const Bytes kEsbHead = {'M', 'B', 'E', 'S', 1, 1, 0, 0, 0};
// One 'S' field "s" of width 255, scale 4.
const Bytes kFieldS = Cat({{1, 0, 1, 's', 'S'}, Le32(255), Le32(4)});

TEST(MsgbusDecode, RejectsEveryTruncationOfValidInput) {
    PackerRef packer;
    packer->OpenPack();
    packer->DefineField("s", 'S', 255, 4);
    packer->DefineField("i", 'I', 255, 4);
    packer->DefineField("c", 'C', 255, 4);
    packer->DefineField("r", 'R', 2048, 4);
    packer->PutString("text");
    packer->PutInt(1);
    packer->PutChar('c');
    packer->PutRaw("raw", 3);
    packer->ClosePack();
    const Bytes pack = AsBytes(packer->PackBytes(), packer->PackSize());
    EsbRef esb;
    esb->TagItem(1)->SetIntValue(1, 0);
    // Puts the whole pack inside the message, so that cuts also fall within a long raw value.
    esb->TagItem(8)->SetRawValue(pack.data(), static_cast<int>(pack.size()));
    int length = 0;
    const char* encoded = esb->Encode(&length);
    const Bytes message = AsBytes(encoded, length);

    msgbus::Pack p;
    msgbus::Message m;
    // Tries each length from 0 to one byte short of the whole. A cut may fall inside a number, a
    // name or a value, and none of these may pass as a shorter valid pack.
    for (size_t n = 0; n < pack.size(); ++n) {
        EXPECT_FALSE(msgbus::DecodePack(pack.data(), n, &p, nullptr)) << n;
    }
    for (size_t n = 0; n < message.size(); ++n) {
        EXPECT_FALSE(msgbus::DecodeMessage(message.data(), n, &m, nullptr)) << n;
    }
    // The full length must pass, or the rejections above would prove nothing.
    EXPECT_TRUE(msgbus::DecodePack(pack.data(), pack.size(), &p, nullptr));
    EXPECT_TRUE(msgbus::DecodeMessage(message.data(), message.size(), &m, nullptr));
    // A null pointer is refused whatever size comes with it.
    EXPECT_FALSE(msgbus::DecodePack(nullptr, 100, &p, nullptr));
    EXPECT_FALSE(msgbus::DecodeMessage(nullptr, 100, &m, nullptr));
}

TEST(MsgbusDecode, RejectsMalformedPacks) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each entry is meant to break one rule. The bytes 01 10 are a field count of 4097, and
    // 0x01000001 is 16777217 rows. The text length 0xFFFFFFF0 is so large that adding it to a
    // 32-bit position would wrap around, so it has to be compared with the bytes that remain.
    const Case cases[] = {
        {"wrong magic", Cat({{'M', 'B', 'P', 'X', 1, 33, 0, 0, 0, 0, 0}, Le32(0)})},
        {"unknown format", Cat({{'M', 'B', 'P', 'K', 2, 33, 0, 0, 0, 0, 0}, Le32(0)})},
        {"a message", Cat({kEsbHead, Le32(0)})},
        {"trailing byte", Cat({kPackHead, {0, 0}, Le32(0), {0}})},
        {"unknown field type", Cat({kPackHead, {1, 0, 1, 's', 'X'}, Le32(255), Le32(4), Le32(0)})},
        {"field count over the limit", Cat({kPackHead, {0x01, 0x10}})},
        {"name longer than the rest", Cat({kPackHead, {1, 0, 200, 's', 'S'}})},
        {"rows without fields", Cat({kPackHead, {0, 0}, Le32(1)})},
        {"row count beyond the bytes", Cat({kPackHead, {1, 0}, kFieldS, Le32(0xFFFFFFFF)})},
        {"row count over the limit", Cat({kPackHead, {1, 0}, kFieldS, Le32(0x01000001)})},
        {"text length beyond the bytes",
         Cat({kPackHead, {1, 0}, kFieldS, Le32(1), Le32(0xFFFFFFF0), {'a', 'b', 'c', 'd'}})},
    };
    for (const Case& c : cases) {
        msgbus::Pack pack;
        // A marker value: a failed decode must leave the caller's pack as it was, so 99 has to
        // survive.
        pack.version = 99;
        std::string error;
        EXPECT_FALSE(msgbus::DecodePack(c.bytes.data(), c.bytes.size(), &pack, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(pack.version, 99) << c.what << ": output touched on failure";
    }
    // The smallest valid pack: 9 bytes of head, no fields and no rows, 15 bytes in all.
    const Bytes minimal = Cat({kPackHead, {0, 0}, Le32(0)});
    msgbus::Pack pack;
    EXPECT_TRUE(msgbus::DecodePack(minimal.data(), minimal.size(), &pack, nullptr));
    EXPECT_TRUE(msgbus::LooksLikePack(minimal.data(), minimal.size()));
    EXPECT_FALSE(msgbus::LooksLikePack(kEsbHead.data(), kEsbHead.size()));
    // The magic alone is too short to count as a pack.
    EXPECT_FALSE(msgbus::LooksLikePack("MBPK", 4));
    EXPECT_FALSE(msgbus::LooksLikePack(nullptr, 10));
}

TEST(MsgbusDecode, RejectsMalformedMessages) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Bytes intItem3 = Cat({Le32(3), {0}, Le32(5)});
    // Tags must rise strictly, so a repeated tag is refused just like a falling one. The huge item
    // count must be refused although the first item after it is well formed.
    const Case cases[] = {
        {"wrong magic", Cat({{'M', 'B', 'E', 'X', 1, 1, 0, 0, 0}, Le32(0)})},
        {"unknown format", Cat({{'M', 'B', 'E', 'S', 0, 1, 0, 0, 0}, Le32(0)})},
        {"a pack", Cat({kPackHead, {0, 0}, Le32(0)})},
        {"trailing byte", Cat({kEsbHead, Le32(0), {0}})},
        {"item count beyond the bytes", Cat({kEsbHead, Le32(0xFFFFFFFF), intItem3})},
        {"unknown item kind", Cat({kEsbHead, Le32(1), Le32(3), {2}, Le32(5)})},
        {"repeated tag", Cat({kEsbHead, Le32(2), intItem3, intItem3})},
        {"descending tags", Cat({kEsbHead, Le32(2), Cat({Le32(4), {0}, Le32(5)}), intItem3})},
        {"raw length beyond the bytes",
         Cat({kEsbHead, Le32(1), Le32(8), {1}, Le32(0x7FFFFFFF), {'a'}})},
    };
    for (const Case& c : cases) {
        msgbus::Message message;
        // The same marker as for packs: on failure the function number must still be 99.
        message.functionNo = 99;
        std::string error;
        EXPECT_FALSE(msgbus::DecodeMessage(c.bytes.data(), c.bytes.size(), &message, &error))
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(message.functionNo, 99) << c.what << ": output touched on failure";
    }
    // The tag FF FF FF FF is -1 and may stand before 3. If tags were compared as unsigned numbers,
    // it would be the largest one and this message would be refused as descending.
    const Bytes negative =
        Cat({kEsbHead, Le32(2), Cat({Le32(0xFFFFFFFF), {0}, Le32(1)}), intItem3});
    msgbus::Message message;
    ASSERT_TRUE(msgbus::DecodeMessage(negative.data(), negative.size(), &message, nullptr));
    EXPECT_EQ(message.items[0].tag, -1);
}

}  // namespace
