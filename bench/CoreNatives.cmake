# The timer tick's peer runs in a Lua state inside the benchmark, so that it can read the clock ours
# reads through a C function registered in it.
pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
target_link_libraries(bench_${name} PRIVATE PkgConfig::LUA54)
