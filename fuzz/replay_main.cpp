// Replays fuzz inputs without libFuzzer: every file named on the command line, or found in a
// folder named there, is given to the target once. Used by the test suite to replay the seed
// corpora and the inputs that once made a target fail.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Replay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            replayed += Replay(argv[i]);
            continue;
        }
        DIR* folder = opendir(argv[i]);
        if (folder == nullptr) continue;
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || name[0] == '.') continue;
            replayed += Replay(std::string(argv[i]) + "/" + name);
        }
        closedir(folder);
    }
    printf("replayed %d inputs\n", replayed);
    return 0;
}
