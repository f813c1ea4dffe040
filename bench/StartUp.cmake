# The player itself is timed from its start, beside a minimal SDL program built here, on an X server of the
# benchmark's own.
add_executable(startup_sdl_peer EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/peers/MinimalSdlWindow.cpp)
target_link_libraries(startup_sdl_peer PRIVATE PkgConfig::SDL2)
add_dependencies(bench_${name} tvxplayer startup_sdl_peer)
target_compile_definitions(bench_${name} PRIVATE TVXPLAYER_PATH="$<TARGET_FILE:tvxplayer>"
                           SDL_PEER_PATH="$<TARGET_FILE:startup_sdl_peer>")
