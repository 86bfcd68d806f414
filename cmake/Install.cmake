# What `cmake --install` puts where, the CMake package and pkg-config file that describe it,
# and the Debian packages made of it (`cpack -G DEB` in the build tree). Three components, as
# Debian splits them: programs (the package cartreach), development (libcartreach-dev) and
# python (python3-cartreach, from python/).
include(CMakePackageConfigHelpers)

set(CARTREACH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/cartReach)
set(CARTREACH_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/cartreach)

# The programs.
install(TARGETS cartReach traceImage servosim makeSampleImage
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
if(TARGET armctl)
  install(TARGETS armctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endif()

# Each package's documentation directory holds its copyright (the licence) and its changelog,
# compressed as Debian wants it (gzip -9n: no name or time inside, so builds are repeatable);
# the programs' also the README and the optional udev rule for FTDI adapters.
set(CARTREACH_MAINTAINER "the cartReach developers <cartreach@example.org>")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE CARTREACH_LICENSE_TEXT)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
  "cartReach ${PROJECT_VERSION}, by the cartReach developers.\n\n${CARTREACH_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
  @ONLY)
find_program(CARTREACH_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CARTREACH_GZIP} -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(cartreach_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set(CARTREACH_DOC_PACKAGES cartreach libcartreach-dev python3-cartreach)
set(CARTREACH_DOC_COMPONENTS programs development python)
foreach(l_package l_component IN ZIP_LISTS CARTREACH_DOC_PACKAGES CARTREACH_DOC_COMPONENTS)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${l_package} COMPONENT ${l_component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/packaging/99-cartreach-ftdi-latency.rules
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/cartreach COMPONENT programs)

# The maker's SDK, when chosen, is not ours to install: the libraries then stay in the build.
if(CARTREACH_VENDOR_SDK_DIR)
  cartreach_skip_on_sdk("the libraries' install (the SDK is not ours to install)")
  return()
endif()

set(CARTREACH_EXPORTED kinematics dynamixel_codec dynamixel motorchain armfile vision)
foreach(l_target IN LISTS CARTREACH_EXPORTED)
  set_target_properties(${l_target} PROPERTIES EXPORT_NAME ${l_target})
endforeach()
install(TARGETS ${CARTREACH_EXPORTED} EXPORT cartReachTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CARTREACH_INSTALL_HEADERDIR} COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/generated/CartReachVersion.h
  DESTINATION ${CARTREACH_INSTALL_HEADERDIR} COMPONENT development)

install(EXPORT cartReachTargets NAMESPACE cartReach:: DESTINATION ${CARTREACH_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cartReachConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cartReachConfig.cmake
  INSTALL_DESTINATION ${CARTREACH_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cartReachConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cartReachConfig.cmake
  ${PROJECT_BINARY_DIR}/cartReachConfigVersion.cmake
  DESTINATION ${CARTREACH_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: one file for all the libraries, in link order; its paths are relative to
# the prefix it is found under, so a moved or staged install still fits.
file(RELATIVE_PATH CARTREACH_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" CARTREACH_PC_TO_PREFIX "${CARTREACH_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/cartreach.pc.in ${PROJECT_BINARY_DIR}/cartreach.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cartreach.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The Debian packages. The programs' and the module's shared-library dependencies (OpenCV's
# runtime libraries, the C++ runtime) come from dpkg-shlibdeps; the development files need
# OpenCV's headers and CMake package, the module Debian's python3 and numpy. Boost is compiled
# into the codec, so nothing of it is needed after the build.
set(CPACK_PACKAGE_NAME cartreach)
set(CPACK_PACKAGE_VENDOR "the cartReach developers")
set(CPACK_PACKAGE_CONTACT "${CARTREACH_MAINTAINER}")
# Each package's synopsis is the first line of its description (no summary of CPack's own is
# put in front of it).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
if(CARTREACH_PYTHON_DEB_DEPENDS)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CARTREACH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs and the module without their debugging sections (the static libraries keep
# their symbols).
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME cartreach)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "drive a planar arm of three Protocol 2.0 serial servos
cartReach moves the pen tip of a planar arm of three smart servos (two links
and a pen lift on one serial bus) in a straight line to a point, and draws
pictures with it like a pen plotter. The package holds the programs:
  cartReach        moves the tip to a point
  traceImage       plans, previews and draws a picture's lines or an SVG
  cartreach-web    a page in the browser to place a picture, draw it and
                   watch the arm live
  armctl           finds the servos, gives them their IDs and rates, moves them
  servosim         a simulated servo chain on a pseudo-terminal, for use
                   without an arm
  makeSampleImage  writes a sample image to trace
The README and an optional udev rule for FTDI adapters' latency timer are in
/usr/share/doc/cartreach.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcartreach-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libopencv-dev (>= 4.2)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "planar servo arm libraries of cartReach (development files)
The static libraries of cartReach, with their headers under
/usr/include/cartreach, the CMake package cartReach and the pkg-config file
cartreach: the arm's kinematics, the driver of its chain of three Protocol 2.0
servos with its serial bus layer, the arm file's reader and the image-to-path
pipeline.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-cartreach)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${CARTREACH_PYTHON_DEB_DEPENDS}")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "planar servo arm of cartReach (Python 3 module)
The module cartreach drives the planar pen arm of three Protocol 2.0 servos
from Python: cartreach.Arm opens it, lifts and lowers the pen and moves the
tip along straight lines; cartreach.plot plans a drawing from polylines or an
image file, previews it and draws it. The kinematics and the servo chain's
driver are there too. The driver's report lines go to the logging module.")
set(CPACK_GENERATOR DEB)
include(CPack)
