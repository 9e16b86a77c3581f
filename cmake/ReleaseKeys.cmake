# Checks QUENRA_RELEASE_PUBLIC_KEYS at configure time: a build must never carry a key list that the
# patcher would read as "no keys" or as a different set of keys.
string(REGEX REPLACE "[,; \t]+" ";" _release_keys "${QUENRA_RELEASE_PUBLIC_KEYS}")
list(FILTER _release_keys EXCLUDE REGEX "^$")
list(LENGTH _release_keys _release_key_count)
if(_release_key_count GREATER 2)
  message(FATAL_ERROR "QUENRA_RELEASE_PUBLIC_KEYS holds ${_release_key_count} keys; give one, or two during a key change")
endif()
foreach(_key IN LISTS _release_keys)
  if(NOT _key MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "QUENRA_RELEASE_PUBLIC_KEYS: '${_key}' is not hexadecimal")
  endif()
  string(LENGTH "${_key}" _key_length)
  if(NOT _key_length EQUAL 64)
    message(FATAL_ERROR "QUENRA_RELEASE_PUBLIC_KEYS: '${_key}' is not 64 hexadecimal digits (an Ed25519 public key)")
  endif()
endforeach()
string(JOIN "," QUENRA_RELEASE_PUBLIC_KEYS_TEXT ${_release_keys})

# Releases are signed for one channel; the patcher refuses a release of another.
set(QUENRA_RELEASE_CHANNEL "live" CACHE STRING "Release channel this patcher reads (quenra-cdn publish --channel)")
# A patcher that trusts only signed releases never runs an unsigned patcher build, so without an
# update key it cannot update itself at all.
if(_release_key_count GREATER 0 AND NOT QUENRA_UPDATE_PUBLIC_KEY)
  message(WARNING "QUENRA_RELEASE_PUBLIC_KEYS is set but QUENRA_UPDATE_PUBLIC_KEY is not: this patcher will refuse "
                  "every self-update, since a build with release keys never installs an unsigned patcher")
endif()
