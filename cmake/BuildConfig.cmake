# Generates build_config.h (version and compiled-in settings) and the scrambled CDN base URL.
# The URL is stored scrambled so that it does not appear as plain text in the binary.
set(QUENRA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# Writes OUTPUT, a source that defines the scrambled form of URL. The core library carries the
# configured URL; an executable that compiles its own such source overrides it at link time.
function(quenra_generate_cdn_base_url OUTPUT URL)
  string(LENGTH "${URL}" _length)
  if(_length GREATER 27)
    message(FATAL_ERROR "A CDN base URL must be at most 27 characters: ${URL}")
  endif()
  set(_scrambled "")
  if(_length GREATER 0)
    math(EXPR _last "${_length} - 1")
    foreach(_index RANGE 0 ${_last})
      string(SUBSTRING "${URL}" ${_index} 1 _char)
      string(HEX "${_char}" _hex)
      math(EXPR _key "(0x5A + ${_index} * 29) & 0xFF")
      math(EXPR _value "0x${_hex} ^ ${_key}" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND _scrambled "${_value}, ")
    endforeach()
  endif()
  set(QUENRA_SCRAMBLED_BYTES "${_scrambled}")
  set(QUENRA_SCRAMBLED_LENGTH ${_length})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/cdn_base_url.cpp.in ${OUTPUT} @ONLY)
endfunction()

# Writes OUTPUT, a source that defines what an executable trusts (see build_config.h); the core
# library carries the configured values, an executable that compiles its own such source overrides
# them at link time.
function(quenra_generate_release_trust OUTPUT UPDATE_KEY RELEASE_KEYS CHANNEL)
  if(NOT CHANNEL MATCHES "^[a-z0-9][a-z0-9._-]*$")
    message(FATAL_ERROR "QUENRA_RELEASE_CHANNEL '${CHANNEL}' is not a channel name (a-z, 0-9, '-', '_', '.')")
  endif()
  string(LENGTH "${CHANNEL}" _channel_length)
  if(_channel_length GREATER 32)
    message(FATAL_ERROR "QUENRA_RELEASE_CHANNEL '${CHANNEL}' is longer than 32 characters")
  endif()
  set(QUENRA_TRUST_UPDATE_KEY "${UPDATE_KEY}")
  set(QUENRA_TRUST_RELEASE_KEYS "${RELEASE_KEYS}")
  set(QUENRA_TRUST_CHANNEL "${CHANNEL}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/release_trust.cpp.in ${OUTPUT} @ONLY)
endfunction()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
  ${QUENRA_GENERATED_DIR}/build_config.h @ONLY)
quenra_generate_cdn_base_url(${QUENRA_GENERATED_DIR}/cdn_base_url.cpp "${QUENRA_CDN_BASE_URL}")
quenra_generate_release_trust(${QUENRA_GENERATED_DIR}/release_trust.cpp "${QUENRA_UPDATE_PUBLIC_KEY}"
  "${QUENRA_RELEASE_PUBLIC_KEYS_TEXT}" "${QUENRA_RELEASE_CHANNEL}")
