# The LAN session protocol's records: rpcgen turns firmware/access/lan_rpc.x into a header and the
# XDR routines at build time, into a static library of the given name whose users include
# <firmware/access/lan_rpc.h> (or "lan_rpc.h" with the folder in the property LAN_RPC_DIR). The
# generated C is not ours to keep warning-free, so it builds without -Werror; everything else
# includes only the header. No in-line decoding (-i 0): it reads words straight from the
# transport's buffer, which is not aligned once a host has sent a fragment whose length is not a
# multiple of four.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET libtirpc)
find_program(RPCGEN rpcgen REQUIRED)

function(lan_rpc_library name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated/firmware/access)
  set(source ${CMAKE_SOURCE_DIR}/firmware/access/lan_rpc.x)
  # The step runs inside this folder: make it at configure time, since Makefiles change into the
  # working folder before any command of the step could create it.
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${dir}/lan_rpc.h ${dir}/lan_rpc_xdr.c
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/lan_rpc.x
    # rpcgen refuses to overwrite its outputs, so a changed lan_rpc.x would otherwise not rebuild.
    COMMAND ${CMAKE_COMMAND} -E rm -f lan_rpc.h lan_rpc_xdr.c
    COMMAND ${RPCGEN} -h -o lan_rpc.h lan_rpc.x
    COMMAND ${RPCGEN} -i 0 -c -o lan_rpc_xdr.c lan_rpc.x
    WORKING_DIRECTORY ${dir}
    DEPENDS ${source}
    COMMENT "Generating the LAN RPC records from lan_rpc.x"
    VERBATIM)
  add_library(${name} STATIC ${dir}/lan_rpc_xdr.c ${dir}/lan_rpc.h)
  target_compile_options(${name} PRIVATE -w -Wno-error)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC PkgConfig::TIRPC)
  set_target_properties(${name} PROPERTIES LAN_RPC_DIR ${dir})
endfunction()
