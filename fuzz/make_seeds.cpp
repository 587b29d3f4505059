// dedo_fuzz_seeds OUT DOCUMENT...: writes, for every fuzz target, the
// inputs that read each document into OUT/<target>/<document>-<n>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "targets.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: dedo_fuzz_seeds OUT DOCUMENT...\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (int i = 2; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "dedo_fuzz_seeds: %s: cannot open\n", argv[i]);
            return 1;
        }
        const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const dedo::fuzz::Target &t : dedo::fuzz::kTargets) {
            fs::create_directories(out / t.name);
            int n = 0;
            for (const std::string &seed : t.seeds(document)) {
                const fs::path file = out / t.name / (fs::path(argv[i]).stem().string() + "-" + std::to_string(n++));
                std::ofstream(file, std::ios::binary) << seed;
            }
        }
    }
    return 0;
}
