# The deployment profile's keys. A built program trusts exactly the release
# key ("releasePublicKey": information file and release list) and the update
# key ("updatePublicKey": the program itself) of its profile; there is no
# unsigned mode, so a profile without two valid, different Ed25519 public keys
# does not configure. The local profile gets throwaway keys made in the build
# tree (release-key/release.pem and release-key/update.pem), with which the
# demo and the tests sign.
#
# In: DOWNLOADER_SETTINGS, DOWNLOADER_THROWAWAY_RELEASE_KEY.
# Out: DOWNLOADER_EMBEDDED_SETTINGS (the text built in), DOWNLOADER_RELEASE_KEY
# and DOWNLOADER_UPDATE_KEY (the throwaway private keys, or empty).

function(_make_throwaway_key name)
  set(pem "${CMAKE_BINARY_DIR}/release-key/${name}.pem")
  if(NOT EXISTS "${pem}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/release-key")
    file(REMOVE "${CMAKE_BINARY_DIR}/release-key/${name}.pub")
    execute_process(
      COMMAND sh "${CMAKE_SOURCE_DIR}/publisher/sign-downloader.sh" keygen "${pem}"
      RESULT_VARIABLE keygen_result)
    if(NOT keygen_result EQUAL 0)
      message(FATAL_ERROR "cannot make the throwaway ${name} key (openssl)")
    endif()
  endif()
endfunction()

function(_embed_key input output key_name pub)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DKEY_FILE=${pub}" -DKEY_NAME=${key_name}
            "-DOUTPUT=${output}" -P "${CMAKE_SOURCE_DIR}/cmake/WithPublisherKey.cmake"
    RESULT_VARIABLE embed_result)
  if(NOT embed_result EQUAL 0)
    message(FATAL_ERROR "cannot write ${output}")
  endif()
endfunction()

set(DOWNLOADER_EMBEDDED_SETTINGS "${DOWNLOADER_SETTINGS}")
set(DOWNLOADER_RELEASE_KEY "")
set(DOWNLOADER_UPDATE_KEY "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DOWNLOADER_SETTINGS}")
if(DOWNLOADER_THROWAWAY_RELEASE_KEY)
  _make_throwaway_key(release)
  _make_throwaway_key(update)
  set(DOWNLOADER_RELEASE_KEY "${CMAKE_BINARY_DIR}/release-key/release.pem")
  set(DOWNLOADER_UPDATE_KEY "${CMAKE_BINARY_DIR}/release-key/update.pem")
  set(DOWNLOADER_EMBEDDED_SETTINGS "${CMAKE_BINARY_DIR}/generated/settings.ini")
  _embed_key("${DOWNLOADER_SETTINGS}" "${DOWNLOADER_EMBEDDED_SETTINGS}.release" releasePublicKey
             "${CMAKE_BINARY_DIR}/release-key/release.pub")
  _embed_key("${DOWNLOADER_EMBEDDED_SETTINGS}.release" "${DOWNLOADER_EMBEDDED_SETTINGS}"
             updatePublicKey "${CMAKE_BINARY_DIR}/release-key/update.pub")
endif()

# Fail closed: no build without two valid, different keys.
set(SETTINGS "${DOWNLOADER_EMBEDDED_SETTINGS}")
set(PROFILE "${DOWNLOADER_SETTINGS}")
include(CheckDeploymentKeys)

set(DOWNLOADER_RELEASE_FLOOR 0 CACHE STRING
    "Lowest release sequence the build takes under its own release key (0: none)")
if(NOT DOWNLOADER_RELEASE_FLOOR MATCHES "^[0-9]+$")
  message(FATAL_ERROR "DOWNLOADER_RELEASE_FLOOR must be a number, not '${DOWNLOADER_RELEASE_FLOOR}'")
endif()
