# The benchmark subclasses the live output's device; the library has no type information, so neither may it.
target_compile_options(bench_${name} PRIVATE -fno-rtti)
