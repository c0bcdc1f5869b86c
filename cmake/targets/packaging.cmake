# Install rules and the Debian package. From a build directory:
#   ninja && cpack -G DEB
# gives zarn-indexer-ui_<version>_<arch>.deb with the service, the demo backend,
# the systemd units, the reverse-proxy snippets and the man page under /usr.
include(GNUInstallDirs)
set(zarn_deploy ${CMAKE_CURRENT_SOURCE_DIR}/deploy)

install(TARGETS zarn_indexer_ui zarn_indexer_demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The units name /usr/bin/zarn_indexer_ui, where the package puts it.
install(FILES ${zarn_deploy}/systemd/zarn_indexer_ui.service DESTINATION lib/systemd/system)
install(FILES ${zarn_deploy}/systemd/user/zarn_indexer_ui.service DESTINATION lib/systemd/user)
install(FILES ${zarn_deploy}/nginx/zarn_indexer_ui.conf ${zarn_deploy}/nginx/zarn_indexer_ui.upstream.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zarn_indexer_ui/nginx)
install(FILES ${zarn_deploy}/caddy/Caddyfile DESTINATION ${CMAKE_INSTALL_DATADIR}/zarn_indexer_ui/caddy)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zarn-indexer-ui)

# Man pages are shipped compressed, as Debian's tools expect.
find_program(ZARN_GZIP gzip)
if(ZARN_GZIP)
    set(zarn_man ${CMAKE_CURRENT_BINARY_DIR}/man/zarn_indexer_ui.1)
    add_custom_command(
        OUTPUT ${zarn_man}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E copy ${zarn_deploy}/man/zarn_indexer_ui.1 ${zarn_man}
        COMMAND ${ZARN_GZIP} -9nf ${zarn_man}
        DEPENDS ${zarn_deploy}/man/zarn_indexer_ui.1
        VERBATIM)
    add_custom_target(zarn_man_page ALL DEPENDS ${zarn_man}.gz)
    install(FILES ${zarn_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    install(FILES ${zarn_deploy}/man/zarn_indexer_ui.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn-indexer-ui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zarn Indexer admin UI and RPC proxy")
set(CPACK_PACKAGE_DESCRIPTION "A small service for a Unix socket behind a reverse proxy: the \
admin dashboard of a Zarn indexer backend, a JSON-RPC proxy to it, its OpenRPC discovery document \
and a liveness probe. Includes systemd units, nginx and Caddy snippets and a demo backend.")
set(CPACK_PACKAGE_CONTACT "Zarn Indexer maintainers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
find_program(ZARN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZARN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    # Without dpkg-dev, the libraries of Debian 12 by name.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "adduser, libc6, libstdc++6, libgcc-s1, libboost-json1.81.0, libcurl4")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${zarn_deploy}/debian/postinst ${zarn_deploy}/debian/prerm ${zarn_deploy}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
