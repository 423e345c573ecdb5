# TIKRO-Brio-Setup: the installer library (installer/, namespace
# tikro::installer) and the program with its GTK windows. GTK 3 comes with
# WebKitGTK, which the desktop window already needs.
tikro_layer(installer installer USES launcher)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(TIKRO-Brio-Setup ${CMAKE_SOURCE_DIR}/installer/main.cpp ${CMAKE_SOURCE_DIR}/installer/gtk_screens.cpp)
target_compile_options(TIKRO-Brio-Setup PRIVATE ${TIKRO_WARNINGS})
target_link_libraries(TIKRO-Brio-Setup PRIVATE tikro_installer PkgConfig::GTK3)

# The Debian package (scripts/package.sh): tikro-brio_<version>_amd64.deb
# installs into /opt/tikro-brio the same staged payload that the installer
# carries, with a menu entry and the icon. The package script stages
# ${CMAKE_BINARY_DIR}/stage/payload before it runs CPack.
set(TIKRO_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
# The package holds only the staged tree: packaging builds nothing more.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(DIRECTORY ${TIKRO_STAGE_DIR}/payload/ DESTINATION opt/tikro-brio USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${TIKRO_STAGE_DIR}/usr/ DESTINATION usr USE_SOURCE_PERMISSIONS)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tikro-brio)
set(CPACK_PACKAGE_VENDOR "Nimbral")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Punto de venta TIKRO Brio para tiendas y salas de juego")
set(CPACK_PACKAGE_DESCRIPTION "TIKRO Brio is a point-of-sale system for a small shop or a game hall:\n sales, stock, cash registers, game tables and the store's figures, with\n an encrypted local database and its own desktop window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_FILE_NAME tikro-brio_${PROJECT_VERSION}_amd64)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Nimbral <soporte@tikro.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tikro.example/")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
