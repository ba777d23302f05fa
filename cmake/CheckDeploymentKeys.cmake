# Checks the keys of the setting text SETTINGS (named PROFILE in messages):
# "releasePublicKey" and "updatePublicKey" must both be Ed25519 public keys
# (base64 of 32 bytes) and must differ. Included by the build's configure
# step; also runs alone: cmake -DSETTINGS=FILE -P cmake/CheckDeploymentKeys.cmake
if(NOT PROFILE)
  set(PROFILE "${SETTINGS}")
endif()
# Fail closed: both keys present, well-formed (base64 of 32 bytes) and apart,
# so that a release list's signature never stands for a program's.
file(STRINGS "${SETTINGS}" _key_lines
     REGEX "^(releasePublicKey|updatePublicKey)=")
set(_release_key "")
set(_update_key "")
foreach(line IN LISTS _key_lines)
  string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
  if(line MATCHES "^releasePublicKey=(.*)$")
    set(_release_key "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^updatePublicKey=(.*)$")
    set(_update_key "${CMAKE_MATCH_1}")
  endif()
endforeach()
foreach(name releasePublicKey updatePublicKey)
  if(name STREQUAL "releasePublicKey")
    set(value "${_release_key}")
  else()
    set(value "${_update_key}")
  endif()
  string(LENGTH "${value}" _length)
  if(NOT _length EQUAL 44 OR NOT value MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR
      "${PROFILE}: ${name} is not an Ed25519 public key (base64 of 32 bytes, as "
      "publisher/sign-downloader.sh keygen writes it to KEY.pub). A built program never reads "
      "releases or programs unsigned: put the publisher's public key there (docs/signing.md).")
  endif()
endforeach()
if(_release_key STREQUAL _update_key)
  message(FATAL_ERROR
    "${PROFILE}: releasePublicKey and updatePublicKey are the same key; a release "
    "list's signature must never stand for a program's: make two keys.")
endif()

