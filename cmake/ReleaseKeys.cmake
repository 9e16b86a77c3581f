# Checks the compiled-in Ed25519 keys at configure time: a build must never carry a key list that the
# patcher would read as "no keys" or as a different set of keys, nor an update key that can verify
# nothing. quenra_check_build_keys(NAME_OF_RELEASE_KEYS NAME_OF_UPDATE_KEY OUT_RELEASE_TEXT) reads
# the two variables named and sets OUT_RELEASE_TEXT to the release keys, comma-separated.
function(quenra_check_build_keys release_name update_name out_release_text)
  string(REGEX REPLACE "[,; \t]+" ";" _release_keys "${${release_name}}")
  list(FILTER _release_keys EXCLUDE REGEX "^$")
  list(LENGTH _release_keys _release_key_count)
  if(_release_key_count GREATER 2)
    message(FATAL_ERROR "${release_name} holds ${_release_key_count} keys; give one, or two during a key change")
  endif()
  foreach(_key IN LISTS _release_keys)
    if(NOT _key MATCHES "^[0-9a-fA-F]+$")
      message(FATAL_ERROR "${release_name}: '${_key}' is not hexadecimal")
    endif()
    string(LENGTH "${_key}" _key_length)
    if(NOT _key_length EQUAL 64)
      message(FATAL_ERROR "${release_name}: '${_key}' is not 64 hexadecimal digits (an Ed25519 public key)")
    endif()
  endforeach()
  string(LENGTH "${${update_name}}" _update_length)
  if(NOT _update_length EQUAL 0 AND (NOT _update_length EQUAL 64 OR NOT "${${update_name}}" MATCHES "^[0-9a-fA-F]+$"))
    message(FATAL_ERROR "${update_name}: '${${update_name}}' is not 64 hexadecimal digits (an Ed25519 public key)")
  endif()
  # A patcher that trusts only signed releases never runs an unsigned patcher build, so without an
  # update key it cannot update itself at all.
  if(_release_key_count GREATER 0 AND NOT ${update_name})
    message(WARNING "${release_name} is set but ${update_name} is not: this patcher will refuse every "
                    "self-update, since a build with release keys never installs an unsigned patcher")
  endif()
  string(JOIN "," _text ${_release_keys})
  set(${out_release_text} "${_text}" PARENT_SCOPE)
endfunction()

quenra_check_build_keys(QUENRA_RELEASE_PUBLIC_KEYS QUENRA_UPDATE_PUBLIC_KEY QUENRA_RELEASE_PUBLIC_KEYS_TEXT)

# Releases are signed for one channel; the patcher refuses a release of another.
set(QUENRA_RELEASE_CHANNEL "live" CACHE STRING "Release channel this patcher reads (quenra-cdn publish --channel)")
