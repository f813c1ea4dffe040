# These tests run the tvxplayer program itself.
add_dependencies(test_${name} tvxplayer)
target_compile_definitions(test_${name} PRIVATE TVXPLAYER_PATH="$<TARGET_FILE:tvxplayer>")
