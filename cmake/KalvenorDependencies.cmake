# Every dependency comes from a Debian package.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets OpenGL Test)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(fmt 9 REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The linear solvers' OpenCL variant; without an OpenCL loader it solves on the processor.
find_package(OpenCL)
# Model configuration files of the machine-learning stand-in.
find_package(yaml-cpp REQUIRED)
# Classic image filters behind host/imageproc; only the modules that library uses. Their headers
# are given to that library alone (see host/CMakeLists.txt).
find_package(ITK 5.2 REQUIRED COMPONENTS
  ITKCommon ITKImageGrid ITKImageFunction ITKTransform ITKMathematicalMorphology ITKConnectedComponents
  ITKSuperPixel ITKImageGradient ITKBinaryMathematicalMorphology ITKFastMarching)
if(KALVENOR_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KALVENOR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
