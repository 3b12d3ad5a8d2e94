# What `cmake --install <build dir> [--prefix <dir>]` puts where (DESTDIR is
# honoured): the tool, its manual page, its bash completion, and the README
# with the example databases and the schema of the JSON documents as
# documentation.
include(GNUInstallDirs)

# Documentation goes to share/doc/glimber, the package's own name, unless
# CMAKE_INSTALL_DOCDIR is given.
get_property(_glimber_docdir CACHE CMAKE_INSTALL_DOCDIR PROPERTY VALUE)
if(NOT _glimber_docdir)
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/glimber)
endif()
set(GLIMBER_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    CACHE PATH "Where the bash completion of glimber is installed, relative to the prefix")

install(TARGETS glimber RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/glimber.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/glimber DESTINATION ${GLIMBER_BASH_COMPLETION_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/glimber.schema.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB _glimber_examples CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/examples/*.vrs ${PROJECT_SOURCE_DIR}/examples/*.vdb)
install(FILES ${_glimber_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
