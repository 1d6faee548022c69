# Wayland protocols for the client side: wayland-scanner (libwayland-bin) turns each protocol's XML
# into a header and its interface tables. The core and staging protocols come from wayland-protocols,
# KDE's from plasma-wayland-protocols; the wlroots ones, which Debian does not package, live in
# Sorvin/platform/linux/wayland/protocols/.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols is not installed (tools/install-deps installs it)")
endif()
find_package(PlasmaWaylandProtocols REQUIRED)
set(SORVIN_WLROOTS_PROTOCOLS_DIR ${PROJECT_SOURCE_DIR}/Sorvin/platform/linux/wayland/protocols)

# sorvin_wayland_protocols(<target> XML...): a static library <target> holding the client code of
# each protocol named by its XML path, linked to libwayland-client. Its users include
# "<stem>-client-protocol.h", stem being the XML file's name without ".xml".
function(sorvin_wayland_protocols target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${dir})
  set(sources)
  foreach(xml ${ARGN})
    get_filename_component(stem ${xml} NAME_WE)
    set(header ${dir}/${stem}-client-protocol.h)
    set(code ${dir}/${stem}-protocol.c)
    add_custom_command(OUTPUT ${header}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
      DEPENDS ${xml} VERBATIM)
    # private-code: the interface tables stay inside the programs that link them.
    add_custom_command(OUTPUT ${code}
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml} VERBATIM)
    list(APPEND sources ${header} ${code})
  endforeach()
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C AUTOMOC OFF)
  target_include_directories(${target} SYSTEM PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
