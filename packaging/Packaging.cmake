# The Debian package (./scripts/package, or `cpack -G DEB` in a build folder). The programs and their
# libraries share one folder, /opt/hr5cpu, because the libraries are found beside the program; links
# in /usr/bin put the programs on the PATH. The synthetic firmware library goes to a samples folder
# of its own, so that it never sits where real firmware is looked for.
set(_pkg ${CMAKE_CURRENT_LIST_DIR})
set(_out ${CMAKE_BINARY_DIR}/packaging)
set(HR5_PROGRAM_DIR opt/hr5cpu)  # relative to the package root
set(_samples ${HR5_PROGRAM_DIR}/samples)

set(_programs hr5cpu-vup hr5cpu-sim)
set(HR5_PACKAGE_WITH_WIZARD OFF)
if(TARGET Hr5Cpu_RizedovIdAvez)
  list(APPEND _programs Hr5Cpu_RizedovIdAvez)
  set(HR5_PACKAGE_WITH_WIZARD ON)
endif()
install(TARGETS ${_programs} RUNTIME DESTINATION ${HR5_PROGRAM_DIR})

# Relative links, so that a package unpacked anywhere (dpkg -x) still runs through them.
file(MAKE_DIRECTORY ${_out}/bin)
foreach(_program ${_programs})
  file(CREATE_LINK ../../${HR5_PROGRAM_DIR}/${_program} ${_out}/bin/${_program} SYMBOLIC)
  install(FILES ${_out}/bin/${_program} DESTINATION usr/bin)
endforeach()

if(TARGET sample_libraries)
  set(_languages Hr5Cpu_V4_en.dll Hr5Cpu_V4_ja.dll HR5Cpu_V4_VupDeu.dll)
  foreach(_library ${_languages})
    install(FILES ${CMAKE_BINARY_DIR}/bin/${_library} DESTINATION ${HR5_PROGRAM_DIR})
    # The samples folder is a whole library folder: --lib-dir /opt/hr5cpu/samples. Copies, not
    # links: a library is read only from a regular file of its own name.
    install(FILES ${CMAKE_BINARY_DIR}/bin/${_library} DESTINATION ${_samples})
  endforeach()
  install(FILES ${CMAKE_BINARY_DIR}/bin/Hr5Cpu_R460.dll DESTINATION ${_samples})
  install(FILES ${_pkg}/samples-README DESTINATION ${_samples} RENAME README)
else()
  message(WARNING "the package is made without the sample libraries (llvm-rc or lld-link missing)")
endif()

install(FILES ${_pkg}/70-hr5cpu.rules DESTINATION usr/lib/udev/rules.d)

# Manual pages, compressed as Debian keeps them.
find_program(HR5_GZIP gzip REQUIRED)
set(_man "")
foreach(_page hr5cpu-vup.1 hr5cpu-sim.1)
  add_custom_command(OUTPUT ${_out}/${_page}.gz
    COMMAND ${HR5_GZIP} -9nc ${_pkg}/${_page} > ${_out}/${_page}.gz
    DEPENDS ${_pkg}/${_page} COMMENT "Manual page ${_page}")
  list(APPEND _man ${_out}/${_page}.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${_man})
install(FILES ${_man} DESTINATION usr/share/man/man1)

if(HR5_PACKAGE_WITH_WIZARD)
  install(FILES ${_pkg}/hr5cpu-wizard.desktop DESTINATION usr/share/applications)
  install(FILES ${_pkg}/hr5cpu-wizard.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION usr/share/doc/hr5cpu)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hr5cpu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hr5cpu")
set(CPACK_PACKAGE_CONTACT "hr5cpu developers <hr5cpu@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware update wizard for a controller's CPU unit")
set(CPACK_PACKAGE_DESCRIPTION "Updates the firmware of a programmable controller's CPU unit connected by USB.
The wizard Hr5Cpu_RizedovIdAvez leads the operator through five pages; hr5cpu-vup runs the same
sequences on a terminal; hr5cpu-sim is a simulated unit for trying them. The language and firmware
libraries are read from /opt/hr5cpu. A udev rule gives the logged-in operator access to the unit's
serial port and keeps ModemManager away from it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/postinst ${_pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(HR5_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HR5_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(_depends "")
else()
  set(_depends "libc6, libstdc++6, libssl3, libudev1")
endif()
if(HR5_PACKAGE_WITH_WIZARD)
  # Qt's platform plugins are a package of their own; without them the wizard cannot open a window.
  if(_depends)
    set(_depends "${_depends}, qt6-qpa-plugins")
  else()
    set(_depends qt6-qpa-plugins)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-ipafont-gothic")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)

