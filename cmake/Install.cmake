# What `cmake --install` puts where, the CMake package and pkg-config file that describe it,
# and the Debian package made of it (`cpack -G DEB` in the build tree).
include(CMakePackageConfigHelpers)

set(CARTREACH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/cartReach)
set(CARTREACH_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/cartreach)

# The programs.
install(TARGETS cartReach traceImage servosim makeSampleImage
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET armctl)
  install(TARGETS armctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maker's SDK, when chosen, is not ours to install: the libraries then stay in the build.
if(CARTREACH_VENDOR_SDK_DIR)
  return()
endif()

set(CARTREACH_EXPORTED kinematics dynamixel_codec dynamixel motorchain vision)
foreach(l_target IN LISTS CARTREACH_EXPORTED)
  set_target_properties(${l_target} PROPERTIES EXPORT_NAME ${l_target})
endforeach()
install(TARGETS ${CARTREACH_EXPORTED} EXPORT cartReachTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CARTREACH_INSTALL_HEADERDIR})
install(FILES ${PROJECT_BINARY_DIR}/generated/CartReachVersion.h
  DESTINATION ${CARTREACH_INSTALL_HEADERDIR})

install(EXPORT cartReachTargets NAMESPACE cartReach:: DESTINATION ${CARTREACH_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cartReachConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cartReachConfig.cmake
  INSTALL_DESTINATION ${CARTREACH_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cartReachConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cartReachConfig.cmake
  ${PROJECT_BINARY_DIR}/cartReachConfigVersion.cmake
  DESTINATION ${CARTREACH_INSTALL_CMAKEDIR})

# pkg-config: one file for all four libraries, in link order; its paths are relative to
# the prefix it is found under, so a moved or staged install still fits.
file(RELATIVE_PATH CARTREACH_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" CARTREACH_PC_TO_PREFIX "${CARTREACH_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/cartreach.pc.in ${PROJECT_BINARY_DIR}/cartreach.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cartreach.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package. The programs' shared-library dependencies (OpenCV's runtime) come from
# dpkg-shlibdeps; the development files need OpenCV's headers and package, and the Python
# module numpy. Boost is compiled into the codec, so nothing of it is needed after the build.
set(CPACK_PACKAGE_NAME cartreach)
set(CPACK_PACKAGE_VENDOR "the cartReach developers")
set(CPACK_PACKAGE_CONTACT "the cartReach developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drive a planar arm of three Protocol 2.0 serial servos")
set(CPACK_PACKAGE_DESCRIPTION
  "cartReach moves the pen tip of a planar three-servo arm in a straight line and traces images.
The package holds the programs (cartReach, traceImage, the servo simulator servosim,
makeSampleImage), the static libraries with their headers, a CMake package, a pkg-config file
and, when built, the Python module cartreach.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the cartReach developers")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs and the module without their debugging sections (the static libraries keep
# their symbols).
set(CPACK_STRIP_FILES ON)
set(CARTREACH_DEB_DEPENDS "libopencv-dev (>= 4.2)")
if(CARTREACH_PYTHON_DEB_DEPENDS)
  string(APPEND CARTREACH_DEB_DEPENDS ", ${CARTREACH_PYTHON_DEB_DEPENDS}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CARTREACH_DEB_DEPENDS}")
set(CPACK_GENERATOR DEB)
include(CPack)
