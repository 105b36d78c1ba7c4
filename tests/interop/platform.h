// The OS pieces of the interop host: loading the plug-in at run time as a host does, running
// another program and, where the OS has it, holding a file open without write sharing.
// One implementation file per OS.
#ifndef MDLINK_TESTS_INTEROP_PLATFORM_H
#define MDLINK_TESTS_INTEROP_PLATFORM_H

#include <string>
#include <vector>

namespace interop {

// A shared library loaded by path (dlopen, LoadLibrary); unloaded at destruction.
class Library {
  public:
    Library() = default;
    ~Library();
    // False with the OS's reason when the library does not load.
    bool Open(const std::string& path, std::string* error);
    // The address of an exported symbol by its exact name, or NULL.
    void* Find(const char* name) const;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

  private:
    void* m_handle = nullptr;
};

// Runs a program with its arguments (argv[0] is the program's path) and waits for it.
// Returns its exit code, or -1 when it did not start.
int RunProgram(const std::vector<std::string>& argv);

// Opens a file for reading while refusing to share writing, as a careless reader would.
// Returns a token for ReleaseFile, or NULL (with *supported false where the OS has no such
// mode: POSIX files are never locked by opening them).
void* HoldWithoutWriteSharing(const std::string& path, bool* supported);
void ReleaseFile(void* token);
// True when some handle holds the file open (an exclusive open is refused); *supported false
// where the OS cannot tell.
bool IsHeldOpen(const std::string& path, bool* supported);

}  // namespace interop

#endif  // MDLINK_TESTS_INTEROP_PLATFORM_H
