// The peer of the player's start: the least an SDL program does to show a picture. It opens a window of
// the showcase's stage size with the player's (software) renderer, clears it to a colour, presents it and says so on the descriptor named by
// TVXPLAYER_FIRST_FRAME_FD, as the player does; then waits to be ended. With "--exit" it only starts
// and ends, which is what loading SDL costs a program that shows nothing.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--exit") == 0) return SDL_GetTicks() > 0xFFFFFFF0u ? 1 : 0;
    // The player's path to the screen: a software renderer on the window's own surface, no GL to start.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("peer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 550, 400, 0);
    if (window == nullptr) return 1;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) return 1;
    SDL_SetRenderDrawColor(renderer, 0x33, 0x66, 0x99, 0xFF);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    if (const char* fd = std::getenv("TVXPLAYER_FIRST_FRAME_FD")) {
        static const char kLine[] = "first frame shown\n";
        if (write(std::atoi(fd), kLine, sizeof kLine - 1) < 0) return 1;
    }
    SDL_Event e;
    while (SDL_WaitEvent(&e) && e.type != SDL_QUIT) {
    }
    SDL_Quit();
    return 0;
}
