// Writes the example movies into a folder: tvxexamples [folder] (default "examples").
#include <cstdio>
#include <string>
#include <vector>

#include "ExampleMovies.h"

static bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "examples";
    std::string path = folder + "/hello.tvx";
    if (!WriteFile(path, tvx::builder::BuildHelloMovie())) {
        std::fprintf(stderr, "tvxexamples: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}
