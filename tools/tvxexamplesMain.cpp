// Writes the example movies (hello.tvx, showcase.tvx) into a folder: tvxexamples [folder] (default "examples").
#include <cstdio>
#include <string>
#include <vector>

#include "ExampleMovies.h"

static bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Binary mode stops platforms with text translation from altering newline bytes inside the
    // movie.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands before ok so that a short write still closes the file.
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "examples";
    const struct {
        const char* name;
        // Both movies are built before either is written.
        std::vector<uint8_t> bytes;
    } movies[] = {{"hello.tvx", tvx::builder::BuildHelloMovie()}, {"showcase.tvx", tvx::builder::BuildShowcaseMovie()}};
    for (const auto& m : movies) {
        std::string path = folder + "/" + m.name;
        if (!WriteFile(path, m.bytes)) {
            std::fprintf(stderr, "tvxexamples: cannot write %s\n", path.c_str());
            // Stops at the first failure; a movie already written stays in the folder.
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    return 0;
}
