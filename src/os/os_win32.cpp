// Windows implementation of the OS layer.
#include <windows.h>

#include <string>
#include <vector>

#include "os.h"
#include "os_seams.h"

namespace mdos {
namespace {

HANDLE ToHandle(const FileHandle& file) {
    return reinterpret_cast<HANDLE>(file.fd);
}

// The volume serial number and the 64-bit file index name a file on Windows.
bool ReadIdentity(HANDLE handle, uint64_t* volume, uint64_t* index) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

void SetError(int* lastError, DWORD code) {
    if (lastError) *lastError = static_cast<int>(code);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The path as the wide calls take it at any length: the ANSI text in UTF-16 (as the ANSI
// calls convert it), made absolute by GetFullPathNameW (a relative path against the current
// folder; "/" to "\", "." and ".." resolved, as the ANSI calls would), then "\\?\" before
// a drive path and "\\?\UNC\" for the "\\" of a UNC path. A path given in the
// "\\?\" or "\\.\" form, and a device that GetFullPathNameW gives in the latter, stay as
// they are. False with *error set when the path does not convert.
bool LongPath(const char* path, std::wstring* out, DWORD* error) {
    int length = path != nullptr && path[0] != '\0'
                     ? ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0)
                     : 0;
    if (length <= 1) {
        *error = path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) {
        *out = wide;
        return true;
    }
    std::wstring full;
    DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; size != 0 && attempt < 2; ++attempt) {
        full.assign(size, L'\0');
        DWORD got = ::GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
        if (got != 0 && got < size) {
            full.resize(got);
            break;
        }
        // The current folder changed between the two calls: once more with the new size.
        size = got;
        full.clear();
    }
    if (full.empty()) {
        *error = ::GetLastError() != 0 ? ::GetLastError() : ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
        *out = full;
    } else if (StartsWith(full, L"\\\\")) {
        *out = L"\\\\?\\UNC\\" + full.substr(2);
    } else if (full.size() >= 2 && full[1] == L':') {
        *out = L"\\\\?\\" + full;
    } else {
        *out = full;
    }
    return true;
}

}  // namespace

FileHandle OpenShared(const char* path, int* lastError) {
    FileHandle file;
    if (seams::OpenFails()) {
        SetError(lastError, ERROR_ACCESS_DENIED);
        return file;
    }
    if (path == nullptr) {
        SetError(lastError, ERROR_INVALID_PARAMETER);
        return file;
    }
    std::wstring longPath;
    DWORD pathError = 0;
    if (!LongPath(path, &longPath, &pathError)) {
        SetError(lastError, pathError);
        return file;
    }
    // The exchange's writer keeps rewriting the file: share reading and writing so that it
    // is never blocked, and deletion too, so that a writer may also move the file away or
    // replace it (ReplaceFile) while it is open; the reader then follows the new file at the
    // path. Never create the file.
    HANDLE handle = ::CreateFileW(
        longPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(lastError, ::GetLastError());
        return file;
    }
    // Device names such as "NUL" or "COM1" open too; only a disk file is a source.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        SetError(lastError, ERROR_INVALID_PARAMETER);
        ::CloseHandle(handle);
        return file;
    }
    if (!ReadIdentity(handle, &file.device, &file.inode)) {
        SetError(lastError, ::GetLastError());
        ::CloseHandle(handle);
        return file;
    }
    file.fd = reinterpret_cast<intptr_t>(handle);
    return file;
}

void CloseFile(FileHandle* file) {
    if (file->IsValid()) ::CloseHandle(ToHandle(*file));
    *file = FileHandle();
}

long ReadAt(const FileHandle& file, uint64_t offset, void* buffer, size_t length, int* lastError) {
    if (!file.IsValid()) {
        SetError(lastError, ERROR_INVALID_HANDLE);
        return -1;
    }
    if (seams::ReadFails()) {
        SetError(lastError, ERROR_READ_FAULT);
        return -1;
    }
    seams::ShortenRead(&length);
    // The result is a long, 32 bits on Windows: never report more than it holds.
    const size_t kMaxRead = 0x7FFFFFFF;
    if (length > kMaxRead) length = kMaxRead;
    size_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < length) {
        uint64_t position = offset + done;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(length - done);
        if (!::ReadFile(ToHandle(file), out + done, want, &got, &at)) {
            DWORD code = ::GetLastError();
            // A positioned read past the end fails with this code instead of reading 0.
            if (code == ERROR_HANDLE_EOF) break;
            SetError(lastError, code);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long>(done);
}

bool FileExists(const char* path) {
    std::wstring longPath;
    DWORD error = 0;
    return LongPath(path, &longPath, &error) &&
           ::GetFileAttributesW(longPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsSameFile(const FileHandle& file, const char* path) {
    std::wstring longPath;
    DWORD error = 0;
    if (!file.IsValid() || !LongPath(path, &longPath, &error)) return false;
    // Access 0 asks only for the file's attributes and meets no share mode; sharing
    // everything keeps this look from disturbing a writer that replaces the file. A folder
    // does not open this way, and a FIFO gives no identity: neither is the same file.
    HANDLE handle =
        ::CreateFileW(longPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    uint64_t volume = 0;
    uint64_t index = 0;
    bool same =
        ReadIdentity(handle, &volume, &index) && volume == file.device && index == file.inode;
    ::CloseHandle(handle);
    return same;
}

LocalTime GetLocalTime() {
    LocalTime t;
    if (seams::TestLocalTime(&t)) return t;
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
}

uint32_t TickCount() {
    uint32_t tick;
    if (seams::TestTickCount(&tick)) return tick;
    return static_cast<uint32_t>(::GetTickCount());
}

void SleepMs(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

std::string ExecutableDir() {
    // Grow the buffer until the whole path fits: a cut path would name another folder.
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string(".\\");
        if (n < path.size()) {
            std::string full(path.data(), n);
            size_t slash = full.rfind('\\');
            return slash == std::string::npos ? std::string(".\\") : full.substr(0, slash + 1);
        }
        if (path.size() >= 32768) return std::string(".\\");
        path.resize(path.size() * 2);
    }
}

char PathSeparator() {
    return '\\';
}

// --- Paths in log texts -----------------------------------------------------------------

// The plug-in's paths come in the ANSI code page, which is what the texts hold.
std::string PathForLog(const char* path) {
    return path == nullptr ? std::string() : std::string(path);
}

}  // namespace mdos
