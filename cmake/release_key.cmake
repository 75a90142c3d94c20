# The public half of the Ed25519 key that signs releases: 64 hexadecimal
# digits, or empty for a build that does not update itself. A release build
# must set it (-DTAVIX_RELEASE_PUBLIC_KEY=...); the updater takes nothing
# that key did not sign.
#
# tavix_check_release_key(<hex>) stops the configuration on anything else.
# Run as a script (cmake -DTAVIX_RELEASE_PUBLIC_KEY=... -P release_key.cmake)
# it only checks the value.
function(tavix_check_release_key hex)
  if(hex STREQUAL "")
    return()
  endif()
  string(LENGTH "${hex}" length)
  if(NOT hex MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL 64)
    message(FATAL_ERROR
      "TAVIX_RELEASE_PUBLIC_KEY must be 64 hexadecimal digits (the release key's public half), not '${hex}'")
  endif()
  if(hex MATCHES "^0+$")
    message(FATAL_ERROR "TAVIX_RELEASE_PUBLIC_KEY is all zeros, which is no key")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tavix_check_release_key("${TAVIX_RELEASE_PUBLIC_KEY}")
  message(STATUS "release key accepted")
endif()
