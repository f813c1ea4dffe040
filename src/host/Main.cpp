// Entry of the standalone player.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s movie.tvx\n", argv[0]);
        return 2;
    }
    std::fprintf(stderr, "tvxplayer: playing movies is not built yet\n");
    return 1;
}
