# Generates build_config.h: the version and the compiled-in settings.
# The CDN base URL is stored scrambled so that it does not appear as plain text in the binary.
set(QUENRA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

set(_scrambled "")
string(LENGTH "${QUENRA_CDN_BASE_URL}" _length)
if(_length GREATER 0)
  math(EXPR _last "${_length} - 1")
  foreach(_index RANGE 0 ${_last})
    string(SUBSTRING "${QUENRA_CDN_BASE_URL}" ${_index} 1 _char)
    string(HEX "${_char}" _hex)
    math(EXPR _key "(0x5A + ${_index} * 29) & 0xFF")
    math(EXPR _value "0x${_hex} ^ ${_key}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND _scrambled "${_value}, ")
  endforeach()
endif()
set(QUENRA_CDN_BASE_URL_SCRAMBLED "${_scrambled}")
set(QUENRA_CDN_BASE_URL_LENGTH ${_length})

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
  ${QUENRA_GENERATED_DIR}/build_config.h @ONLY)
