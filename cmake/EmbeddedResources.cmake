# Embeds every file below resources/ (documents, style sheets, pictures, texts) and the Inter
# regular and bold faces of Debian's fonts-inter into the core library. Each file becomes a
# read-only symbol through the assembler's .incbin; the generated table lists them.
set(QUENRA_INTER_FONT_DIR "/usr/share/fonts/opentype/inter" CACHE PATH "Folder of the Inter font faces")

file(GLOB_RECURSE _resource_files CONFIGURE_DEPENDS
  RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/resources/*)
list(FILTER _resource_files EXCLUDE REGEX "(^|/)\\.")
list(FILTER _resource_files EXCLUDE REGEX "/tools/")
list(SORT _resource_files)

set(_entries "")
foreach(_relative IN LISTS _resource_files)
  list(APPEND _entries "${_relative}|${PROJECT_SOURCE_DIR}/${_relative}")
endforeach()
foreach(_face Inter-Regular Inter-Bold)
  list(APPEND _entries "resources/ui/${_face}.otf|${QUENRA_INTER_FONT_DIR}/${_face}.otf")
endforeach()

set(_asm "")
set(_table "")
set(_dependencies "")
set(_index 0)
foreach(_entry IN LISTS _entries)
  string(REPLACE "|" ";" _parts "${_entry}")
  list(GET _parts 0 _key)
  list(GET _parts 1 _file)
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "Embedded resource missing: ${_file} (run scripts/install-deps.sh)")
  endif()
  list(APPEND _dependencies "${_file}")
  set(_kind "Bytes")
  if(_key MATCHES "\\.(html|css|json|txt)$")
    set(_kind "Text")
  endif()
  if(WIN32)
    # PE/COFF: a read-only data section per file; "dr" marks it data, read-only.
    set(_section "\".section .rdata\$quenra_res_${_index},\\\"dr\\\"\\n\"")
  else()
    set(_section "\".section .rodata.quenra_res_${_index},\\\"a\\\",@progbits\\n\"")
  endif()
  string(APPEND _asm
    "    ${_section}\n"
    "    \".balign 16\\n\"\n"
    "    \"quenra_res_${_index}_begin:\\n\"\n"
    "    \".incbin \\\"${_file}\\\"\\n\"\n"
    "    \"quenra_res_${_index}_end:\\n\"\n"
    "    \".byte 0\\n\"\n")
  string(APPEND _table
    "    {\"${_key}\", EmbeddedKind::${_kind}, quenra_res_${_index}_begin, quenra_res_${_index}_end},\n")
  string(APPEND _externs
    "extern const unsigned char quenra_res_${_index}_begin[];\nextern const unsigned char quenra_res_${_index}_end[];\n")
  math(EXPR _index "${_index} + 1")
endforeach()

if(WIN32)
  string(APPEND _asm "    \".text\\n\"\n")
else()
  string(APPEND _asm "    \".previous\\n\"\n")
endif()
set(QUENRA_EMBEDDED_ASM "${_asm}")
set(QUENRA_EMBEDDED_EXTERNS "${_externs}")
set(QUENRA_EMBEDDED_TABLE "${_table}")
set(QUENRA_EMBEDDED_COUNT ${_index})
set(QUENRA_EMBEDDED_SOURCES ${QUENRA_GENERATED_DIR}/embedded_resource_data.cpp)
configure_file(${PROJECT_SOURCE_DIR}/cmake/embedded_resource_data.cpp.in
  ${QUENRA_EMBEDDED_SOURCES} @ONLY)
set_source_files_properties(${QUENRA_EMBEDDED_SOURCES} PROPERTIES OBJECT_DEPENDS "${_dependencies}")
