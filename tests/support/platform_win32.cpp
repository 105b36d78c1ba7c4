// The Windows pieces of the test support: GBK conversion through code page 936, temporary
// folders and the file operations of the dBASE writer.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"
#include "test_host.h"

namespace mdtest {

namespace {

const UINT kCodePageGbk = 936;

// Converts `length` bytes of code page `from` to UTF-16; false when any of them does not
// convert.
bool ToWide(UINT from, const char* text, int length, std::wstring* out) {
    if (length == 0) {
        out->clear();
        return true;
    }
    int n = ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (n <= 0) return false;
    out->assign(static_cast<size_t>(n), L'\0');
    return ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, length, &(*out)[0], n) == n;
}

// Converts UTF-16 to code page `to`; false when a character has no form in it.
bool FromWide(UINT to, const std::wstring& wide, std::string* out) {
    if (wide.empty()) {
        out->clear();
        return true;
    }
    int length = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    // The default-character report is refused for UTF-8, which has a form for everything.
    BOOL* report = to == CP_UTF8 ? nullptr : &usedDefault;
    DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    int n = ::WideCharToMultiByte(to, flags, wide.data(), length, nullptr, 0, nullptr, report);
    if (n <= 0 || usedDefault) return false;
    out->assign(static_cast<size_t>(n), '\0');
    n = ::WideCharToMultiByte(to, flags, wide.data(), length, &(*out)[0], n, nullptr, report);
    return n > 0 && !usedDefault;
}

bool Recode(UINT from, UINT to, const char* text, int length, std::string* out) {
    std::wstring wide;
    return ToWide(from, text, length, &wide) && FromWide(to, wide, out);
}

// Bytes of the character that starts at `text` in code page `from` (1 for a byte that
// cannot start one).
int CharLength(UINT from, const unsigned char* text, size_t left) {
    unsigned char lead = text[0];
    int length = 1;
    if (from == kCodePageGbk) {
        if (lead >= 0x81 && lead <= 0xFE) length = 2;
    } else if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    return static_cast<size_t>(length) <= left ? length : 1;
}

// Converts the whole text at once when it can; otherwise character by character, keeping
// the bytes of a character that does not convert as they are (as the iconv-based POSIX
// version does).
std::string Convert(const std::string& in, UINT from, UINT to) {
    std::string out;
    if (Recode(from, to, in.data(), static_cast<int>(in.size()), &out)) return out;
    out.clear();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
        if (bytes[i] < 0x80) {
            out.push_back(in[i]);
            ++i;
            continue;
        }
        int length = CharLength(from, bytes + i, in.size() - i);
        std::string piece;
        if (Recode(from, to, in.data() + i, length, &piece)) {
            out += piece;
            i += static_cast<size_t>(length);
        } else {
            out.push_back(in[i]);
            ++i;
        }
    }
    return out;
}

std::atomic<unsigned> g_nTempDirs{0};

// Opens an existing file for writing, sharing it with readers and writers.
HANDLE OpenForWriting(const std::string& path) {
    return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteAll(HANDLE file, uint64_t offset, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        uint64_t position = offset + done;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD written = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(file, bytes.data() + done, want, &written, &at) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool SetSize(HANDLE file, uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

std::string ErrorText(DWORD code) {
    return "Windows error " + std::to_string(code);
}

// Reads a whole file; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string* bytes) {
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    bytes->clear();
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) bytes->append(chunk, n);
    bool ok = ferror(in) == 0;
    fclose(in);
    return ok;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) {
    return Convert(gbk, kCodePageGbk, CP_UTF8);
}
std::string Utf8ToGbk(const std::string& utf8) {
    return Convert(utf8, CP_UTF8, kCodePageGbk);
}

TempDir::TempDir() {
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof(base), base);
    std::string root = (n > 0 && n < sizeof(base)) ? std::string(base, n) : std::string(".\\");
    if (root.back() != '\\' && root.back() != '/') root.push_back('\\');
    // Process id, tick and a counter make the name unique; creation refuses a taken one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = root + "mdlink-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(::GetTickCount()) + "-" +
                           std::to_string(g_nTempDirs.fetch_add(1));
        if (::CreateDirectoryA(path.c_str(), nullptr)) {
            m_path = path;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(m_path), ignored);
}

namespace platform {

struct tm LocalTm(time_t when) {
    struct tm local = {};
    localtime_s(&local, &when);
    return local;
}

unsigned ProcessId() {
    return static_cast<unsigned>(::GetCurrentProcessId());
}

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
        if (reason) *reason = ErrorText(code);
        return false;
    }
    // A reader holds `to` open without delete sharing: write the new bytes over it.
    std::string bytes;
    if (!ReadWhole(from, &bytes)) {
        if (reason) *reason = "cannot read " + from;
        return false;
    }
    HANDLE file = OpenForWriting(to);
    if (file == INVALID_HANDLE_VALUE) {
        if (reason) *reason = ErrorText(::GetLastError());
        return false;
    }
    bool ok = WriteAll(file, 0, bytes) && SetSize(file, bytes.size());
    if (!ok && reason) *reason = ErrorText(::GetLastError());
    ::CloseHandle(file);
    if (ok) ::DeleteFileA(from.c_str());
    return ok;
}

bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    HANDLE file = OpenForWriting(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, offset, bytes);
    return ::CloseHandle(file) && ok;
}

bool Truncate(const std::string& path, uint64_t size) {
    HANDLE file = OpenForWriting(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = SetSize(file, size);
    return ::CloseHandle(file) && ok;
}

}  // namespace platform

}  // namespace mdtest
