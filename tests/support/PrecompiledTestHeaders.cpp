// The one source of the targets that hold the test folders' precompiled
// headers (tests/CMakeLists.txt): a target compiles its header only with a
// source to build. The test executables of each library reuse its header.
