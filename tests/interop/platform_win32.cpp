// The Windows pieces of the interop host.
#include <windows.h>

#include "platform.h"

namespace interop {

namespace {

// One argument quoted for CreateProcess's command line, as the C runtime splits it again.
std::string Quote(const std::string& arg) {
    // An empty argument needs quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    // Backslashes are held back until the next character shows their meaning: before a quote they
    // are doubled and one more escapes the quote, elsewhere they stay as they are. One backslash
    // and a quote thus become three backslashes and a quote.
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"')
            out.append(slashes * 2 + 1, '\\');
        else
            out.append(slashes, '\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace

Library::~Library() {
    if (m_handle != nullptr) ::FreeLibrary(static_cast<HMODULE>(m_handle));
}

bool Library::Open(const std::string& path, std::string* error) {
    m_handle = ::LoadLibraryA(path.c_str());
    if (m_handle == nullptr && error)
        *error = "LoadLibrary failed with error " + std::to_string(::GetLastError());
    return m_handle != nullptr;
}

void* Library::Find(const char* name) const {
    if (m_handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::string line;
    for (const std::string& a : argv) {
        // Quote never returns an empty text, so the line is empty only before the first argument.
        if (!line.empty()) line.push_back(' ');
        line += Quote(a);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return -1;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    bool got = ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Codes beyond the int range, such as 0xC0000005 for an access violation, come out negative.
    return got ? static_cast<int>(code) : -1;
}

void* HoldWithoutWriteSharing(const std::string& path, bool* supported) {
    *supported = true;
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFile reports failure as INVALID_HANDLE_VALUE, which is not null, so it is mapped to
    // the null that callers and ReleaseFile test for.
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void ReleaseFile(void* token) {
    if (token != nullptr) ::CloseHandle(static_cast<HANDLE>(token));
}

bool IsHeldOpen(const std::string& path, bool* supported) {
    *supported = true;
    // Share mode 0 asks for the file alone, so the open is refused while another handle has it
    // open for reading or writing.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    // Other failures, such as a missing file, do not count as held.
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace interop
