// What the set-ups of the three real-time streams share: the configured path, the creation
// and release of the packers and messages of a list. Each stream's own set-up, source check
// and release sit with the rest of its code.
#include "stream_setup.h"

#include "../publish/packers.h"

namespace streams {

Source ResolveSourcePath(CPluginContext& context, const char* key, char* path, bool& ready,
                         const char* formatFailText) {
    switch (
        context.ResolveConfiguredPath(key, path, {kLevelError, formatFailText, ", 失败!"}, false)) {
        case CPluginContext::Resolved::kPath:
            break;
        case CPluginContext::Resolved::kNotConfigured:
            ready = false;
            return Source::kNotConfigured;
        case CPluginContext::Resolved::kFormatFailed:
            return Source::kFailed;
    }
    return Source::kReady;
}

int SetupResult(Source source) {
    return source == Source::kNotConfigured ? 0 : -1;
}

void ReleaseAll(const Creation* list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (list[i].packer != nullptr) ReleasePacker(*list[i].packer);
        if (list[i].message != nullptr) ReleaseEsb(*list[i].message);
    }
}

void FreeText(char*& text) {
    delete[] text;
    text = nullptr;
}

}  // namespace streams
