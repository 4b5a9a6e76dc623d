# Packs the root data folder into the program: one assembler file with an
# .incbin per data file, a table of names and spans beside it, and the
# prepared image of the folder (tools/prepare_data.cpp), which the build
# makes with a tool built for the build host.
function(tessaro_embed_data dir out)
  if(NOT EXISTS "${dir}/VERSION" OR NOT IS_DIRECTORY "${dir}/stores")
    message(FATAL_ERROR "root data folder not found: ${dir}\n"
            "It must hold VERSION, os-roots.pem and stores/ (set TESSARO_DATA_DIR).")
  endif()
  file(GLOB_RECURSE files RELATIVE "${dir}" CONFIGURE_DEPENDS "${dir}/*")
  list(SORT files)
  # PE/COFF has no .rodata and no stack note.
  if(WIN32)
    set(asm ".section .rdata,\"dr\"\n")
  else()
    set(asm ".section .rodata\n")
  endif()
  set(tab "")
  set(i 0)
  foreach(f IN LISTS files)
    if(IS_DIRECTORY "${dir}/${f}")
      continue()
    endif()
    string(APPEND asm ".global tessaro_data_${i}_begin\n.global tessaro_data_${i}_end\n.balign 16\n"
           "tessaro_data_${i}_begin:\n.incbin \"${dir}/${f}\"\ntessaro_data_${i}_end:\n.byte 0\n")
    string(APPEND tab "extern \"C\" const unsigned char tessaro_data_${i}_begin[], tessaro_data_${i}_end[];\n")
    list(APPEND entries "{\"${f}\", tessaro_data_${i}_begin, tessaro_data_${i}_end}")
    list(APPEND deps "${dir}/${f}")
    math(EXPR i "${i} + 1")
  endforeach()
  set(image "${out}/prepared.bin")
  string(APPEND asm ".global tessaro_prepared_begin\n.global tessaro_prepared_end\n.balign 16\n"
         "tessaro_prepared_begin:\n.incbin \"${image}\"\ntessaro_prepared_end:\n.byte 0\n")
  if(NOT WIN32)
    string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  list(JOIN entries ",\n  " body)
  string(APPEND tab "namespace tessaro::embedded {\nstruct File { const char* name; const unsigned char* begin; const unsigned char* end; };\n"
         "const File files[] = {\n  ${body}\n};\nconst unsigned count = ${i};\n}\n")
  file(MAKE_DIRECTORY "${out}")
  file(CONFIGURE OUTPUT "${out}/data.S" CONTENT "${asm}")
  file(CONFIGURE OUTPUT "${out}/data_table.inc" CONTENT "${tab}")
  if(CMAKE_CROSSCOMPILING)
    include(ExternalProject)
    set(host "${CMAKE_BINARY_DIR}/host-tools")
    # The host tool links the program's own OpenSSL for the host too: the
    # image must not depend on the build machine's library.
    execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/deps" linux --print-prefix
                    OUTPUT_VARIABLE host_openssl RESULT_VARIABLE host_openssl_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(host_openssl_status)
      message(FATAL_ERROR "the program's own OpenSSL for the build host is not built: run scripts/deps linux")
    endif()
    ExternalProject_Add(tessaro_host_tools
      SOURCE_DIR "${CMAKE_SOURCE_DIR}/tools/host"
      BINARY_DIR "${host}"
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DOPENSSL_ROOT_DIR=${host_openssl} -DOPENSSL_USE_STATIC_LIBS=ON
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS "${host}/tessaro_prepare_data")
    set(tool "${host}/tessaro_prepare_data")
    # The file as well as the target: a rebuilt tool makes the image again.
    set(tool_dep tessaro_host_tools "${host}/tessaro_prepare_data")
  else()
    set(tool tessaro_prepare_data)
    set(tool_dep tessaro_prepare_data)
  endif()
  add_custom_command(OUTPUT "${image}"
    COMMAND ${tool} "${dir}" "${image}"
    DEPENDS ${tool_dep} ${deps}
    COMMENT "Preparing the root data image")
  set_source_files_properties("${out}/data.S" PROPERTIES OBJECT_DEPENDS "${deps};${image}")
  set(TESSARO_EMBED_SOURCES "${out}/data.S" "${image}" PARENT_SCOPE)
  set(TESSARO_EMBED_DIR "${out}" PARENT_SCOPE)
endfunction()
