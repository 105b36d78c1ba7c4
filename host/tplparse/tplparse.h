// tplparse: the host's template-driven reader of fixed-format text files.
//
// InitAnalyze reads a data file by a template (SGTTemplate.xml) and gives a handle; each
// parser object made on the handle walks the file's records with a cursor of its own.
//
// The data file holds one record a line (LF or CRLF; empty lines are no records). A record's
// fields are separated by the separator of its type, and its first field is the record
// type. The template names, per record type, the fields after the type and a repeated group
// whose count is the value of a named field (see SGTTemplate.xml). Lines of types the
// template does not declare are records too: they have a type but no named fields.
// Splitting is GBK-aware: the second byte of a two-byte character (lead 0x81-0xFE, trail
// 0x40-0xFE but 0x7F) is part of the value even when it is the separator's byte. Values
// are the file's bytes as they stand, blanks included.
//
// Bounds: a template of at most 1 MiB, a data file of at most 16 MiB, lines of at most
// 64 KiB and at most 1,000,000 records; anything beyond makes InitAnalyze fail.
//
// Threads: a handle's data are read-only once made; each parser object is used by one
// thread at a time. The handle and its objects may be freed in any order: the data live
// until the last of them is gone.
#ifndef MDLINK_HOST_TPLPARSE_TPLPARSE_H
#define MDLINK_HOST_TPLPARSE_TPLPARSE_H

#include "../api/mdcall.h"

// TPLPARSE_API marks the library's exports: the build defines it as MD_EXPORT for the library
// itself and as MD_IMPORT for every target that links it.

// Size of the buffer a field value is read into.
enum { kAnalyzeValueSize = 100 };

class IAnalyzeObject {
  public:
    // Slot 0: the value of a field of the current record, copied NUL-terminated into `buffer`
    // (kAnalyzeValueSize bytes; a longer value is cut before the character that does not
    // fit) and returned. NULL when the field is empty, missing from the line, not named by
    // the record's layout (a group field beyond the count), or there is no current record.
    virtual const char* MDCALL GetFieldValue(const char* name, char* buffer) = 0;
    // Slot 1: goes to the first record (at end at once when the file has none).
    virtual void MDCALL MoveFirst() = 0;
    // Slot 2: the number of records of the file.
    virtual int MDCALL RecordCount() = 0;
    // Slot 3: non-zero once the cursor has passed the last record, so that counting the
    // records visited before it reports the end gives the number of records.
    virtual int MDCALL IsEnd() = 0;
    // Slot 4: goes to the next record; 0 on success, -1 when already at end. Stepping off the
    // last record succeeds and leaves the cursor at end.
    virtual int MDCALL MoveNext() = 0;
    // Slot 5: the current record's type ("R0401"; NUL-terminated, valid until the cursor
    // moves), or NULL at end.
    virtual const char* MDCALL RecordType() = 0;
    // Slot 6: the 1-based number of the current record, 0 at end.
    virtual int MDCALL CurrentRecord() = 0;

  protected:
    ~IAnalyzeObject() = default;
};

extern "C" {
// Reads the data file by the template. NULL when either cannot be read or parsed (a missing
// or non-regular file, a file beyond the bounds, a template that is not well-formed XML or
// does not describe layouts as SGTTemplate.xml does).
TPLPARSE_API void* MDCALL InitAnalyze(const char* filePath, const char* templatePath);
// Ends a handle from InitAnalyze; NULL is ignored.
TPLPARSE_API void MDCALL UninitAnalyze(void* handle);
// A parser object on the handle, positioned on the first record; NULL for a NULL handle or
// when there is no memory.
TPLPARSE_API IAnalyzeObject* MDCALL NewAnalyzeObject(void* handle);
// Frees an object from NewAnalyzeObject; NULL is ignored.
TPLPARSE_API void MDCALL FreeAnalyzeObject(IAnalyzeObject* object);
}

#endif  // MDLINK_HOST_TPLPARSE_TPLPARSE_H
