// The class-definition movie: the script that fills every domain's _global with the built-in classes,
// written with the action assembler. The build embeds it compressed in the library; tests read the
// binding tables to check what a booted _global holds.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx::builder {

// A list bound with ASSetNative (methods: index start + k) or ASSetNativeAccessor (getter start + 2k,
// setter start + 2k + 1). A leading 6, 7 or 8 in a name is its version digit.
struct NativeListBinding {
    const char* object;  // dotted path from _global
    uint32_t id;
    int32_t start;
    bool accessor;
    const char* names;
};

// A member bound to one native function (constructor form when ctor is set).
struct NativeSingleBinding {
    const char* path;
    uint32_t id;
    int32_t index;
    bool ctor;
};

const std::vector<NativeListBinding>& ClassDefinitionLists();
const std::vector<NativeSingleBinding>& ClassDefinitionSingles();

// The uncompressed movie (version 8): file attributes, background colour, one DoAction, ShowFrame, End.
std::vector<uint8_t> BuildClassDefinitionMovie();

}  // namespace tvx::builder
