// CDbfMemoryFiles: files held in memory, handed to a reader through a DbfHooks table of its
// own, so that tests and fuzzers give it bytes without a disk. Header only, so that a fuzzer
// takes it without the rest of the test support.
#ifndef MDLINK_TESTS_SUPPORT_DBF_MEMORY_H
#define MDLINK_TESTS_SUPPORT_DBF_MEMORY_H

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "src/dbf/process_dbf.h"
#include "tests/support/fault_counter.h"

// Paths naming byte strings. A reader that opened a path reads the file the path named then:
// edits through Bytes() show at its next read, as a writer's in-place rewrite does; Put() under
// the same path makes a new file, which the reader notices at its next header read, as it
// notices a rename over its path on disk. One thread uses the object and the readers of its
// table; the table is valid while the object lives.
class CDbfMemoryFiles {
  public:
    // The code an open of a path that names no file gives.
    enum { kNoSuchFile = 2 };

    // Puts `bytes` at `path` as a new file; the one there before lives on while it is open.
    void Put(const std::string& path, std::string bytes) {
        m_paths[path] = std::make_shared<std::string>(std::move(bytes));
    }
    // The bytes of the file at `path`, to edit in place; NULL when none is there.
    std::string* Bytes(const std::string& path) {
        auto it = m_paths.find(path);
        return it == m_paths.end() ? nullptr : it->second.get();
    }
    void Remove(const std::string& path) { m_paths.erase(path); }

    // From the next read on, the n-th read (1-based) fails with `error`, and with `always`
    // every later one too. 0 disarms. These files lie below the OS table, so its faults
    // (test_os.h) do not reach their reads; row buffers come from the table's `base`.
    void FailReads(int nth, int error, bool always = false) {
        m_nReadError = error;
        m_readFaults.Arm(nth, always);
    }

    // Handles opened and not closed yet.
    int OpenCount() const { return static_cast<int>(m_open.size()); }
    // Closes of a handle that was not open (closed twice, or never opened here).
    int StrayCloses() const { return m_nStrayCloses; }

    // A table over these files. Row buffers and messages go where `base` sends them.
    DbfHooks Hooks(const DbfHooks& base = DbfOsHooks()) {
        DbfHooks hooks = base;
        hooks.user = this;
        hooks.open = &Open;
        hooks.readAt = &ReadAt;
        hooks.close = &Close;
        hooks.isSameFile = &IsSameFile;
        return hooks;
    }

  private:
    using File = std::shared_ptr<std::string>;

    static CDbfMemoryFiles& Of(void* user) { return *static_cast<CDbfMemoryFiles*>(user); }

    static mdos::FileHandle Open(void* user, const char* path, int* lastError) {
        CDbfMemoryFiles& self = Of(user);
        auto it = self.m_paths.find(path);
        mdos::FileHandle handle;
        if (it == self.m_paths.end()) {
            *lastError = kNoSuchFile;
            return handle;
        }
        handle.fd = ++self.m_nLastHandle;
        // The identity is the file's own: a Put under the path gives another one.
        handle.inode = reinterpret_cast<uintptr_t>(it->second.get());
        self.m_open[handle.fd] = it->second;
        return handle;
    }

    static long ReadAt(void* user, const mdos::FileHandle& file, uint64_t offset, void* buffer,
                       size_t length, int* lastError) {
        CDbfMemoryFiles& self = Of(user);
        auto it = self.m_open.find(file.fd);
        if (it == self.m_open.end()) {
            *lastError = kBadHandle;
            return -1;
        }
        if (self.m_readFaults.Fires()) {
            *lastError = self.m_nReadError;
            return -1;
        }
        const std::string& bytes = *it->second;
        if (offset >= bytes.size()) return 0;
        size_t count = bytes.size() - static_cast<size_t>(offset);
        if (count > length) count = length;
        memcpy(buffer, bytes.data() + offset, count);
        return static_cast<long>(count);
    }

    static void Close(void* user, const mdos::FileHandle& file) {
        CDbfMemoryFiles& self = Of(user);
        if (self.m_open.erase(file.fd) == 0) ++self.m_nStrayCloses;
    }

    static bool IsSameFile(void* user, const mdos::FileHandle& file, const char* path) {
        CDbfMemoryFiles& self = Of(user);
        auto open = self.m_open.find(file.fd);
        auto named = self.m_paths.find(path);
        return open != self.m_open.end() && named != self.m_paths.end() &&
               open->second == named->second;
    }

    enum { kBadHandle = 9 };

    std::map<std::string, File> m_paths;
    std::map<intptr_t, File> m_open;
    intptr_t m_nLastHandle = 0;
    int m_nStrayCloses = 0;
    mdtest::FaultCounter m_readFaults;
    int m_nReadError = 0;
};

#endif  // MDLINK_TESTS_SUPPORT_DBF_MEMORY_H
