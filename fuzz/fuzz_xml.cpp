// Fuzzes the four XML loaders and the document of query 392. The first byte picks the
// loader; the rest is the file. Every input also checks the nesting walk against the parser,
// in the encoding setting the bounded parser chooses for the text: the walk must never count
// less than the parser nests; and where the setting is the legacy one (the document declares
// another encoding than UTF-8), the tree must be the one TinyXML builds when it chooses the
// encoding itself.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "lib/xmlbounded/xml_bounded.h"
#include "src/frame/deal_sgt.h"

namespace {

// The deepest element nesting of a parsed document, walked without recursion.
int DocumentDepth(const TiXmlNode* document) {
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> pending = {{document, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest) deepest = depth;
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
             child = child->NextSibling()) {
            pending.emplace_back(child, depth + (child->ToElement() != nullptr ? 1 : 0));
        }
    }
    return deepest;
}

std::string Printed(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

// Parses without the bound only what the walk let through, so an undercount shows as a
// deeper tree (or as the stack overflow the bound is there to prevent).
void CheckTheWalk(const uint8_t* text, size_t size) {
    const char* chars = reinterpret_cast<const char*>(text);
    const TiXmlEncoding encoding = XmlTextEncoding(chars, size);
    int walked = XmlNestingDepth(chars, size, encoding);
    if (walked < 0 || walked > kXmlMaxDepth) return;
    std::string padded(chars, size);
    padded.append(kXmlPadding, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, encoding);
    if (DocumentDepth(&doc) > walked) abort();
    if (encoding == TIXML_ENCODING_LEGACY) {
        // TinyXML reads byte by byte up to the declaration too, so it nests no deeper.
        TiXmlDocument own;
        own.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
        if (Printed(own) != Printed(doc)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CheckTheWalk(data + 1, size - 1);
    static const std::string path = fuzzinput::ScratchPath("xml");
    if (!fuzzinput::WriteFile(path, data + 1, size - 1)) return 0;
    CDealSgt& sgt = DealSgt();
    char* paths[] = {sgt.m_szBDPath, sgt.m_szRatePath, sgt.m_szStatusPath, sgt.m_szSwitchPath};
    for (char* target : paths) {
        memset(target, 0, kPathBufSize);
        strncpy(target, path.c_str(), kPathBufSize - 1);
    }
    switch (data[0] % 4) {
        case 0:
            sgt.LoadBDFile();
            break;
        case 1:
            sgt.LoadRateFile();
            break;
        case 2:
            sgt.LoadStatusFile();
            break;
        default:
            sgt.LoadSwitchFile();
            break;
    }
    std::unique_lock<std::shared_mutex> roll(sgt.m_rollLock);
    sgt.ReleaseAll();
    return 0;
}
