# cpack (in the build folder) makes the Debian packages, one per group of
# install components (cmake/Install.cmake), for the prefix /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvik-doorlock)
set(CPACK_PACKAGE_VENDOR "Norvik")
set(CPACK_PACKAGE_CONTACT "Norvik door lock maintainers <doorlock@norvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hotel key cards written with a desktop card encoder")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_STRIP_FILES ON)

set(packaged library dev service system tools)
if(NORVIK_WITH_WINDOWS)
  list(APPEND packaged desktop)
endif()
set(CPACK_COMPONENTS_ALL ${packaged})
foreach(component library dev service system tools desktop)
  string(TOUPPER ${component} upper)
  set(CPACK_COMPONENT_${upper}_GROUP ${component})
endforeach()
set(CPACK_COMPONENT_SYSTEM_GROUP service)

set(library "liben24-c1-${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME liben24-c1-${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "Card encoder library of the Norvik door lock system")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6, libstdc++6")
# shlibs and the ldconfig trigger.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liben24-c1-dev)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Card encoder library: header, pkg-config file and CMake package")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${library}")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME norvik-doorlockd)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
  "Norvik door lock interface as a system service (TCP requests from the hotel's PMS)")
# libsystemd0: NorvikDoorLockd says to systemd when it is ready and alive;
# libssl3: the HTTPS front end's TLS; the tools: NorvikDeviceHost runs the
# device plug-ins of the police and member card modes.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS
  "${library}, norvik-doorlock-tools (= ${PROJECT_VERSION}), libc6, libstdc++6, libsqlite3-0, libpugixml1v5, libpq5, libsystemd0, libssl3, passwd")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "systemd")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm
  ${PROJECT_SOURCE_DIR}/packaging/conffiles)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME norvik-doorlock-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "Support tools of the Norvik door lock system: en24, en24-sim, doorlock-client, make-client-mdb and migrate-client-mdb")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${library}, libc6, libstdc++6, libpugixml1v5, libsqlite3-0, libpq5")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME norvik-doorlock-desktop)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "Norvik door lock interface with its windows, and Cardemo")
# Cardemo loads the library by the name libEN24_C1.so, which the -dev package
# holds; the launcher makes a Client.mdb with make-client-mdb of the tools.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
  "${library}, liben24-c1-dev (= ${PROJECT_VERSION}), norvik-doorlock-tools (= ${PROJECT_VERSION}), libc6, libstdc++6, libsqlite3-0, libpugixml1v5, libpq5, libssl3, libqt6widgets6, libqt6gui6, libqt6core6")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-zenhei")

include(CPack)
