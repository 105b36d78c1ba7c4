// GBK texts for the documents that declare a Chinese encoding, their bytes written out by
// hand, and the declarations they carry. Windows tools and the exchange's Chinese-locale
// systems write such files; their second bytes are taken for the lead bytes of longer
// characters by a reader that assumes UTF-8.
#ifndef MDLINK_TESTS_GBK_TEXTS_H
#define MDLINK_TESTS_GBK_TEXTS_H

#include <string>
#include <vector>

namespace gbktext {

const char kHongKongDollar[] = "\xB8\xDB\xB1\xD2";                  // 港币
const char kYuan[] = "\xC8\xCB\xC3\xF1\xB1\xD2";                    // 人民币
const char kHongKongMarket[] = "\xCF\xE3\xB8\xDB\xCA\xD0\xB3\xA1";  // 香港市场
const char kTencent[] = "\xCC\xDA\xD1\xB6\xBF\xD8\xB9\xC9";         // 腾讯控股
const char kSwitch[] = "\xBF\xAA\xB9\xD8";                          // 开关

// The labels such files declare. A file labelled "GB2312" is read as GBK (code page 936) by
// the common decoders and written so by Windows, so its texts use GBK's whole range too.
const char* const kLabels[] = {"GBK", "GB2312", "gbk"};

inline std::string Declaration(const std::string& label) {
    return "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n";
}

// One GBK character for each second byte from 0x80 to 0xFE, in that order. The first bytes
// take 0x81 to 0xA0 in turn, a range in which GBK assigns every second byte.
inline std::vector<std::string> EverySecondByte() {
    std::vector<std::string> characters;
    for (int second = 0x80; second <= 0xFE; ++second) {
        characters.push_back({static_cast<char>(0x81 + second % 0x20), static_cast<char>(second)});
    }
    return characters;
}

// Every character of EverySecondByte() run together.
inline std::string EverySecondByteRun() {
    std::string run;
    for (const std::string& character : EverySecondByte()) run += character;
    return run;
}

// Each character of EverySecondByte() as the whole text of an element `name`, so that every
// second byte stands right before the '<' of an end tag.
inline std::string ElementPerCharacter(const std::string& name) {
    std::string elements;
    for (const std::string& character : EverySecondByte()) {
        elements += "<" + name + ">" + character + "</" + name + ">";
    }
    return elements;
}

// Each character of EverySecondByte() as the value of an attribute of an empty element
// `name`, in double quotes and in single quotes by turns.
inline std::string AttributePerCharacter(const std::string& name) {
    std::string elements;
    bool single = false;
    for (const std::string& character : EverySecondByte()) {
        const char* quote = single ? "'" : "\"";
        elements += "<" + name + " text=" + quote + character + quote + "/>";
        single = !single;
    }
    return elements;
}

// Chinese names and notes around an entry's fields, as GBK files carry them in elements,
// attributes and comments that no loader reads: every second byte before the '<' of an end
// tag and before a closing quote, and all of them in one text.
inline std::string EntryDecoration() {
    return std::string("<Name>") + kHongKongDollar + "</Name><Note lang=\"" + kYuan + "\">" +
           EverySecondByteRun() + "</Note>" + ElementPerCharacter("Name") +
           AttributePerCharacter("Alias") + "<!-- " + kHongKongMarket + " -->";
}

}  // namespace gbktext

#endif  // MDLINK_TESTS_GBK_TEXTS_H
