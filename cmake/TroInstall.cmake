# What an installed lane consists of (docs/deploy.md): the two long-running programs and the iris
# tool, the default configuration, the example service units and the documentation.
#
# The lane tools stay in the build tree: lane-demo and lane-movie carry this clone's paths compiled
# in (the programs they start, the source tree's config/), and lc-sim and core-sim stand in for the
# lane controller and the cameras in tests and demos, not on a lane.
#
# The programs take their configuration directory (lenses, shields, class tables) from their own
# path as <directory of the program>/../config, and nothing else, so the configuration goes to
# config/ beside the programs' directory: <prefix>/bin and <prefix>/config with the usual bin/.
include(GNUInstallDirs)

install(TARGETS rerazud lanehub_program irisbench RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

cmake_path(SET TRO_INSTALL_CONFIGDIR NORMALIZE "${CMAKE_INSTALL_BINDIR}/../config")
if(TRO_INSTALL_CONFIGDIR MATCHES "^\\.\\.")
  message(FATAL_ERROR "CMAKE_INSTALL_BINDIR '${CMAKE_INSTALL_BINDIR}' leaves no place for config/ beside it")
endif()

# The demo scene is lane-movie's input, and lane-movie is not installed; the units are installed
# below with the installed paths written into them.
install(DIRECTORY config/ DESTINATION "${TRO_INSTALL_CONFIGDIR}"
        PATTERN "systemd" EXCLUDE
        PATTERN "tro-run-demo-scene.json" EXCLUDE)

# The units in config/systemd/ name the programs and settings under /opt/rerazud; installed under
# another prefix they name that one, so that an installed unit always starts the installed program.
install(CODE "
  set(TRO_UNIT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/config/systemd\")
  set(TRO_UNIT_STAGING_DIR \"${PROJECT_BINARY_DIR}/installed-units\")
  set(TRO_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TRO_INSTALL_CONFIGDIR \"${TRO_INSTALL_CONFIGDIR}\")
")
install(SCRIPT cmake/install-units.cmake)

# README.md links docs/ by relative paths: both keep their places under the documentation folder.
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY docs DESTINATION "${CMAKE_INSTALL_DOCDIR}")
