// Runs fuzz inputs through a fuzz target without the fuzzing engine: every
// file named on the command line (directories are walked one level deep).
// Used to replay the seed corpus and the regression inputs in the test suite,
// also in builds without a fuzzing-capable compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool run_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char** argv) {
    FILE* report = fdopen(dup(1), "w");
    LLVMFuzzerInitialize(&argc, &argv);
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            DIR* d = opendir(argv[i]);
            if (!d) continue;
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
            closedir(d);
            for (const auto& name : names) count += run_file(name);
        } else {
            count += run_file(argv[i]);
        }
    }
    std::fprintf(report, "replayed %d inputs\n", count);
    std::fclose(report);
    return count > 0 ? 0 : 1;
}
