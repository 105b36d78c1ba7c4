// Row-buffer allocation faults for the DBF reader: a hooks table that passes everything on to
// another table, except that the n-th allocation or growth fails.
#ifndef MDLINK_TESTS_DBF_ALLOC_FAULTS_H
#define MDLINK_TESTS_DBF_ALLOC_FAULTS_H

#include <atomic>

#include "src/dbf/process_dbf.h"

namespace mdtest {

// Give Hooks() to one reader, or set it as the process-wide default (SetDefaultDbfHooks) to
// reach the readers inside the plug-in. The counters are atomic: as the default, the table
// serves readers on several threads. The table is valid while this object lives.
class DbfAllocFaults {
  public:
    explicit DbfAllocFaults(const DbfHooks& base = DbfOsHooks()) : m_base(base) {
        m_hooks = {this,      &Open,    &ReadAt,  &Close, &IsSameFile,
                   &AllocRow, &GrowRow, &FreeRow, &Report};
    }

    // The n-th allocation or growth (counted from 1 since this call) fails, and with `always`
    // every later one too. 0 disarms.
    void Arm(int nth, bool always) {
        m_nFailNth = 0;
        m_nCalls = 0;
        m_nFired = 0;
        m_bAlways = always;
        m_nFailNth = nth;
    }
    // How many allocations failed since the last Arm.
    int Fired() const { return m_nFired.load(); }

    const DbfHooks& Hooks() const { return m_hooks; }

  private:
    static DbfAllocFaults& Of(void* user) { return *static_cast<DbfAllocFaults*>(user); }
    static const DbfHooks& Base(void* user) { return Of(user).m_base; }

    bool Fires() {
        int nth = m_nFailNth.load();
        if (nth <= 0) return false;
        int calls = ++m_nCalls;
        bool fires = m_bAlways.load() ? calls >= nth : calls == nth;
        if (fires) ++m_nFired;
        return fires;
    }

    static mdos::FileHandle Open(void* user, const char* path, int* lastError) {
        return Base(user).open(Base(user).user, path, lastError);
    }
    static long ReadAt(void* user, const mdos::FileHandle& file, uint64_t offset, void* buffer,
                       size_t length, int* lastError) {
        return Base(user).readAt(Base(user).user, file, offset, buffer, length, lastError);
    }
    static void Close(void* user, const mdos::FileHandle& file) {
        Base(user).close(Base(user).user, file);
    }
    static bool IsSameFile(void* user, const mdos::FileHandle& file, const char* path) {
        return Base(user).isSameFile(Base(user).user, file, path);
    }
    static void* AllocRow(void* user, size_t size) {
        return Of(user).Fires() ? nullptr : Base(user).allocRow(Base(user).user, size);
    }
    static void* GrowRow(void* user, void* block, size_t size) {
        return Of(user).Fires() ? nullptr : Base(user).growRow(Base(user).user, block, size);
    }
    static void FreeRow(void* user, void* block) { Base(user).freeRow(Base(user).user, block); }
    static void Report(void* user, const char* text, int level) {
        Base(user).report(Base(user).user, text, level);
    }

    DbfHooks m_base;
    DbfHooks m_hooks;
    std::atomic<int> m_nFailNth{0};
    std::atomic<bool> m_bAlways{false};
    std::atomic<int> m_nCalls{0};
    std::atomic<int> m_nFired{0};
};

}  // namespace mdtest

#endif  // MDLINK_TESTS_DBF_ALLOC_FAULTS_H
