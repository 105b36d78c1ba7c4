/*
 * Reads a whole file into memory under a size limit and hands the text to the bounded parser, with
 * a refusal at either step returned as false.
 */
#include "xml_load.h"

#include <tinyxml.h>

#include "../os/os.h"

bool ReadFileBounded(const char* path, size_t maxBytes, std::string* text) {
    if (path == nullptr || text == nullptr) return false;
    int error = 0;
    mdos::FileHandle file = mdos::OpenShared(path, &error);
    if (!file.IsValid()) return false;
    text->clear();
    char chunk[64 * 1024];
    uint64_t offset = 0;
    bool ok = true;
    for (;;) {
        long n = mdos::ReadAt(file, offset, chunk, sizeof(chunk), &error);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // Checked before the append, so the text never exceeds maxBytes; a file of exactly that
        // size still passes.
        if (text->size() + static_cast<size_t>(n) > maxBytes) {
            ok = false;
            break;
        }
        text->append(chunk, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    // Failures leave the loop by break so that the handle is closed here; the text then keeps the
    // chunks read before.
    mdos::CloseFile(&file);
    return ok;
}

bool LoadXmlBounded(TiXmlDocument* doc, const char* path) {
    std::string text;
    if (!ReadFileBounded(path, kXmlMaxBytes, &text)) {
        // A refused file leaves the document empty, as a refused text does.
        if (doc != nullptr) doc->Clear();
        return false;
    }
    return ParseXmlBoundedInPlace(doc, &text, kXmlMaxDepth);
}
