#include "dbf_fields.h"

#include <cstring>

#include "../common/text_scan.h"
#include "../common/text_util.h"

int GetTrimmedField(CProcessDBF& dbf, const char* name, char* out, size_t outSize) {
    char value[256];
    int result = dbf.GetFieldValue(name, value, sizeof(value));
    if (result < 0) value[0] = '\0';
    TrimCopy(out, outSize, value);
    return result;
}

void GetTrimmedFieldAt(const CProcessDBF& dbf, int index, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    const char* bytes = nullptr;
    int length = dbf.FieldBytesAt(index, &bytes);
    size_t begin = 0;
    size_t size =
        length > 0 ? textscan::TrimmedText(bytes, static_cast<size_t>(length), &begin) : 0;
    if (size > outSize - 1) size = outSize - 1;
    if (size > 0) memcpy(out, bytes + begin, size);
    memset(out + size, 0, outSize - size);
}
