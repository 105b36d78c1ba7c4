// The host's side of the plug-in contract: its configuration object and the two callbacks
// it registers. The plug-in only calls these; the host owns them.
#ifndef MDLINK_HOST_API_HOSTAPI_H
#define MDLINK_HOST_API_HOSTAPI_H

#include "mdcall.h"

// The configuration object handed to InitHQScan. The plug-in reads it through slot 5
// (texts) and slot 6 (integers) only; the host may call it from any of its threads, and the
// object must stay valid until ReleaseHQScan returns.
//
// The slot table carries no virtual destructor, so that every compiler lays the slots out
// in declaration order. Do not add, remove or reorder operations.
class IHostConfig {
  public:
    // Slot 0: an interface revision number the host chooses.
    virtual int MDCALL Revision() = 0;
    // Slot 1: the number of sections.
    virtual int MDCALL SectionCount() = 0;
    // Slot 2: 1 when the section exists.
    virtual int MDCALL HasSection(const char* section) = 0;
    // Slot 3: 1 when the key exists in the section.
    virtual int MDCALL HasKey(const char* section, const char* key) = 0;
    // Slot 4: the path of the configuration's source, or NULL.
    virtual const char* MDCALL SourceName() = 0;
    // Slot 5: the text of a key, `def` when absent. May return NULL. The text stays valid
    // until the object is destroyed.
    virtual const char* MDCALL GetString(const char* section, const char* key, const char* def) = 0;
    // Slot 6: the integer value of a key, `def` when absent or not a number.
    virtual int MDCALL GetInt(const char* section, const char* key, int def) = 0;

  protected:
    ~IHostConfig() = default;
};

// Callback types registered with CallbackRegister.
enum {
    kCallbackData = 1,
    kCallbackMessage = 2,
};

// Kinds carried by the fifth argument of the data callback.
enum {
    kDataKindStream = 0,
    kDataKindReference = 1,
    kDataKindUdp = 2,
};

// Data callback: an encoded ESB message (valid only during the call), its length, 0, 0 and
// the kind. The result is not used.
typedef int(MDCALL* MdDataCallback)(const char* data, int length, int reserved1, int reserved2,
                                    int kind);

// Message callback: a GBK text that begins with "mdlink.dll...", its level and 3. The
// result is not used.
typedef int(MDCALL* MdMessageCallback)(const char* text, int level, int third);

#endif  // MDLINK_HOST_API_HOSTAPI_H
