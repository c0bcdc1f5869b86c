# Install rules and the Debian package. From a build directory:
#   ninja zarn_indexer_ui zarn_indexer_demo && cpack -G DEB
# (or bash scripts/package.sh from the source tree, into build/release)
# gives zarn-indexer-ui_<version>_<arch>.deb with the service, the demo backend,
# the systemd units, the reverse-proxy snippets and the man pages under /usr.
include(GNUInstallDirs)
set(zarn_deploy ${CMAKE_CURRENT_SOURCE_DIR}/deploy)
set(zarn_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/zarn-indexer-ui)

install(TARGETS zarn_indexer_ui zarn_indexer_demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The units name /usr/bin/zarn_indexer_ui, where the package puts it.
install(FILES ${zarn_deploy}/systemd/zarn_indexer_ui.service DESTINATION lib/systemd/system)
install(FILES ${zarn_deploy}/systemd/user/zarn_indexer_ui.service DESTINATION lib/systemd/user)
# The snippets include zarn_indexer_ui.location.conf from this directory by its full path.
install(FILES ${zarn_deploy}/nginx/zarn_indexer_ui.conf ${zarn_deploy}/nginx/zarn_indexer_ui.protected.conf
        ${zarn_deploy}/nginx/zarn_indexer_ui.location.conf ${zarn_deploy}/nginx/zarn_indexer_ui.site.conf
        ${zarn_deploy}/nginx/zarn_indexer_ui.upstream.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zarn_indexer_ui/nginx)
install(FILES ${zarn_deploy}/caddy/Caddyfile ${zarn_deploy}/caddy/Caddyfile.protected
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zarn_indexer_ui/caddy)
install(FILES ${zarn_deploy}/prometheus/zarn_indexer_ui.scrape.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zarn_indexer_ui/prometheus)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${zarn_deploy}/debian/copyright DESTINATION ${zarn_doc_dir})

# The package's maintainer, here only: the changelog names it too.
set(ZARN_PACKAGE_MAINTAINER "Zarn Indexer maintainers <maintainers@zarn-indexer.org>")

# Man pages and the changelog are shipped compressed, as Debian's tools expect.
# They are compressed when installed, so that packaging needs only the programs
# built; -n keeps the file's name and time out, so the bytes depend only on the text.
find_program(ZARN_GZIP gzip)
function(zarn_install_gzipped source name destination)
    if(NOT ZARN_GZIP)
        install(FILES ${source} DESTINATION ${destination} RENAME ${name})
        return()
    endif()
    install(CODE "
        set(zarn_out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}.gz\")
        message(STATUS \"Installing: \${zarn_out}\")
        get_filename_component(zarn_dir \"\${zarn_out}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${zarn_dir}\")
        execute_process(COMMAND \"${ZARN_GZIP}\" -9nc \"${source}\" OUTPUT_FILE \"\${zarn_out}\"
                        COMMAND_ERROR_IS_FATAL ANY)
        file(CHMOD \"\${zarn_out}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)")
endfunction()

configure_file(${zarn_deploy}/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
zarn_install_gzipped(${CMAKE_CURRENT_BINARY_DIR}/debian/changelog changelog ${zarn_doc_dir})
foreach(program zarn_indexer_ui zarn_indexer_demo)
    zarn_install_gzipped(${zarn_deploy}/man/${program}.1 ${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn-indexer-ui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zarn Indexer admin UI and RPC proxy")
# Each line here is one line of the package's description, which Debian keeps within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "A small service for a Unix socket behind a reverse proxy: the admin
dashboard of a Zarn indexer backend, a JSON-RPC proxy to it, its OpenRPC
discovery document, a liveness probe (/health) and a readiness probe (/ready)
that answers 200 only while the backend does. Includes systemd units, nginx
snippets and an HTTPS site for them, Caddy site blocks, a Prometheus scrape
job for its /metrics and a demo backend.")
set(CPACK_PACKAGE_CONTACT ${ZARN_PACKAGE_MAINTAINER})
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
        "adduser, libc6, libstdc++6, libgcc-s1, libboost-json1.81.0, libprometheus-cpp-core1.0")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${zarn_deploy}/debian/postinst ${zarn_deploy}/debian/prerm ${zarn_deploy}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
