# Installs the example service units of config/systemd/ into <config>/systemd/, with the paths of
# the programs and their settings, written for the prefix /opt/rerazud, turned into those of this
# installation. Run by `cmake --install` after TroInstall.cmake has set the TRO_* variables.
foreach(dir IN ITEMS TRO_INSTALL_BINDIR TRO_INSTALL_CONFIGDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(units lanehub.service rerazud@.service)
set(installed)
foreach(unit IN LISTS units)
  file(READ "${TRO_UNIT_SOURCE_DIR}/${unit}" text)
  string(REPLACE "/opt/rerazud/bin/" "${TRO_INSTALL_BINDIR}/" text "${text}")
  string(REPLACE "/opt/rerazud/config/" "${TRO_INSTALL_CONFIGDIR}/" text "${text}")
  file(WRITE "${TRO_UNIT_STAGING_DIR}/${unit}" "${text}")
  list(APPEND installed "${TRO_UNIT_STAGING_DIR}/${unit}")
endforeach()
file(INSTALL DESTINATION "${TRO_INSTALL_CONFIGDIR}/systemd" TYPE FILE FILES ${installed})
