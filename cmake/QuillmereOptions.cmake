# One interface target carries the warning and sanitizer flags for every
# library, test, benchmark and fuzz target of the project.
add_library(quillmere_options INTERFACE)

target_compile_options(quillmere_options INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter
  $<$<BOOL:${QUILLMERE_WERROR}>:-Werror>)

if(QUILLMERE_SANITIZE AND QUILLMERE_TSAN)
  message(FATAL_ERROR "QUILLMERE_SANITIZE and QUILLMERE_TSAN exclude each other")
endif()

if(QUILLMERE_SANITIZE)
  target_compile_options(quillmere_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quillmere_options INTERFACE -fsanitize=address,undefined)
endif()

if(QUILLMERE_TSAN)
  target_compile_options(quillmere_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quillmere_options INTERFACE -fsanitize=thread)
endif()

# Coverage instrumentation for the fuzz targets' view of the libraries: the
# libraries and the fuzz targets carry it, the test binaries do not need it.
add_library(quillmere_fuzz_coverage INTERFACE)
if(QUILLMERE_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUILLMERE_BUILD_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  # The fuzz targets themselves link libFuzzer's main.
  target_compile_options(quillmere_fuzz_coverage INTERFACE -fsanitize=fuzzer-no-link)
endif()

# The standard, Qt and GDAL headers most sources include, precompiled once
# per target: parsing them was about half of compiling a typical source.
set(QUILLMERE_PRECOMPILED_HEADERS
  <algorithm> <atomic> <cmath> <cstdint> <functional> <limits> <memory> <mutex> <optional>
  <stdexcept> <string> <utility> <vector>
  <QByteArray> <QDir> <QFile> <QFileInfo> <QHash> <QImage> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QPainter> <QSet> <QString> <QStringList> <QVariant>
  <gdal_priv.h> <ogrsf_frmts.h>)

# Adds a library of the project: shared, hidden symbols, its export header
# generated as <folder>/<Name>Export.h with the macro QUILLMERE_<NAME>_EXPORT.
function(quillmere_add_library target folder export_base)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${target} SHARED ${sources})
  string(TOUPPER "${export_base}" upper)
  set(export_dir "${PROJECT_BINARY_DIR}/generated/${folder}")
  generate_export_header(${target}
    BASE_NAME QUILLMERE_${upper}
    EXPORT_MACRO_NAME QUILLMERE_${upper}_EXPORT
    EXPORT_FILE_NAME "${export_dir}/Quillmere${export_base}Export.h")
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/quillmere>)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:quillmere_options>
    $<BUILD_INTERFACE:quillmere_fuzz_coverage>)
  target_precompile_headers(${target} PRIVATE ${QUILLMERE_PRECOMPILED_HEADERS})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${export_base})
endfunction()
