// tplparse: the host's template-driven reader of fixed-format text files.
//
// InitAnalyze reads a data file by a template (SGTTemplate.xml) and gives a handle; each
// parser object made on the handle walks the file's records with a cursor of its own. A
// handle and its objects are used by one thread at a time. Objects must be freed before the
// handle is ended.
#ifndef MDLINK_HOST_TPLPARSE_TPLPARSE_H
#define MDLINK_HOST_TPLPARSE_TPLPARSE_H

#include "../api/mdcall.h"

#if defined(TPLPARSE_BUILD)
#define TPLPARSE_API MD_EXPORT
#else
#define TPLPARSE_API MD_IMPORT
#endif

// Size of the buffer a field value is read into.
enum { kAnalyzeValueSize = 100 };

class IAnalyzeObject {
  public:
    // Slot 0: the value of a field of the current record, copied NUL-terminated into `buffer`
    // (kAnalyzeValueSize bytes, cut to fit) and returned; NULL when the record has no value
    // for the name or there is no current record.
    virtual const char* MDCALL GetFieldValue(const char* name, char* buffer) = 0;
    // Slot 1: goes to the first record (at end at once when the file has none).
    virtual void MDCALL MoveFirst() = 0;
    // Slot 2: the number of records of the file.
    virtual int MDCALL RecordCount() = 0;
    // Slot 3: non-zero once the cursor has passed the last record.
    virtual int MDCALL IsEnd() = 0;
    // Slot 4: goes to the next record; 0 on success, -1 when already at end. Stepping off the
    // last record succeeds and leaves the cursor at end.
    virtual int MDCALL MoveNext() = 0;
    // Slot 5: the current record's type ("R0401"), or NULL at end.
    virtual const char* MDCALL RecordType() = 0;
    // Slot 6: the 1-based number of the current record, 0 at end.
    virtual int MDCALL CurrentRecord() = 0;

  protected:
    ~IAnalyzeObject() = default;
};

extern "C" {
// Reads the data file by the template. NULL when either cannot be read or parsed.
TPLPARSE_API void* MDCALL InitAnalyze(const char* filePath, const char* templatePath);
TPLPARSE_API void MDCALL UninitAnalyze(void* handle);
// A parser object on the handle, positioned on the first record; NULL on failure.
TPLPARSE_API IAnalyzeObject* MDCALL NewAnalyzeObject(void* handle);
TPLPARSE_API void MDCALL FreeAnalyzeObject(IAnalyzeObject* object);
}

#endif  // MDLINK_HOST_TPLPARSE_TPLPARSE_H
