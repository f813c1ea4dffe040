# OpenCV's imgproc runs the same blurs, colour matrices and convolutions beside the filters. Its
# development packages bring neither a pkg-config file nor a CMake package without the whole library set,
# so the two libraries are found directly.
find_path(OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE opencv_core REQUIRED)
find_library(OPENCV_IMGPROC opencv_imgproc REQUIRED)
target_include_directories(bench_${name} SYSTEM PRIVATE ${OPENCV_INCLUDE})
target_link_libraries(bench_${name} PRIVATE ${OPENCV_IMGPROC} ${OPENCV_CORE})
