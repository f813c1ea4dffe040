# The peer: libyuv's RGB24ToARGB (test-only, libyuv-dev).
find_library(TVX_LIBYUV yuv REQUIRED)
target_link_libraries(bench_${name} PRIVATE ${TVX_LIBYUV})
