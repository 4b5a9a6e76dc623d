# Embeds the Public Suffix List (Debian's publicsuffix package) as it is: the
# name check reads it once, when a wildcard needs it.
set(TESSARO_PUBLIC_SUFFIX_LIST "/usr/share/publicsuffix/public_suffix_list.dat" CACHE FILEPATH
    "the Public Suffix List embedded into the program (Debian package publicsuffix)")
function(tessaro_embed_public_suffixes file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Public Suffix List not found: ${file}\n"
            "Install Debian's publicsuffix package or set TESSARO_PUBLIC_SUFFIX_LIST.")
  endif()
  if(WIN32)
    set(asm ".section .rdata,\"dr\"\n")
  else()
    set(asm ".section .rodata\n")
  endif()
  string(APPEND asm ".global tessaro_psl_begin\n.global tessaro_psl_end\n.balign 16\n"
         "tessaro_psl_begin:\n.incbin \"${file}\"\ntessaro_psl_end:\n.byte 0\n")
  if(NOT WIN32)
    string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  file(MAKE_DIRECTORY "${out}")
  file(CONFIGURE OUTPUT "${out}/psl.S" CONTENT "${asm}")
  set_source_files_properties("${out}/psl.S" PROPERTIES OBJECT_DEPENDS "${file}")
  set(TESSARO_PSL_SOURCES "${out}/psl.S" PARENT_SCOPE)
endfunction()
