# SPDX-License-Identifier: MIT
# A Debian package of the install: cpack -G DEB --config <build>/CPackConfig.cmake.
# It installs under /usr whatever the build's own install prefix; its Depends
# are read from the shared libraries the binary links (dpkg-shlibdeps), plus
# the SVG plugin the icons need. The binary in it is stripped.
set(CPACK_PACKAGE_NAME velvora)
set(CPACK_PACKAGE_VENDOR "The Velvora developers")
set(CPACK_PACKAGE_CONTACT "The Velvora developers <velvora@velvora.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LiteLLM token and spend rates in the system tray")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Velvora watches a LiteLLM proxy over its HTTP API and shows, live in the"
  "system tray, how fast a team burns tokens and money. It keeps a per-day"
  "history with CSV export, serves a local web dashboard, warns by desktop"
  "notification when the burn rate spikes or a budget is nearly spent, and"
  "has headless and one-shot command-line modes.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velvora.dev)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the program's own files: the simulator and the tests install nothing.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
