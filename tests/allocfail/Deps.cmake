# The library's calls to AllocateMemory go through a wrapper that can be told to fail,
# so that the paths taken when memory runs out are exercised for real.
target_link_options(test_${name} PRIVATE "LINKER:--wrap=_ZN3tvx14AllocateMemoryEm")
target_compile_options(test_${name} PRIVATE -fno-rtti)
