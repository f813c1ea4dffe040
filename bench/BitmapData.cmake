# pixman composites the same premultiplied surfaces as copyPixels and fillRect; OpenCV's imgproc flood-fills
# beside floodFill (found directly, as for the filter benchmarks: no pkg-config file comes with it).
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
find_path(OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE opencv_core REQUIRED)
find_library(OPENCV_IMGPROC opencv_imgproc REQUIRED)
target_include_directories(bench_${name} SYSTEM PRIVATE ${OPENCV_INCLUDE})
target_link_libraries(bench_${name} PRIVATE PkgConfig::PIXMAN ${OPENCV_IMGPROC} ${OPENCV_CORE})
