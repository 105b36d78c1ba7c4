#include "text_util.h"

#include <cstdlib>
#include <cstring>

#include "../dbf/process_dbf.h"

void TrimCopy(char* out, size_t outSize, const char* in) {
    if (out == nullptr || outSize == 0) return;
    memset(out, 0, outSize);
    if (in == nullptr) return;
    const char* begin = in;
    while (*begin == ' ') ++begin;
    const char* end = begin + strlen(begin);
    while (end > begin && end[-1] == ' ') --end;
    size_t length = static_cast<size_t>(end - begin);
    if (length > outSize - 1) length = outSize - 1;
    memcpy(out, begin, length);
}

int GetTrimmedField(CProcessDBF& dbf, const char* name, char* out, size_t outSize) {
    char value[256];
    int result = dbf.GetFieldValue(name, value, sizeof(value));
    if (result < 0) value[0] = '\0';
    TrimCopy(out, outSize, value);
    return result;
}

int ParseInt(const char* text) {
    if (text == nullptr) return 0;
    return static_cast<int>(strtol(text, nullptr, 10));
}

void CopyText(char* out, size_t size, const char* in) {
    if (out == nullptr || size == 0) return;
    memset(out, 0, size);
    if (in == nullptr) return;
    size_t length = strnlen(in, size - 1);
    memcpy(out, in, length);
}

bool StartsWith(const char* text, const char* prefix) {
    if (text == nullptr) return false;
    return strncmp(text, prefix, strlen(prefix)) == 0;
}
