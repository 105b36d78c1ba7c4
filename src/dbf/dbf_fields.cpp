/*
 * Reads an integer field by parsing the view of its bytes.
 */
#include "dbf_fields.h"

#include "../common/text_util.h"

int DbfFieldInt(const CProcessDBF& dbf, int index) {
    const char* value = nullptr;
    size_t length = DbfFieldView(dbf, index, &value);
    return ParseIntView(value, length);
}
