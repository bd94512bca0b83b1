# Installs the libraries with their headers and a CMake package, so that a
# host writes find_package(Quillmere) and links Quillmere::Core,
# Quillmere::Formats or Quillmere::Viewer.
include(CMakePackageConfigHelpers)

set(QUILLMERE_INSTALLED_TARGETS Quillmere.Core Quillmere.Formats Quillmere.Viewer)

# Installed, the libraries find each other in their own folder: a host's run
# path serves only its own direct dependencies, so without this a program
# linking Quillmere::Viewer from a prefix outside the system folders cannot
# load libQuillmere.Core.so.0 for the viewer library. The build tree keeps
# CMake's own run path to the build folders.
set_target_properties(${QUILLMERE_INSTALLED_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${QUILLMERE_INSTALLED_TARGETS} EXPORT QuillmereTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(folder core formats viewer)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere FILES_MATCHING PATTERN "*.h")
  install(DIRECTORY ${PROJECT_BINARY_DIR}/generated/${folder}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere FILES_MATCHING PATTERN "*.h")
endforeach()

# The toolbar and window icons of the ready-made map window, found from a
# host installed in bin/ as ../assets/images.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/images DESTINATION assets)

install(EXPORT QuillmereTargets NAMESPACE Quillmere::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuillmereConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuillmereConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillmereConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuillmereConfig.cmake
  ${PROJECT_BINARY_DIR}/QuillmereConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
