// msgbus: the host's message packer and ESB message, as the plug-in calls them.
//
// A packer builds a pack: field definitions and rows of values. An ESB message carries a
// function number and items by tag, each an integer or raw bytes; Encode gives its bytes.
// Both are reference counted: a factory returns an object with no reference, the caller
// takes one with TakeRef, and the last DropRef frees it. The encodings are described in
// docs/msgbus.md; msgdecode.h reads them back.
//
// An object is used by one thread at a time; the factories may be called from any thread.
// The slot tables carry no virtual destructor, so the slot numbers hold under every
// compiler: do not reorder them.
#ifndef MDLINK_HOST_MSGBUS_MSGBUS_H
#define MDLINK_HOST_MSGBUS_MSGBUS_H

#include "../api/mdcall.h"

// MSGBUS_API marks the library's exports: the build defines it as MD_EXPORT for the library
// itself and as MD_IMPORT for every target that links it.

class IPacker {
  public:
    virtual int MDCALL Version() = 0;   // 0: the version given to NewPacker
    virtual void MDCALL TakeRef() = 0;  // 1
    virtual void MDCALL DropRef() = 0;  // 2: frees the packer at the last reference
    virtual int MDCALL RefCount() = 0;  // 3
    // 4: starts a new pack: no fields, no rows. The last finished pack's bytes stay until the
    // next ClosePack or FreeBytes.
    virtual void MDCALL OpenPack() = 0;
    virtual int MDCALL FieldCount() = 0;  // 5
    // 6: declares the next field: type 'S' text, 'I' integer, 'C' character, 'R' raw bytes.
    virtual void MDCALL DefineField(const char* name, char type, int width, int scale) = 0;
    // 7..11: put the next value of the current row, in field order. A row is complete when
    // every field has a value; the next put begins a new row. A value of another kind than its
    // field is converted (an integer into an 'S' field is held as its decimal text). Without
    // fields a put is ignored.
    virtual void MDCALL PutString(const char* text) = 0;           // 7
    virtual void MDCALL PutInt(int value) = 0;                     // 8
    virtual void MDCALL PutDouble(double value) = 0;               // 9
    virtual void MDCALL PutChar(char value) = 0;                   // 10
    virtual void MDCALL PutRaw(const void* data, int length) = 0;  // 11
    // 12: finishes the pack: encodes the fields and every row (a row left incomplete is
    // completed with empty values) into the pack's bytes, replacing earlier bytes.
    virtual void MDCALL ClosePack() = 0;
    virtual const void* MDCALL PackBytes() = 0;  // 13: the finished pack's bytes, or NULL
    virtual int MDCALL PackSize() = 0;           // 14: their length, 0 without a pack
    // 15: rows put since OpenPack or ClearRows, an unfinished one included.
    virtual int MDCALL RowCount() = 0;
    virtual int MDCALL Reserved16() = 0;  // 16
    virtual int MDCALL Reserved17() = 0;  // 17
    virtual int MDCALL Reserved18() = 0;  // 18
    // 19: frees the bytes of the finished pack; `bytes` must be what PackBytes gave (any other
    // pointer is ignored).
    virtual void MDCALL FreeBytes(const void* bytes) = 0;
    // 20: removes every row; the field definitions stay.
    virtual void MDCALL ClearRows() = 0;

  protected:
    ~IPacker() = default;
};

class IEsbItem {
  public:
    virtual int MDCALL Tag() = 0;               // 0
    virtual int MDCALL IsRaw() = 0;             // 1
    virtual int MDCALL IntValue() = 0;          // 2
    virtual int MDCALL RawLength() = 0;         // 3
    virtual const void* MDCALL RawValue() = 0;  // 4
    virtual int MDCALL Reserved5() = 0;         // 5
    virtual int MDCALL Reserved6() = 0;         // 6
    virtual int MDCALL Reserved7() = 0;         // 7
    // 8: the item holds an integer; the second argument is not used.
    virtual void MDCALL SetIntValue(int value, int unused) = 0;
    // 9: the item holds a copy of the bytes.
    virtual void MDCALL SetRawValue(const void* data, int length) = 0;

  protected:
    ~IEsbItem() = default;
};

class IEsbMessage {
  public:
    virtual int MDCALL Version() = 0;   // 0
    virtual void MDCALL TakeRef() = 0;  // 1
    virtual void MDCALL DropRef() = 0;  // 2: frees the message and its items
    // 3: the item of a tag, created empty on first use; owned by the message.
    virtual IEsbItem* MDCALL TagItem(int tag) = 0;
    virtual int MDCALL ItemCount() = 0;  // 4
    // 5: the encoded message, owned by the message and valid until the next Encode or the
    // last DropRef; its length goes to *length.
    virtual const char* MDCALL Encode(int* length) = 0;
    virtual int MDCALL FunctionNo() = 0;  // 6
    virtual int MDCALL RefCount() = 0;    // 7
    // 8: sets the function number; the first argument is not used.
    virtual void MDCALL SetFunctionNo(int unused, int functionNo) = 0;

  protected:
    ~IEsbMessage() = default;
};

extern "C" {
// Factories. NULL when the object cannot be made (or a test asked for a failure).
MSGBUS_API IPacker* MDCALL NewPacker(int version);
MSGBUS_API IEsbMessage* MDCALL NewESBMessage(int version);

// Test switches, not part of the host's interface. The n-th call (counted from 1 since the
// last arming) of the factory fails; with `always`, every call from the n-th on fails. n = 0
// disarms. The counts cover NewPacker and NewESBMessage separately.
MSGBUS_API void MDCALL MsgbusFailPacker(int n, int always);
MSGBUS_API void MDCALL MsgbusFailEsb(int n, int always);
// Number of packers and messages alive now (made and not yet freed by their last DropRef).
MSGBUS_API int MDCALL MsgbusLivePackers();
MSGBUS_API int MDCALL MsgbusLiveMessages();
// Number of calls of each factory since load (failed ones included).
MSGBUS_API int MDCALL MsgbusPackerCalls();
MSGBUS_API int MDCALL MsgbusEsbCalls();
}

#endif  // MDLINK_HOST_MSGBUS_MSGBUS_H
