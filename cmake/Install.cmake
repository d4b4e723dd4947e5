# cmake --install: a complete installation that can be moved as a whole
# (programs find libEN24_C1.so through $ORIGIN/../lib), in components that
# CPack turns into Debian packages:
#   library  libEN24_C1.so.1                         -> liben24-c1-1
#   dev      header, .so link, pkg-config, CMake      -> liben24-c1-dev
#   service  NorvikDoorLockd, fresh Client.mdb, example
#            Option.ini, the documents, the device plug-in header and the
#            example plug-ins with their sources; system: the systemd unit
#            and its environment file (packages only)    -> norvik-doorlockd
#   tools    en24, en24-sim, doorlock-client, make-client-mdb, migrate-client-mdb -> norvik-doorlock-tools
#   desktop  NorvikDoorLock, its launcher norvik-doorlock, Cardemo, desktop
#            entry, icon                                -> norvik-doorlock-desktop
#   local    bin/Client.mdb beside the programs, for an installation that
#            keeps its data there (not packaged)
include(GNUInstallDirs)

set(NORVIK_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/norvik-doorlock)
file(RELATIVE_PATH libFromBin /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

set(programs NorvikDoorLockd make-client-mdb migrate-client-mdb en24 en24-sim doorlock-client)
if(NORVIK_WITH_WINDOWS)
  list(APPEND programs NorvikDoorLock Cardemo)
endif()
foreach(program IN LISTS programs)
  set_property(TARGET ${program} PROPERTY INSTALL_RPATH "$ORIGIN/${libFromBin}")
endforeach()

install(TARGETS EN24_C1 EXPORT EN24_C1Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The C API, and the card-year rule (header only). The other C++ headers of
# encoder/include are implemented in the project's static core, which the
# shared library does not export, so they are the project's own.
install(FILES encoder/include/EN24_C1.h encoder/include/EN24_CardYears.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT EN24_C1Targets NAMESPACE EN24:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/EN24_C1
  COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_file(packaging/EN24_C1Config.cmake.in EN24_C1Config.cmake COPYONLY)
write_basic_package_version_file(EN24_C1ConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/EN24_C1Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/EN24_C1ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/EN24_C1 COMPONENT dev)
configure_file(packaging/en24-c1.pc.in en24-c1.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/en24-c1.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

install(TARGETS NorvikDoorLockd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
# A fresh Client.mdb made at build time, which the package copies into the
# service's folder when there is none.
add_client_mdb(${CMAKE_BINARY_DIR}/share)
install(FILES ${CMAKE_BINARY_DIR}/share/Client.mdb packaging/Option.ini DESTINATION ${NORVIK_SHARE_DIR}
  COMPONENT service)
install(FILES docs/operations.md docs/pms-protocol.md docs/plugins.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvik-doorlockd COMPONENT service)
# For vendors of member card devices and police objects: the header, and the
# examples built and as sources. The examples are not put beside the program,
# so an installation has no device until one is chosen.
install(FILES service/devices/include/NorvikDevicePlugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT service)
install(TARGETS NorvikMemberDevice NorvikPoliceDevice
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/norvik-doorlock/examples COMPONENT service)
install(FILES service/devices/examples/ExampleMemberDevice.cpp
              service/devices/examples/ExamplePoliceDevice.cpp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvik-doorlockd/examples COMPONENT service)
install(FILES packaging/norvik-doorlockd.service DESTINATION lib/systemd/system
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES packaging/norvik-doorlockd.default DESTINATION /etc/default RENAME norvik-doorlockd
  COMPONENT system EXCLUDE_FROM_ALL)

# NorvikDeviceHost runs the police and member card modes' device plug-ins
# for the service and the desktop program, which find it beside themselves.
install(TARGETS en24 en24-sim doorlock-client make-client-mdb migrate-client-mdb NorvikDeviceHost
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

if(NORVIK_WITH_WINDOWS)
  install(TARGETS NorvikDoorLock Cardemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT desktop)
  install(PROGRAMS packaging/norvik-doorlock DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
  install(FILES packaging/NorvikDoorLock.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT desktop)
  install(FILES packaging/norvik-doorlock.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
endif()

include(cmake/Packaging.cmake)
